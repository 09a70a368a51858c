// znb config overlay BASE OVERLAY [list|get KEY|set KEY VALUE|comment KEY
// TEXT]: shows the merged keys of a base file and an overlay file, and edits
// the overlay alone with ZnbConfigOverlay. The base is never written.

#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/znb/commands.h"
#include "tools/znb/host_session.h"
#include "znb/configfile.h"

namespace znb::tool {

namespace {

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage: znb config overlay BASE OVERLAY [list]\n"
      "       znb config overlay BASE OVERLAY get KEY\n"
      "       znb config overlay BASE OVERLAY set KEY VALUE   (an empty VALUE removes the override)\n"
      "       znb config overlay BASE OVERLAY comment KEY TEXT\n",
      out);
}

int failed(const char* what, ZnbConfigOverlay& cfg, const char* path) {
  std::fprintf(stderr, "znb config: cannot %s '%s': %s\n", what, path,
               cfg.getErrorMessage().asCstr());
  return 1;
}

int notSet(const char* key) {
  std::fprintf(stderr, "znb config: '%s' is set in neither file\n", key);
  return 1;
}

const char* shown(const ZnbString& value) { return value.isNull() ? "(not set)" : value.asCstr(); }

// The index of `key` in the merged list, or -1.
int find(ZnbConfigOverlay& cfg, const ZnbString& key) {
  ZnbString name;
  for (int i = 0; cfg.getEntry(i, &name, nullptr, nullptr); ++i) {
    if (name.compare(key, false) == 0) return i;
  }
  return -1;
}

}  // namespace

int runConfigOverlayCommand(int argc, char** argv) {
  const std::string action = argc > 3 ? argv[3] : "list";
  const int wanted = action == "list"                            ? (argc > 3 ? 4 : 3)
                     : action == "get"                           ? 5
                     : (action == "set" || action == "comment") ? 6
                                                                 : -1;
  if (argc < 3 || wanted != argc) {
    printUsage(stderr);
    return 2;
  }
  const char* basePath = argv[1];
  const char* overlayPath = argv[2];
  std::error_code missing;
  if (!std::filesystem::exists(basePath, missing)) {
    std::fprintf(stderr, "znb config: '%s' does not exist\n", basePath);
    return 1;
  }

  HostSession session("config", HostSetup().withoutStartup());
  if (!session.ok()) return 1;
  ZnbConfigOverlay cfg;
  if (!cfg.readBase(ZnbString(basePath, true))) return failed("read", cfg, basePath);
  // A missing overlay is an empty one, made by the first edit.
  const ZnbString overlay(overlayPath, true);
  if (std::filesystem::exists(overlayPath, missing) && !cfg.readOverlay(overlay))
    return failed("read", cfg, overlayPath);

  if (action == "list") {
    ZnbString key;
    for (int i = 0;; ++i) {
      ZnbString base, over;
      if (!cfg.getEntry(i, &key, &base, &over)) break;
      std::printf("%s\tbase: %s\toverlay: %s\n", key.asCstr(), shown(base), shown(over));
    }
    return 0;
  }
  const ZnbString key(argv[4], true);
  const int at = find(cfg, key);
  if (action == "get") {
    ZnbString base, over;
    if (at < 0) return notSet(argv[4]);
    cfg.getEntry(at, nullptr, &base, &over);
    const ZnbString& value = over.isNull() ? base : over;
    if (value.isNull()) return notSet(argv[4]);
    std::printf("%s\n", value.asCstr());
    return 0;
  }
  if (action == "set") {
    cfg.setOverlayEntry(key, ZnbString(argv[5], true));
  } else {
    if (at < 0) return notSet(argv[4]);
    cfg.setEntryComment(key, ZnbString(argv[5], true));
  }
  // Replaces the overlay whole or not at all.
  if (!cfg.writeOverlay(overlay)) return failed("write", cfg, overlayPath);
  return 0;
}

}  // namespace znb::tool
