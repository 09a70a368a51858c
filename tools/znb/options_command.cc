// znb options: runs the library's start-up as a host would and shows the
// options it ends with.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/znb/commands.h"
#include "tools/znb/host_session.h"
#include "znb/options.h"
#include "znb/provenance.h"
#include "znb/startup.h"
#include "znb/string.h"

namespace znb::tool {
namespace {

constexpr char kUsage[] =
    "usage: znb options [--config FILE]... [--set KEY=VALUE]... [--options 'K=V;K2=V2']...\n"
    "                   [--user-dir DIR] [--get KEY | --explain KEY | --sources]\n"
    "  --get KEY      the expanded value of KEY\n"
    "  --explain KEY  KEY's value, the source that set it, every earlier value it\n"
    "                 replaced (oldest first) and the names its value refers to\n"
    "  --sources      the layers start-up read, in order, with the values each set\n"
    "                 and how many of those replaced an earlier value\n";

// One registration for start-up, in the order given on the command line.
struct Source {
  enum Kind { kConfig, kSet, kOptions } kind;
  std::string text;
};

int usageError(const char* what) {
  std::fprintf(stderr, "znb options: %s\n%s", what, kUsage);
  return 2;
}

// Hands the command line to start-up. False after a message on stderr.
bool registerSources(const std::vector<Source>& sources, const char* userDir) {
  for (const Source& source : sources) {
    char* error = nullptr;
    int result = 0;
    switch (source.kind) {
      case Source::kConfig:
        result = znbStartupAddConfigFile(source.text.c_str(), &error);
        break;
      case Source::kSet: {
        const size_t equals = source.text.find('=');
        result = znbStartupAddOption(source.text.substr(0, equals).c_str(), source.text.c_str() + equals + 1,
                                     &error);
        break;
      }
      case Source::kOptions:
        result = znbStartupAddParsedOptions(source.text.c_str(), &error);
        break;
    }
    if (result != 0) {
      std::fprintf(stderr, "znb options: '%s': %s\n", source.text.c_str(), error != nullptr ? error : "rejected");
      return false;
    }
  }
  if (userDir != nullptr) znbStartupSetUserPath(userDir);
  return true;
}

// What the command prints once start-up has run.
struct Request {
  enum Kind { kAll, kGet, kExplain, kSources } kind = kAll;
  const char* key = nullptr;
};

std::string shown(const ZnbString& text) { return znbOptionPrintable(text).asCstr(); }

// `value` of option `key` as it may be shown: secrets masked, then made
// printable.
std::string maskedValue(const ZnbString& key, const ZnbString& value) {
  if (value.isNull()) return "(null)";
  // Appended piece by piece: a literal put in front of a temporary draws a
  // false overlap warning from g++ at -O3.
  std::string out = "'";
  out += shown(znbStartupMaskValue(key, value));
  out += '\'';
  return out;
}

std::string describe(const ZnbOptionOrigin& origin) { return znbDescribeOptionOrigin(origin).asCstr(); }

// --explain: the value, its history oldest first with the current value
// last, and the references of its expansion, indented by depth.
int explainOption(const char* keyText) {
  const ZnbString key(keyText, true);
  ZnbOptionProvenance provenance;
  if (!provenance.load(ZnbString("", true), key)) {
    std::fprintf(stderr, "znb options: '%s' is not set\n", shown(key).c_str());
    return 1;
  }
  const ZnbString stored = provenance.getKey();
  ZnbOptionOrigin current;
  const int count = provenance.getCount();
  const bool known = count > 0 && provenance.getOrigin(count - 1, &current);
  // The current value is the last one recorded (the history is never empty
  // unless memory ran out while recording).
  ZnbString value = known ? current.value : ZnbString();
  if (!known) {
    if (ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true))) store->getEntry(stored, &value, false);
  }
  std::printf("key: %s\n", shown(stored).c_str());
  std::printf("value: %s\n", maskedValue(stored, value).c_str());
  const int references = provenance.getReferenceCount();
  if (references > 0) {
    // An expansion that takes in a secret is itself a secret.
    bool secret = false;
    for (int i = 0; i < references; ++i) {
      ZnbOptionReference reference;
      if (provenance.getReference(i, &reference) && reference.status == 0 &&
          znbStartupMaskValue(reference.name, reference.origin.value).compare(reference.origin.value, true) != 0)
        secret = true;
    }
    const ZnbString expanded = provenance.getExpandedValue();
    std::printf("expanded: %s%s\n", secret ? "'********'" : maskedValue(stored, expanded).c_str(),
                provenance.isExpansionComplete() ? "" : " (incomplete)");
  }
  std::printf("set by: %s\n", known ? describe(current).c_str() : "(not known)");

  const int dropped = provenance.getDroppedCount();
  std::printf("history (oldest first, the current value last):\n");
  if (dropped > 0) {
    std::printf("  (%d earlier value%s not kept; BASE/OPTION_HISTORY_LIMIT sets how many are)\n", dropped,
                dropped == 1 ? "" : "s");
  }
  for (int i = 0; i < count; ++i) {
    ZnbOptionOrigin origin;
    if (!provenance.getOrigin(i, &origin)) continue;
    std::printf("  %d. %s from %s%s\n", i + 1, maskedValue(stored, origin.value).c_str(), describe(origin).c_str(),
                i == count - 1 ? " (current)" : "");
  }
  if (references > 0) {
    std::printf("references:\n");
    for (int i = 0; i < references; ++i) {
      ZnbOptionReference reference;
      if (!provenance.getReference(i, &reference)) continue;
      const std::string indent(static_cast<size_t>(2 + 2 * reference.depth), ' ');
      const std::string name = "%%" + shown(reference.name) + "%%";
      switch (reference.status) {
        case 0:
          std::printf("%s%s = %s from %s\n", indent.c_str(), name.c_str(),
                      maskedValue(reference.name, reference.origin.value).c_str(), describe(reference.origin).c_str());
          break;
        case 1:
          std::printf("%s%s is not set: the expansion stops here\n", indent.c_str(), name.c_str());
          break;
        case 2:
          std::printf("%s%s refers back to a value being expanded: the expansion stops here\n", indent.c_str(),
                      name.c_str());
          break;
        default:
          std::printf("%s%s goes past the expansion limit: the expansion stops here\n", indent.c_str(),
                      name.c_str());
          break;
      }
    }
  }
  return 0;
}

// --sources: one line per layer of the start-up sequence.
int printSources() {
  const int count = znbGetStartupLayerCount();
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    ZnbStartupLayer layer;
    if (!znbGetStartupLayer(i, &layer)) continue;
    std::string line = std::to_string(i + 1) + ". " + shown(layer.name) + ": ";
    if (layer.read) {
      line += "set " + std::to_string(layer.keysSet) + ", overrode " + std::to_string(layer.keysOverridden);
    } else {
      line += "not read";
    }
    const std::string path = layer.path.isNull() ? std::string() : shown(layer.path);
    if (!path.empty()) line += "; " + path;
    // A file registered twice is read twice; say so rather than leave the
    // reader to compare paths.
    for (size_t earlier = 0; !path.empty() && earlier < paths.size(); ++earlier) {
      if (paths[earlier] == path && layer.kind != ZnbOptionFromMacrosFile) {
        line += " (again, as layer " + std::to_string(earlier + 1) + ")";
        break;
      }
    }
    paths.push_back(path);
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

// Prints the default store in its order, secrets masked, or the one
// expanded value of `getKey`. The process exit code.
int printOptions(const char* getKey) {
  ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true));
  if (store == nullptr) {
    std::fprintf(stderr, "znb options: no options store\n");
    return 1;
  }
  if (getKey != nullptr) {
    const ZnbString key(getKey, true);
    ZnbString value;
    if (store->getEntry(key, &value, true)) {
      std::printf("%s\n", value.asCstr());
      return 0;
    }
    if (!store->getEntry(key, nullptr, false)) {
      std::fprintf(stderr, "znb options: '%s' is not set\n", getKey);
    } else {
      std::fprintf(stderr, "znb options: '%s' refers to an option that is not set, or to itself: %s\n", getKey,
                   value.asCstr());
    }
    return 1;
  }
  for (int i = 0; i < store->getEntryCount(); ++i) {
    ZnbString key;
    ZnbString value;
    if (store->getEntry(i, &key, &value, false)) {
      std::printf("%s=%s\n", key.asCstr(), znbStartupMaskValue(key, value).asCstr());
    }
  }
  return 0;
}

}  // namespace

int runOptionsCommand(int argc, char** argv) {
  std::vector<Source> sources;
  const char* userDir = nullptr;
  Request request;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--sources") {
      if (request.kind != Request::kAll) return usageError("--get, --explain and --sources exclude each other");
      request.kind = Request::kSources;
      continue;
    }
    if (arg != "--config" && arg != "--set" && arg != "--options" && arg != "--user-dir" && arg != "--get" &&
        arg != "--explain") {
      return usageError(("unknown argument '" + arg + "'").c_str());
    }
    if (i + 1 >= argc) return usageError((arg + " needs a value").c_str());
    const char* value = argv[++i];
    if (arg == "--config") {
      sources.push_back({Source::kConfig, value});
    } else if (arg == "--set") {
      if (std::strchr(value, '=') == nullptr || value[0] == '=') return usageError("--set needs KEY=VALUE");
      sources.push_back({Source::kSet, value});
    } else if (arg == "--options") {
      sources.push_back({Source::kOptions, value});
    } else if (arg == "--user-dir") {
      userDir = value;
    } else {
      if (request.kind != Request::kAll) return usageError("--get, --explain and --sources exclude each other");
      request.kind = arg == "--get" ? Request::kGet : Request::kExplain;
      request.key = value;
    }
  }

  // The home shipped beside the program serves when none is set; the rest
  // of the environment stays as the user made it, since start-up's reading
  // of it is what this command shows. Tolerant start-up: this program keeps
  // its own logging set-up (warnings to stderr, so that stdout holds only
  // the options) and also works where no dependency library is installed.
  HostSession session("options", HostSetup().withShippedHome().keepingEnvironment().beforeStartupRun(
                                     [&] { return registerSources(sources, userDir); }));
  if (!session.ok()) return 1;
  if (request.kind == Request::kExplain) return explainOption(request.key);
  if (request.kind == Request::kSources) return printSources();
  return printOptions(request.key);
}

}  // namespace znb::tool
