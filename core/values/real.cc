#include "znb/real.h"

#include <cstdint>
#include <cstring>

#include "decsext.h"
#include "znsys.h"

static_assert(sizeof(decSext) == 24, "the raw value is 24 bytes");

namespace {

// Statuses that mean an operation failed rather than rounded. Rounded,
// Clamped and Subnormal on their own describe exact results and are no
// failure; Overflow and Underflow always come with Inexact.
constexpr uint32_t kFailure = DEC_IEEE_Invalid_operation | DEC_Division_by_zero;
constexpr uint32_t kRoundedOrRange = DEC_Underflow | DEC_Overflow | DEC_Inexact;

// Lowest and highest exponent a finite value can carry in coefficient form.
constexpr int64_t kLowestExponent = DECSEXT_Emin - (DECSEXT_Pmax - 1);
constexpr int64_t kHighestExponent = DECSEXT_Emax - (DECSEXT_Pmax - 1);

enum Op { kAdd, kSubtract, kMultiply, kDivide };

decContext makeContext() {
  decContext ctx;
  decContextDefault(&ctx, DEC_INIT_DECSEXT);
  return ctx;
}

decSext fromDouble(double value) {
  decContext ctx = makeContext();
  decSext d;
  decSextFromDouble(&d, value, &ctx);
  return d;
}

// The quantum 1E<exponent>; the exponent must lie in the format's range.
decSext quantum(int64_t exponent) {
  decContext ctx = makeContext();
  decSext q;
  decSextFromInt32(&q, 1);
  decSextSetExponent(&q, &ctx, static_cast<int32_t>(exponent));
  return q;
}

}  // namespace

// value_ holds a decSext; these reach it without breaking aliasing rules for
// the library (it copies the bytes itself and decSext is a byte array).
#define ZNB_REAL_VALUE(r) (reinterpret_cast<decSext*>((r).value_))
#define ZNB_REAL_CVALUE(r) (reinterpret_cast<const decSext*>((r).value_))

ZnbReal::ZnbReal() { decSextNaN(ZNB_REAL_VALUE(*this)); }

ZnbReal::ZnbReal(const ZnbReal& other) : flag_(other.flag_) {
  std::memcpy(value_, other.value_, sizeof value_);
}

ZnbReal::ZnbReal(double value) { assign(value); }

ZnbReal::ZnbReal(int64_t value) { assign(value); }

ZnbReal::~ZnbReal() = default;

const ZnbReal& ZnbReal::operator=(const ZnbReal& other) {
  flag_ = other.flag_;
  std::memmove(value_, other.value_, sizeof value_);
  return *this;
}

const ZnbReal& ZnbReal::operator=(double value) { return assign(value); }

bool ZnbReal::isNull() const { return decSextIsNaN(ZNB_REAL_CVALUE(*this)) != 0; }

void ZnbReal::setNull() { decSextNaN(ZNB_REAL_VALUE(*this)); }

// ---- Assignment ---------------------------------------------------------------

const ZnbReal& ZnbReal::assign(double value) {
  flag_ = 0;
  // A double NaN becomes the one null value; nothing else reads as a NaN.
  if (value != value) {
    decSextNaN(ZNB_REAL_VALUE(*this));
    return *this;
  }
  const decSext d = fromDouble(value);
  std::memcpy(value_, &d, sizeof value_);
  return *this;
}

const ZnbReal& ZnbReal::assign(int64_t value) {
  flag_ = 0;
  decSextFromInt64(ZNB_REAL_VALUE(*this), value);
  return *this;
}

const ZnbReal& ZnbReal::assign(const char* text) {
  flag_ = 0;
  decSext* v = ZNB_REAL_VALUE(*this);
  if (text == nullptr) {
    decSextNaN(v);
    return *this;
  }
  int width = 0;
  while (*text != '\0' && np_uchar_isspace(text, &width) && width > 0) text += width;
  decContext ctx = makeContext();
  decSext temp;
  decSextFromString(&temp, text, &ctx);
  uint32_t status = decContextGetStatus(&ctx);
  if (status & DEC_Inexact) flag_ = 1;
  // A text whose magnitude lies beyond the format would otherwise read as an
  // infinity: no number the text names, so it is refused.
  if ((status & DEC_Overflow) || decSextIsNaN(&temp)) {
    decSextNaN(v);
    return *this;
  }
  decSextReduce(v, &temp, &ctx);
  return *this;
}

const ZnbReal& ZnbReal::assign(const uint64_t (*words)[3], bool swap) {
  flag_ = 0;
  decSext* v = ZNB_REAL_VALUE(*this);
  if (words == nullptr) {
    decSextNaN(v);
    return *this;
  }
  decSext raw;
  std::memcpy(&raw, *words, sizeof raw);
  if (swap) {
    decSextByteSwap(v, &raw);
  } else {
    std::memcpy(v, &raw, sizeof raw);
  }
  // Raw bytes come from outside (a database, another process): a coefficient
  // wider than 52 digits is no value of the format and would break the
  // digit-based conversions, so it is treated as null like any NaN.
  if (decSextIsNaN(v) || decSextDigits(v) > DECSEXT_Pmax) decSextNaN(v);
  return *this;
}

const ZnbReal& ZnbReal::assign(const ZN_SQL_NUMERIC_STRUCT* n) {
  flag_ = 0;
  decSext* v = ZNB_REAL_VALUE(*this);
  if (n == nullptr) {
    decSextNaN(v);
    return *this;
  }
  decSextZero(v);
  uint32_t words[4];
  for (int i = 0; i < 4; ++i) {
    words[i] = static_cast<uint32_t>(n->val[4 * i]) |
               (static_cast<uint32_t>(n->val[4 * i + 1]) << 8) |
               (static_cast<uint32_t>(n->val[4 * i + 2]) << 16) |
               (static_cast<uint32_t>(n->val[4 * i + 3]) << 24);
  }
  int top = 3;
  while (top >= 0 && words[top] == 0) --top;
  decContext ctx = makeContext();
  decSext base;
  decSextFromInt64(&base, int64_t{1} << 32);
  // Horner's rule; every intermediate is below 2^128 < 10^39, so exact.
  for (int i = top; i >= 0; --i) {
    decSext word;
    decSextFromUInt32(&word, words[i]);
    decSext next;
    decSextFMA(&next, v, &base, &word, &ctx);
    std::memcpy(v, &next, sizeof next);
  }
  if (n->scale != 0) decSextSetExponent(v, &ctx, -static_cast<int32_t>(n->scale));
  if (n->sign == 0) {
    decSext negated;
    decSextMinus(&negated, v, &ctx);
    std::memcpy(v, &negated, sizeof negated);
  }
  return *this;
}

// ---- Arithmetic ---------------------------------------------------------------

ZnbReal ZnbReal::binary(int op, const ZnbReal& other, bool* error) {
  flag_ = 0;
  if (error != nullptr) *error = false;
  decContext ctx = makeContext();
  ZnbReal result;
  decSext* r = ZNB_REAL_VALUE(result);
  const decSext* a = ZNB_REAL_CVALUE(*this);
  const decSext* b = ZNB_REAL_CVALUE(other);
  switch (op) {
    case kAdd: decSextAdd(r, a, b, &ctx); break;
    case kSubtract: decSextSubtract(r, a, b, &ctx); break;
    case kMultiply: decSextMultiply(r, a, b, &ctx); break;
    default: decSextDivide(r, a, b, &ctx); break;
  }
  uint32_t status = decContextGetStatus(&ctx);
  if (status & DEC_Inexact) {
    flag_ = 1;
  } else if ((status & kFailure) && error != nullptr) {
    *error = true;
  }
  if (decSextIsNaN(r)) decSextNaN(r);
  return result;
}

ZnbReal ZnbReal::assignResult(int op, const ZnbReal& other) {
  ZnbReal temp = binary(op, other, nullptr);
  *this = temp;  // the result's flag is 0, so is this object's now
  return *this;
}

ZnbReal ZnbReal::add(const ZnbReal& other, bool* error) { return binary(kAdd, other, error); }
ZnbReal ZnbReal::subtract(const ZnbReal& other, bool* error) {
  return binary(kSubtract, other, error);
}
ZnbReal ZnbReal::multiply(const ZnbReal& other, bool* error) {
  return binary(kMultiply, other, error);
}
ZnbReal ZnbReal::divide(const ZnbReal& other, bool* error) {
  return binary(kDivide, other, error);
}

ZnbReal ZnbReal::operator*(const ZnbReal& other) { return binary(kMultiply, other, nullptr); }
ZnbReal ZnbReal::operator-(const ZnbReal& other) { return binary(kSubtract, other, nullptr); }
ZnbReal ZnbReal::operator+(const ZnbReal& other) { return binary(kAdd, other, nullptr); }
ZnbReal ZnbReal::operator/(const ZnbReal& other) { return binary(kDivide, other, nullptr); }
ZnbReal ZnbReal::operator*(double other) { return binary(kMultiply, ZnbReal(other), nullptr); }
ZnbReal ZnbReal::operator-(double other) { return binary(kSubtract, ZnbReal(other), nullptr); }
ZnbReal ZnbReal::operator+(double other) { return binary(kAdd, ZnbReal(other), nullptr); }
ZnbReal ZnbReal::operator/(double other) { return binary(kDivide, ZnbReal(other), nullptr); }

ZnbReal ZnbReal::operator*=(const ZnbReal& other) { return assignResult(kMultiply, other); }
ZnbReal ZnbReal::operator+=(const ZnbReal& other) { return assignResult(kAdd, other); }
ZnbReal ZnbReal::operator-=(const ZnbReal& other) { return assignResult(kSubtract, other); }
ZnbReal ZnbReal::operator/=(const ZnbReal& other) { return assignResult(kDivide, other); }
ZnbReal ZnbReal::operator*=(double other) { return assignResult(kMultiply, ZnbReal(other)); }
ZnbReal ZnbReal::operator+=(double other) { return assignResult(kAdd, ZnbReal(other)); }
ZnbReal ZnbReal::operator-=(double other) { return assignResult(kSubtract, ZnbReal(other)); }
ZnbReal ZnbReal::operator/=(double other) { return assignResult(kDivide, ZnbReal(other)); }

// ---- Comparison ---------------------------------------------------------------

int ZnbReal::compare(const ZnbReal& other) const {
  decContext ctx = makeContext();
  decSext r;
  decSextCompare(&r, ZNB_REAL_CVALUE(*this), ZNB_REAL_CVALUE(other), &ctx);
  // A null operand gives a NaN, neither zero nor negative: 1.
  if (decSextIsNaN(&r)) return 1;
  if (decSextIsZero(&r)) return 0;
  return decSextIsNegative(&r) ? -1 : 1;
}

bool ZnbReal::operator==(const ZnbReal& other) const { return compare(other) == 0; }
bool ZnbReal::operator!=(const ZnbReal& other) const { return compare(other) != 0; }
bool ZnbReal::operator<=(const ZnbReal& other) const { return compare(other) <= 0; }
bool ZnbReal::operator>(const ZnbReal& other) const { return compare(other) > 0; }
bool ZnbReal::operator>=(const ZnbReal& other) const { return compare(other) >= 0; }
bool ZnbReal::operator==(double other) const { return compare(ZnbReal(other)) == 0; }
bool ZnbReal::operator!=(double other) const { return compare(ZnbReal(other)) != 0; }
bool ZnbReal::operator<(double other) const { return compare(ZnbReal(other)) < 0; }
bool ZnbReal::operator<=(double other) const { return compare(ZnbReal(other)) <= 0; }
bool ZnbReal::operator>(double other) const { return compare(ZnbReal(other)) > 0; }
bool ZnbReal::operator>=(double other) const { return compare(ZnbReal(other)) >= 0; }

bool operator<(const ZnbReal& a, const ZnbReal& b) { return a.compare(b) < 0; }

// ---- Other results --------------------------------------------------------------

ZnbReal ZnbReal::negative() const {
  decContext ctx = makeContext();
  ZnbReal result;
  decSextMinus(ZNB_REAL_VALUE(result), ZNB_REAL_CVALUE(*this), &ctx);
  if (result.isNull()) result.setNull();
  return result;
}

ZnbReal ZnbReal::absolute() const {
  decContext ctx = makeContext();
  ZnbReal result;
  decSextAbs(ZNB_REAL_VALUE(result), ZNB_REAL_CVALUE(*this), &ctx);
  if (result.isNull()) result.setNull();
  return result;
}

ZnbReal ZnbReal::ceiling() const {
  decContext ctx = makeContext();
  ZnbReal result;
  decSextToIntegralValue(ZNB_REAL_VALUE(result), ZNB_REAL_CVALUE(*this), &ctx, DEC_ROUND_CEILING);
  if (result.isNull()) result.setNull();
  return result;
}

ZnbReal ZnbReal::floor() const {
  // Rounds toward zero: the magnitude is floored and the sign put back, so
  // existing callers that truncate keep their results.
  decContext ctx = makeContext();
  ZnbReal result;
  const decSext* v = ZNB_REAL_CVALUE(*this);
  decSext* r = ZNB_REAL_VALUE(result);
  if (isNull()) return result;
  if (decSextIsNegative(v)) {
    decSext magnitude;
    decSextAbs(&magnitude, v, &ctx);
    decSext floored;
    decSextToIntegralValue(&floored, &magnitude, &ctx, DEC_ROUND_FLOOR);
    decSextMinus(r, &floored, &ctx);
  } else {
    decSextToIntegralValue(r, v, &ctx, DEC_ROUND_FLOOR);
  }
  return result;
}

ZnbReal ZnbReal::round(int places) const {
  if (places == 0) {
    ZnbReal copy(*this);
    copy.flag_ = 0;
    return copy;
  }
  ZnbReal result;
  // An exponent the format cannot carry has no quantum to round to; the
  // library would clamp it and round to a different place.
  int64_t exponent = -static_cast<int64_t>(places);
  if (isNull() || exponent < kLowestExponent || exponent > kHighestExponent) return result;
  decContext ctx = makeContext();
  decContextSetRounding(&ctx, DEC_ROUND_HALF_UP);
  decSext q = quantum(exponent);
  decSextQuantize(ZNB_REAL_VALUE(result), ZNB_REAL_CVALUE(*this), &q, &ctx);
  if (result.isNull()) result.setNull();
  return result;
}

ZnbReal ZnbReal::modulo(const ZnbReal& divisor) const {
  decContext ctx = makeContext();
  ZnbReal result;
  decSextRemainderNear(ZNB_REAL_VALUE(result), ZNB_REAL_CVALUE(*this), ZNB_REAL_CVALUE(divisor),
                       &ctx);
  // Only failures null the result: an exact subnormal remainder reports
  // Subnormal and is still the right answer.
  if ((decContextGetStatus(&ctx) & kFailure) || result.isNull()) result.setNull();
  return result;
}

ZnbReal ZnbReal::sqrt(bool* error) const {
  if (error != nullptr) *error = false;
  ZnbReal result;
  if (isNull()) {
    if (error != nullptr) *error = true;
    return result;
  }
  decContext ctx = makeContext();
  decNumber in;
  decNumber out;
  decimal192ToNumber(ZNB_REAL_CVALUE(*this), &in);
  decNumberSquareRoot(&out, &in, &ctx);
  decimal192FromNumber(ZNB_REAL_VALUE(result), &out, &ctx);
  uint32_t status = decContextGetStatus(&ctx);
  if ((status & DEC_Invalid_operation) || result.isNull()) {
    if (error != nullptr) *error = true;
    result.setNull();
    return result;
  }
  if (status & kRoundedOrRange) result.flag_ = 1;
  return result;
}

// ---- Conversions out ------------------------------------------------------------

int64_t ZnbReal::asInt64(bool* error) const {
  if (error != nullptr) *error = false;
  if (isNull()) {
    if (error != nullptr) *error = true;
    return 0;
  }
  decContext ctx = makeContext();
  int64_t v = decSextToInt64(ZNB_REAL_CVALUE(*this), &ctx, DEC_ROUND_FLOOR);
  if (decContextGetStatus(&ctx) & DEC_Invalid_operation) {
    if (error != nullptr) *error = true;
    return 0;
  }
  return v;
}

uint64_t ZnbReal::asSize(bool* error) const {
  if (error != nullptr) *error = false;
  if (isNull()) {
    if (error != nullptr) *error = true;
    return 0;
  }
  decContext ctx = makeContext();
  uint64_t v = decSextToUInt64(ZNB_REAL_CVALUE(*this), &ctx, DEC_ROUND_FLOOR);
  if (decContextGetStatus(&ctx) & DEC_Invalid_operation) {
    if (error != nullptr) *error = true;
    return 0;
  }
  return v;
}

double ZnbReal::asDouble(bool* error) const {
  if (error != nullptr) *error = false;
  if (isNull()) {
    if (error != nullptr) *error = true;
    return 0.0;
  }
  return decSextToDouble(ZNB_REAL_CVALUE(*this));
}

void ZnbReal::asFD(uint64_t (*words)[3]) {
  if (!isNull()) {
    decContext ctx = makeContext();
    decSext reduced;
    decSextReduce(&reduced, ZNB_REAL_CVALUE(*this), &ctx);
    decSext zero;
    decSextZero(&zero);
    // Adding a zero of exponent 0 brings an integer back to exponent 0
    // (1.2E+3 becomes 1200) while a fraction keeps its reduced exponent.
    decSextAdd(ZNB_REAL_VALUE(*this), &reduced, &zero, &ctx);
  }
  if (words != nullptr) std::memcpy(*words, value_, sizeof value_);
}

void ZnbReal::asSQLNumeric(ZN_SQL_NUMERIC_STRUCT* out, bool* error, int precision,
                           int scale) const {
  if (error != nullptr) *error = false;
  if (out == nullptr) {
    if (error != nullptr) *error = true;
    return;
  }
  std::memset(out, 0, sizeof *out);
  out->sign = 1;
  auto fail = [&]() {
    std::memset(out, 0, sizeof *out);
    out->sign = 1;
    if (error != nullptr) *error = true;
  };
  const decSext* v = ZNB_REAL_CVALUE(*this);
  if (isNull() || decSextIsInfinite(v)) return fail();
  if (decSextIsZero(v)) return;

  if (precision < 0) precision = 38;
  if (scale < 0) scale = 10;
  // The record's scale is one signed byte.
  if (scale > precision || scale > 127) return fail();
  int64_t cap = precision > 38 ? 38 : precision;
  int64_t digits = decSextDigits(v);
  int64_t exponent = decSextGetExponent(v);
  if (digits + exponent + scale > cap) return fail();

  decContext ctx = makeContext();
  decSext q;
  if (exponent != -scale) {
    decSext quant = quantum(-scale);
    decSextQuantize(&q, v, &quant, &ctx);
    if (decContextGetStatus(&ctx) & kFailure) return fail();
  } else {
    std::memcpy(&q, v, sizeof q);
  }
  if (static_cast<int64_t>(decSextDigits(&q)) > cap || decSextIsZero(&q)) return fail();

  unsigned char sign = 1;
  if (decSextIsNegative(&q)) {
    sign = 0;
    decSext magnitude;
    decSextCopyAbs(&magnitude, &q);
    q = magnitude;
  }
  decSextSetExponent(&q, &ctx, 0);

  decSext base;
  decSextFromInt64(&base, int64_t{1} << 32);
  uint32_t words[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    decSext rem;
    decSextRemainder(&rem, &q, &base, &ctx);
    words[i] = decSextToUInt32(&rem, &ctx, DEC_ROUND_DOWN);
    decSext quotient;
    decSextDivideInteger(&quotient, &q, &base, &ctx);
    q = quotient;
  }
  if (decContextGetStatus(&ctx) & kFailure) return fail();
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 4; ++b) {
      out->val[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
    }
  }
  out->sign = sign;
  // The record's precision is one byte; a wider request is recorded as the
  // precision actually applied.
  out->precision = static_cast<unsigned char>(precision > 255 ? cap : precision);
  out->scale = static_cast<signed char>(scale);
}

ZnbString ZnbReal::asString(int maxChars) const {
  ZnbString text;
  const decSext* v = ZNB_REAL_CVALUE(*this);
  if (maxChars < 1 || isNull() || decSextIsInfinite(v)) return text;
  if (decSextIsZero(v)) {
    text.assign("0");
    return text;
  }
  const int width = maxChars < 61 ? maxChars : 61;
  // The coefficient's digits without trailing zeros (each one dropped raises
  // the exponent), as reducing the value would leave them but with no clamp
  // near the top of the range: the text shows no trailing zero either way.
  uint8_t bcd[DECSEXT_Pmax];
  int32_t exp32 = 0;
  const int s = decSextToBCD(v, &exp32, bcd) != 0 ? 1 : 0;
  int64_t e = exp32;
  int first = 0;
  while (first < DECSEXT_Pmax - 1 && bcd[first] == 0) ++first;
  int last = DECSEXT_Pmax - 1;
  while (last > first && bcd[last] == 0) {
    --last;
    ++e;
  }
  const int d = last - first + 1;
  const uint8_t* digit = bcd + first;  // the d significant digits
  const int64_t intDigits = d + e > 0 ? d + e : 0;
  const bool pureFraction = e < 0 && intDigits == 0;

  // Worst case: 61 characters and a terminator.
  char buf[72];
  int len = 0;
  // Appends up to `room - 1` of `count` fraction digits after a point when
  // room is at least 2, then drops trailing zeros keeping one digit.
  auto fraction = [&](int64_t room, int64_t leadingZeros, const uint8_t* from, int64_t count) {
    if (room < 2) return;
    buf[len++] = '.';
    int start = len;
    int64_t written = 0;
    for (int64_t i = 0; i < leadingZeros && written < room - 1; ++i, ++written) buf[len++] = '0';
    for (int64_t i = 0; i < count && written < room - 1; ++i, ++written) {
      buf[len++] = static_cast<char>('0' + from[i]);
    }
    while (len > start + 1 && buf[len - 1] == '0') --len;
  };

  bool exponential = false;
  if (intDigits + s > width || intDigits > DECSEXT_Pmax) {
    if (e < 1 || width < s + d) return text;
    exponential = true;
  } else if (pureFraction && width < (-e - d) + 3 + s) {
    exponential = true;
  }

  if (!exponential) {
    if (s) buf[len++] = '-';
    if (pureFraction) {
      buf[len++] = '0';
    } else {
      int64_t fromDigits = intDigits < d ? intDigits : d;
      for (int64_t i = 0; i < fromDigits; ++i) buf[len++] = static_cast<char>('0' + digit[i]);
      for (int64_t i = fromDigits; i < intDigits; ++i) buf[len++] = '0';
    }
    if (e < 0) {
      int64_t room = width - len;
      if (pureFraction) {
        fraction(room, -e - d, digit, d);
      } else {
        fraction(room, 0, digit + intDigits, -e);
      }
    }
  } else {
    const int64_t x = e + d - 1;
    const int64_t ax = x < 0 ? -x : x;
    const int expLen = ax < 10 ? 3 : ax < 100 ? 4 : ax < 1000 ? 5 : ax < 10000 ? 6 : 7;
    // The sign and the exponent part count against the width too, so the
    // text never exceeds it; a number that is not a pure fraction must show
    // all its digits.
    const int64_t need = pureFraction || d == 1 ? s + 1 + expLen : s + d + 1 + expLen;
    if (width < need) return text;
    if (s) buf[len++] = '-';
    buf[len++] = static_cast<char>('0' + digit[0]);
    if (d > 1) fraction(width - len - expLen, 0, digit + 1, d - 1);
    buf[len++] = 'E';
    buf[len++] = x < 0 ? '-' : '+';
    char rev[8];
    int n = 0;
    int64_t rest = ax;
    do {
      rev[n++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    while (n > 0) buf[len++] = rev[--n];
  }
  buf[len] = '\0';
  text.assign(buf);
  return text;
}

ZnbString ZnbReal::asString() const { return asString(61); }
