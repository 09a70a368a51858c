// znb options: runs the library's start-up as a host would and shows the
// options it ends with.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/znb/commands.h"
#include "tools/znb/startup_session.h"
#include "znb/options.h"
#include "znb/runtime.h"
#include "znb/startup.h"
#include "znb/string.h"

namespace znb::tool {
namespace {

constexpr char kUsage[] =
    "usage: znb options [--config FILE]... [--set KEY=VALUE]... [--options 'K=V;K2=V2']...\n"
    "                   [--user-dir DIR] [--get KEY]\n";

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
  const char* getKey = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg != "--config" && arg != "--set" && arg != "--options" && arg != "--user-dir" && arg != "--get") {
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
      getKey = value;
    }
  }

  std::error_code ignored;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
  const char* home = std::getenv("ZNEXEC_HOME");
  if (home == nullptr || home[0] == '\0') {
    const std::string shipped = shippedHome(exe);
    if (!shipped.empty()) setenv("ZNEXEC_HOME", shipped.c_str(), 1);
  }

  char* error = nullptr;
  if (znbInitialize(exe.c_str(), &error) != 0) {
    std::fprintf(stderr, "znb options: %s\n", error != nullptr ? error : "initialisation failed");
    return 1;
  }
  int status = 1;
  if (registerSources(sources, userDir)) {
    // Tolerant: this program keeps its own logging set-up (warnings to
    // stderr, so that stdout holds only the options) and also works where
    // no dependency library is installed.
    if (znbStartup(&error, ZnbStartupTolerant) != 0) {
      std::fprintf(stderr, "znb options: %s\n", error != nullptr ? error : "start-up failed");
    } else {
      status = printOptions(getKey);
    }
  }
  std::fflush(stdout);
  znbShutdown();
  return status;
}

}  // namespace znb::tool
