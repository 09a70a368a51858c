#include "znsys.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

// The grammar is checked here, by hand, before any conversion: the C
// library's strtol/strtod accept base prefixes, "inf", "nan", hexadecimal
// floating point and the locale's decimal point, none of which is a number in
// this system's texts.

namespace {

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline const char* skipSpace(const char* p) {
  while (isSpace(*p)) ++p;
  return p;
}

struct IntegerText {
  bool negative = false;
  bool tooLarge = false;  // magnitude above UINT64_MAX
  uint64_t magnitude = 0;
};

// Reads an integer text; false when the text is not one.
bool readInteger(const char* text, IntegerText* out) {
  const char* p = skipSpace(text);
  if (*p == '+' || *p == '-') out->negative = *p++ == '-';
  if (!isDigit(*p)) return false;
  for (; isDigit(*p); ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (out->magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      out->tooLarge = true;  // keep reading: the rest must still be digits
    } else {
      out->magnitude = out->magnitude * 10 + digit;
    }
  }
  return *skipSpace(p) == '\0';
}

// Signed parse for a type whose range is [-(maxPositive + 1), maxPositive].
template <typename T>
int parseSigned(const char* text, T* value, int options, int reserved) {
  IntegerText number;
  if (text == nullptr || options != 0 || reserved != 0 || !readInteger(text, &number)) return 0;
  const uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<T>::max());
  const uint64_t limit = number.negative ? maxPositive + 1 : maxPositive;
  if (number.tooLarge || number.magnitude > limit) return -1;
  if (value != nullptr) {
    // -(limit) for the most negative value is formed without overflow: the
    // magnitude minus one fits, then one more is subtracted.
    *value = number.negative && number.magnitude != 0
                 ? static_cast<T>(-static_cast<T>(number.magnitude - 1) - 1)
                 : static_cast<T>(number.magnitude);
  }
  return 1;
}

}  // namespace

int zns_numparse(const char* text, int32_t* value, int options, int reserved) {
  return parseSigned<int32_t>(text, value, options, reserved);
}

int zns_numparse64(const char* text, int64_t* value, int options, int reserved) {
  return parseSigned<int64_t>(text, value, options, reserved);
}

int zns_numparseU64(const char* text, uint64_t* value, int options, int reserved) {
  IntegerText number;
  if (text == nullptr || options != 0 || reserved != 0 || !readInteger(text, &number)) return 0;
  if (number.tooLarge || (number.negative && number.magnitude != 0)) return -1;
  if (value != nullptr) *value = number.magnitude;
  return 1;
}

int zns_numparsedbl(const char* text, double* value) {
  if (text == nullptr) return 0;
  const char* p = skipSpace(text);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* const start = p;

  // Decimal exponent of the leading significant digit, to tell overflow from
  // underflow when the conversion reports its result out of range.
  int64_t integerDigits = 0;
  int64_t leadingZeros = 0;  // zeros before the first significant digit
  bool significant = false;
  for (; isDigit(*p); ++p) {
    ++integerDigits;
    if (*p != '0') significant = true;
    if (!significant) ++leadingZeros;
  }
  int64_t fractionDigits = 0;
  if (*p == '.') {
    for (++p; isDigit(*p); ++p) {
      ++fractionDigits;
      if (*p != '0') significant = true;
      if (!significant) ++leadingZeros;
    }
  }
  if (integerDigits + fractionDigits == 0) return 0;
  int64_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool negativeExponent = false;
    if (*p == '+' || *p == '-') negativeExponent = *p++ == '-';
    if (!isDigit(*p)) return 0;
    constexpr int64_t kCap = int64_t{1} << 40;  // far beyond any double, no overflow below
    for (; isDigit(*p); ++p) {
      if (exponent < kCap) exponent = exponent * 10 + (*p - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  const char* const end = p;
  if (*skipSpace(p) != '\0') return 0;

  double result = 0;
  const std::from_chars_result converted = std::from_chars(start, end, result, std::chars_format::general);
  if (converted.ptr != end) return 0;  // the grammar above admits nothing the conversion rejects
  if (converted.ec == std::errc::result_out_of_range) {
    // The value is 10^e times a number in [1, 10) with e as below: at least
    // 1 means it overflowed, below means it fell under the smallest subnormal.
    const int64_t leadingExponent = integerDigits - leadingZeros - 1 + exponent;
    if (leadingExponent >= 0) return -1;
    result = 0;
  } else if (converted.ec != std::errc()) {
    return 0;
  }
  if (value != nullptr) *value = negative ? -result : result;
  return 1;
}
