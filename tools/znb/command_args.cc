/*
 * Implements the shared argument scanner and two small helpers for the tool's subcommands.
 * parseArgs walks argv once, putting each word into ParsedArgs' positional list or its option map
 * under the matching OptionSpec, and ParsedArgs::value later reads the first value recorded there.
 * printCell escapes table cells on stdout, and parseNumber checks a bounded decimal.
 */
#include "tools/znb/command_args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/znb/secret_input.h"

namespace znb::tool {

std::string ParsedArgs::value(const std::string& name, const std::string& fallback) const {
  const auto found = options.find(name);
  // A flag's one empty entry is returned as is, so value() on a flag gives "" rather than the
  // fallback.
  return found == options.end() || found->second.empty() ? fallback : found->second.front();
}

bool parseArgs(int argc, char** argv, int first, const std::vector<OptionSpec>& specs, ParsedArgs* out,
               std::string* error) {
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" and every word after "--" count as positional.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::string refusal = passwordArgumentRefusal(arg);
    if (!refusal.empty()) {
      *error = refusal;
      return false;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& candidate : specs)
      if (name == candidate.name) spec = &candidate;
    if (spec == nullptr) {
      *error = joined({"unknown option '", name, "'"});
      return false;
    }
    // Must run before the options[name] lookup below, which creates the entry and would make has()
    // true on the first use.
    if (out->has(name) && !spec->repeatable) {
      *error = joined({"'", name, "' is given twice"});
      return false;
    }
    std::vector<std::string>& values = out->options[name];
    if (spec->values == 0) {
      if (equals != std::string::npos) {
        *error = joined({"'", name, "' takes no value"});
        return false;
      }
      // One empty entry per flag, so has() sees it and a repeatable flag counts its uses.
      values.emplace_back();
      continue;
    }
    // Example: "--lockout=5 900" with values 2 takes "5" from after '=', leaves needed at 1, and
    // takes "900" from the next word.
    int needed = spec->values;
    if (equals != std::string::npos) {
      values.push_back(arg.substr(equals + 1));
      --needed;
    }
    // argv[i + needed] must exist, so i + needed has to stay below argc.
    if (i + needed >= argc) {
      *error = joined({"'", name, spec->values == 1 ? "' needs a value" : "' needs two values"});
      return false;
    }
    while (needed-- > 0) values.push_back(argv[++i]);
  }
  return true;
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

void printCell(std::string_view cell) {
  for (const char c : cell) {
    switch (c) {
      case '\\':
        // Backslash is doubled, so a literal backslash-t in a cell stays apart from an escaped
        // tab.
        std::fputs("\\\\", stdout);
        break;
      case '\t':
        std::fputs("\\t", stdout);
        break;
      case '\n':
        std::fputs("\\n", stdout);
        break;
      case '\r':
        std::fputs("\\r", stdout);
        break;
      default:
        std::fputc(c, stdout);
    }
  }
}

bool parseNumber(const std::string& text, long min, long max, long* value) {
  // Digits only, so a sign, spaces or a leading plus are refused, and "007" gives 7; the errno
  // check below catches numbers too large for long.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const long number = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || number < min || number > max) return false;
  *value = number;
  return true;
}

}  // namespace znb::tool
