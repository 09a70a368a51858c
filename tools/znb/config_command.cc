// znb config list|get|set|delete|comment FILE [KEY [VALUE]]: reads and edits
// a configuration file in place with ZnbConfigFile, so comments, blank lines
// and the order of lines are kept. "znb config overlay ..." goes to
// config_overlay_command.cc.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/znb/commands.h"
#include "tools/znb/host_session.h"
#include "znb/configfile.h"

namespace znb::tool {

namespace {

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage: znb config list FILE\n"
      "       znb config get FILE KEY\n"
      "       znb config set FILE KEY VALUE\n"
      "       znb config delete FILE KEY\n"
      "       znb config comment FILE KEY TEXT\n"
      "       znb config overlay BASE OVERLAY [list|get KEY|set KEY VALUE|comment KEY TEXT]\n",
      out);
}

int failed(const char* what, ZnbConfigFile& cfg, const char* path) {
  std::fprintf(stderr, "znb config: cannot %s '%s': %s\n", what, path, cfg.getErrorMessage().asCstr());
  return 1;
}

}  // namespace

int runConfigCommand(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "overlay") == 0) return runConfigOverlayCommand(argc - 1, argv + 1);
  if (argc < 3) {
    printUsage(stderr);
    return 2;
  }
  const std::string action = argv[1];
  const char* path = argv[2];
  const int wanted = action == "list" ? 3 : (action == "get" || action == "delete") ? 4
                     : (action == "set" || action == "comment")                   ? 5
                                                                                  : -1;
  if (wanted != argc) {
    printUsage(stderr);
    return 2;
  }
  std::error_code missing;
  const bool exists = std::filesystem::exists(path, missing);
  if (!exists && action != "set") {
    std::fprintf(stderr, "znb config: '%s' does not exist\n", path);
    return 1;
  }

  // The library, the I/O library that reads files and the catalog whose
  // texts the failures are told in.
  HostSession session("config", HostSetup().withoutStartup());
  if (!session.ok()) return 1;
  ZnbConfigFile cfg;
  const ZnbString file(path, true);
  if (exists && !cfg.read(file)) return failed("read", cfg, path);

  if (action == "list") {
    ZnbString key, value;
    for (bool more = cfg.getNextEntry(true, &key, &value); more; more = cfg.getNextEntry(false, &key, &value))
      std::printf("%s=%s\n", key.asCstr(), value.asCstr());
    return 0;
  }
  const ZnbString key(argv[3], true);
  if (action == "get") {
    const ZnbString value = cfg.getEntry(key);
    if (value.isNull()) {
      std::fprintf(stderr, "znb config: '%s' is not set in '%s'\n", argv[3], path);
      return 1;
    }
    std::printf("%s\n", value.asCstr());
    return 0;
  }
  if (action == "set") {
    cfg.setEntry(key, ZnbString(argv[4], true));
  } else if (cfg.getEntry(key).isNull()) {
    std::fprintf(stderr, "znb config: '%s' is not set in '%s'\n", argv[3], path);
    return 1;
  } else if (action == "delete") {
    cfg.deleteEntry(key);
  } else {
    cfg.setEntryComment(key, ZnbString(argv[4], true));
  }
  // The write replaces the file whole or not at all, and refuses a key or
  // value that would not read back as itself.
  if (!cfg.write(file)) return failed("write", cfg, path);
  return 0;
}

}  // namespace znb::tool
