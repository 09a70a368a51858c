// znb template: renders a template file with values from the command line,
// falling back on the options store as start-up left it.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/znb/commands.h"
#include "tools/znb/host_session.h"
#include "znb/options.h"
#include "znb/string.h"
#include "znb/template.h"

namespace znb::tool {
namespace {

constexpr char kUsage[] = "usage: znb template FILE [--set NAME=VALUE]... [--list]\n";

int usageError(const std::string& what) {
  std::fprintf(stderr, "znb template: %s\n%s", what.c_str(), kUsage);
  return 2;
}

// Values given with --set (names compared as the template compares them),
// then the options store, expanded.
class CommandValues : public ZnbTemplateValueCB {
 public:
  std::map<ZnbString, ZnbString, ZnbStringLessInsensitive> given;

  bool getValue(const ZnbString& name, ZnbString* value, ZnbString* error) override {
    if (const auto found = given.find(name); found != given.end()) {
      *value = found->second;
      return true;
    }
    ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true));
    if (store != nullptr && store->getEntry(name, value, true)) return true;
    const bool isSet = store != nullptr && store->getEntry(name, nullptr, false);
    error->assign(isSet ? "the option '" : "no value for '");
    error->append(name);
    error->append(isSet ? "' refers to an option that is not set, or to itself" : "': give --set NAME=VALUE");
    return false;
  }
};

// The whole file; false with errno set when it cannot be opened or read (a
// folder, for one).
bool readFile(const char* path, std::string* text) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
  const bool ok = std::ferror(file) == 0;
  const int readError = errno;
  std::fclose(file);
  errno = readError;
  return ok;
}

}  // namespace

int runTemplateCommand(int argc, char** argv) {
  // Strings are made once the library (and its memory pool) is up.
  std::vector<std::pair<std::string, std::string>> sets;
  const char* path = nullptr;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--list") {
      list = true;
    } else if (arg == "--set") {
      if (i + 1 >= argc) return usageError("--set needs NAME=VALUE");
      const char* pair = argv[++i];
      const char* equals = std::strchr(pair, '=');
      if (equals == nullptr || equals == pair) return usageError("--set needs NAME=VALUE");
      sets.emplace_back(std::string(pair, equals), equals + 1);
    } else if (arg.rfind("--", 0) == 0 || path != nullptr) {
      return usageError("unexpected argument '" + arg + "'");
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) return usageError("no template file given");

  std::string text;
  if (!readFile(path, &text)) {
    std::fprintf(stderr, "znb template: cannot read '%s': %s\n", path, std::strerror(errno));
    return 1;
  }
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    std::fprintf(stderr, "znb template: '%s' holds a NUL byte at offset %zu; templates are text\n", path, nul);
    return 1;
  }

  // Without a home of its own, the one shipped beside the program serves.
  HostSession session("template", HostSetup().withShippedHome());
  if (!session.ok()) return 1;
  CommandValues values;
  for (const auto& [name, value] : sets) values.given[ZnbString(name.c_str(), false)] = ZnbString(value.c_str(), false);
  ZnbString error;
  std::unique_ptr<ZnbTemplate> parsed(znbCreateBasicTemplate(&values, &error));
  if (parsed == nullptr || !parsed->parse(ZnbString(text.c_str(), true), &error)) {
    std::fprintf(stderr, "znb template: %s: %s\n", path, error.asCstr());
    return 1;
  }
  if (list) {
    for (int i = 0; i < parsed->getVariableCount(); ++i) {
      bool square = false;
      const ZnbString name = parsed->getVariable(i, &square, &error);
      std::printf("%c%s%c\n", square ? '[' : '{', name.asCstr(), square ? ']' : '}');
    }
    return 0;
  }
  const ZnbString rendered = parsed->render(&error);
  if (!error.isNull()) {
    std::fprintf(stderr, "znb template: %s: %s\n", path, error.asCstr());
    return 1;
  }
  std::fwrite(rendered.asCstr(), 1, rendered.cStrSize() - 1, stdout);
  return 0;
}

}  // namespace znb::tool
