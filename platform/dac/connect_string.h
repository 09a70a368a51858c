// Connect strings in the ODBC style, taken apart and put back together.
// Plain standard C++ so that the parser can be fuzzed on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zndac {

// The longest connect string accepted; longer ones are refused whole rather
// than cut, so no value is ever silently shortened.
inline constexpr size_t kMaxConnectStringBytes = 64 * 1024;

struct ConnectAttribute {
  std::string key;  // as written
  std::string value;
};

class ConnectString {
 public:
  // Parses `text`: "KEY=VALUE" pairs separated by ';', white space around
  // keys and unbraced values ignored, empty pairs skipped. False with
  // *error set for a NUL byte, a string longer than kMaxConnectStringBytes,
  // a pair without '=' or key, a brace that is not closed, text after a
  // closing brace, a '{' or '}' inside an unbraced value, or a key given twice.
  static bool parse(std::string_view text, ConnectString* out, std::string* error);

  // The value of `key` (any case), or null.
  const std::string* find(std::string_view key) const;
  // The first of `keys` present, or null.
  const std::string* findAny(std::initializer_list<std::string_view> keys) const;
  // Replaces the value of `key`, or appends the pair.
  void set(std::string_view key, std::string_view value);
  // Removes `key`; true when it was there.
  bool erase(std::string_view key);

  const std::vector<ConnectAttribute>& attributes() const { return attributes_; }

  // "KEY=VALUE;" for every pair, in order, values braced where needed.
  std::string format() const;
  // format() with every password-like value shown as "****".
  std::string display() const;

 private:
  static bool parseInto(std::string_view text, ConnectString* out, std::string* error);

  std::vector<ConnectAttribute> attributes_;
};

// True for keys whose values are secrets: PWD and any key containing
// "PASSWORD", "PASSWD", "SECRET" or "TOKEN" (any case).
bool isSecretKey(std::string_view key);

// Case-insensitive ASCII comparison.
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace zndac
