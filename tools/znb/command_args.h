// The argument scanner of the directory, subject and password commands:
// positional words and named options ("--name VALUE", "--name=VALUE", or a
// flag), with every argument that could carry a password refused.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace znb::tool {

struct OptionSpec {
  const char* name;   // "--description"
  int values;         // how many words follow it: 0 (a flag), 1 or 2
  bool repeatable;    // may be given more than once
};

struct ParsedArgs {
  std::vector<std::string> positional;
  // Every value of each option given, in order (flags: one empty entry).
  std::map<std::string, std::vector<std::string>> options;

  bool has(const std::string& name) const { return options.count(name) != 0; }
  // The option's (first) value, or `fallback` when not given.
  std::string value(const std::string& name, const std::string& fallback = std::string()) const;
};

// Scans argv[first..argc). "--" ends the options. False with *error for an
// unknown option, a missing value, an option given twice that may not be,
// or any password-carrying argument (see passwordArgumentRefusal).
bool parseArgs(int argc, char** argv, int first, const std::vector<OptionSpec>& specs, ParsedArgs* out,
               std::string* error);

// The parts appended in order. (Appending, not operator+ on a literal: g++ 12
// at -O3 warns falsely about the latter, and the Release build treats
// warnings as errors.)
std::string joined(std::initializer_list<std::string_view> parts);

// Writes one cell of a tab-separated table to stdout, with the characters
// that would break the table escaped: backslash, tab, line feed and carriage
// return as \\, \t, \n and \r.
void printCell(std::string_view cell);

// A whole non-negative decimal number within [min, max]; false otherwise.
bool parseNumber(const std::string& text, long min, long max, long* value);

}  // namespace znb::tool
