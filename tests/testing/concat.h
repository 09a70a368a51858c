// Builds a std::string from texts, characters and numbers by appending them
// left to right: concat("K", 7, "_BASE") is "K7_BASE".
//
// Tests use it in place of "text" + std::to_string(n): g++ 12 at -O3 inlines
// the library's insert behind that operator+ and reports a -Wrestrict
// overlap it cannot have (a false positive of that compiler), while
// appending draws no warning.

#ifndef ZNB_TESTS_TESTING_CONCAT_H_
#define ZNB_TESTS_TESTING_CONCAT_H_

#include <string>
#include <string_view>
#include <type_traits>

namespace znb::testing {

inline void appendPart(std::string* out, std::string_view part) { out->append(part); }
inline void appendPart(std::string* out, char c) { out->push_back(c); }
template <typename Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0>
void appendPart(std::string* out, Number n) {
  out->append(std::to_string(n));
}

template <typename... Parts>
std::string concat(const Parts&... parts) {
  std::string out;
  (appendPart(&out, parts), ...);
  return out;
}

}  // namespace znb::testing

#endif  // ZNB_TESTS_TESTING_CONCAT_H_
