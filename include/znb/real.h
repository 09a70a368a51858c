// ZnbReal: an exact decimal number of 52 significant digits, or null.
//
// The value is one 192-bit decimal (exponents roughly -98354 to 98253 in
// coefficient form). Every operation computes with a fresh context: 52
// digits, rounding half-even unless the operation says otherwise, statuses
// recorded and never trapped. Null is a NaN: a null operand makes arithmetic
// results null, and a null never compares equal to anything.
//
// The truncated flag records that an operation had to round. It is set on
// the left operand by add, subtract, multiply, divide and the four binary
// operators, on the object itself by assign(const char*), and on the result
// by sqrt; every other operation leaves it 0 on what it returns.
//
//   ZnbReal a;
//   a.assign("12.50");                 // 12.5
//   ZnbReal third = ZnbReal(int64_t{1}) / 3.0;  // 52 digits, flag on the 1
//   a.round(0);                        // 12.5 unchanged
//   a.asString(3);                     // "12"
//
// Failures never throw or log: they give a null value, the error flag of the
// members that take one, or a null string from asString.
//
// Thread safety: a plain value; one object is used by one thread at a time,
// distinct objects by any threads.

#ifndef ZNB_REAL_H_
#define ZNB_REAL_H_

#include <cstdint>

#include "znb/export.h"
#include "znb/string.h"

// The exchange record for database NUMERIC values, laid out byte for byte as
// the database call interface's numeric record (19 bytes, no padding).
struct ZN_SQL_NUMERIC_STRUCT {
  unsigned char precision;  // total decimal digits
  signed char scale;        // digits after the decimal point
  unsigned char sign;       // 1 positive, 0 negative
  unsigned char val[16];    // magnitude * 10^scale, unsigned, least significant byte first
};
static_assert(sizeof(ZN_SQL_NUMERIC_STRUCT) == 19, "numeric record must be 19 bytes");

class ZNB_CORE_API ZnbReal {
 public:
  // Null, flag 0.
  ZnbReal();
  // Copy flag and value.
  ZnbReal(const ZnbReal& other);
  // Flag 0; the double through its shortest round-tripping decimal text (0.1
  // is exactly 0.1), infinities stay infinite, a NaN gives null.
  explicit ZnbReal(double value);
  // Flag 0; exact.
  explicit ZnbReal(int64_t value);
  virtual ~ZnbReal();

  const ZnbReal& operator=(const ZnbReal& other);
  // As assign(double).
  const ZnbReal& operator=(double value);

  // ---- State ----
  bool isNull() const;
  // Makes the value null; the flag is unchanged.
  void setNull();
  // An operation that records it had to round (see the header comment).
  bool truncated() const { return (flag_ & 1) != 0; }

  // ---- Assignment: each clears the flag first and returns this object ----
  const ZnbReal& assign(double value);
  const ZnbReal& assign(int64_t value);
  // Skips leading white space, then reads a number: optional sign, digits
  // with an optional point, optional exponent ("E-3"), or "Infinity". More
  // than 52 digits round half-even and set the flag. The value is stored
  // with trailing zeros of its coefficient removed ("12.50" is 12.5). Text
  // that is not wholly a number (trailing blanks included) and a null text
  // give null; a magnitude beyond the format's range gives null with the
  // flag set; one below it gives zero with the flag set.
  const ZnbReal& assign(const char* text);
  // The 24 raw bytes written by asFD; with `swap`, as written by a machine
  // of the opposite byte order. Any NaN and any byte pattern that is no
  // value of the format give null.
  const ZnbReal& assign(const uint64_t (*words)[3], bool swap);
  // The record's magnitude val / 10^scale with its sign (a negative scale
  // multiplies); the precision field is not read. A null record gives null.
  const ZnbReal& assign(const ZN_SQL_NUMERIC_STRUCT* n);

  // ---- Arithmetic with status reporting ----
  // Each returns a new number with flag 0. This object's flag is cleared,
  // then set when the result had to round (an overflow to infinity rounds
  // too); `*error` (when not null) is set only when the operation failed:
  // division by zero (an infinite result) or an invalid operation (0/0, a
  // signalling operand; the result is null). A null operand gives null
  // without an error.
  ZnbReal add(const ZnbReal& other, bool* error);
  ZnbReal subtract(const ZnbReal& other, bool* error);
  ZnbReal multiply(const ZnbReal& other, bool* error);
  ZnbReal divide(const ZnbReal& other, bool* error);

  // The operations above with no error pointer; they update this object's
  // flag. The double forms convert the double as assign(double) does.
  ZnbReal operator*(const ZnbReal& other);
  ZnbReal operator-(const ZnbReal& other);
  ZnbReal operator+(const ZnbReal& other);
  ZnbReal operator/(const ZnbReal& other);
  ZnbReal operator*(double other);
  ZnbReal operator-(double other);
  ZnbReal operator+(double other);
  ZnbReal operator/(double other);
  // Store the operation's result in this object with flag 0; return a copy.
  ZnbReal operator*=(const ZnbReal& other);
  ZnbReal operator+=(const ZnbReal& other);
  ZnbReal operator-=(const ZnbReal& other);
  ZnbReal operator/=(const ZnbReal& other);
  ZnbReal operator*=(double other);
  ZnbReal operator+=(double other);
  ZnbReal operator-=(double other);
  ZnbReal operator/=(double other);

  // compare(other) against 0. Below for two numbers is the free operator<
  // at the end of this header (a member form beside it would be ambiguous).
  bool operator==(const ZnbReal& other) const;
  bool operator!=(const ZnbReal& other) const;
  bool operator<=(const ZnbReal& other) const;
  bool operator>(const ZnbReal& other) const;
  bool operator>=(const ZnbReal& other) const;
  bool operator==(double other) const;
  bool operator!=(double other) const;
  bool operator<(double other) const;
  bool operator<=(double other) const;
  bool operator>(double other) const;
  bool operator>=(double other) const;

  // -1, 0 or 1 by numeric value (12.5 equals 12.50). When either value is
  // null the answer is 1, so two nulls are not equal and == is false.
  int compare(const ZnbReal& other) const;

  // ---- Other results (flag 0 unless stated) ----
  // 0 - value.
  ZnbReal negative() const;
  // |value|.
  ZnbReal absolute() const;
  // The smallest integer not below the value: ceiling of -2.5 is -2.
  ZnbReal ceiling() const;
  // Rounds toward zero (truncates): floor of 2.5 is 2, of -2.5 is -2.
  ZnbReal floor() const;
  // places 0: an unchanged copy. Otherwise the value at exponent -places,
  // rounding half away from zero (round(1) of -2.25 is -2.3; negative
  // places round to tens, hundreds, ...). Null when the result would need
  // more than 52 digits or its exponent lies outside the format.
  ZnbReal round(int places) const;
  // value - divisor * n, n the integer nearest value / divisor (ties to
  // even): 5 modulo 3 is -1, 7 modulo 3 is 1. Null on division by zero, a
  // quotient of more than 52 digits, or a null operand.
  ZnbReal modulo(const ZnbReal& divisor) const;
  // Square root, correctly rounded to 52 digits; the result's flag is set
  // when it had to round. Null value or negative value: *error true and a
  // null result. `error` may be null.
  ZnbReal sqrt(bool* error) const;

  // ---- Conversions out (`error` may be null) ----
  // Rounded toward minus infinity (-2.5 gives -3). Null, infinite or out of
  // range: error and 0.
  int64_t asInt64(bool* error) const;
  // The same for unsigned 64-bit: a value that rounds below 0 fails (-0.5
  // rounds to -1).
  uint64_t asSize(bool* error) const;
  // The nearest double. Null: error and 0.0.
  double asDouble(bool* error) const;
  // Normalises this value in place (12.50 becomes 12.5, 1.2E+3 becomes 1200)
  // unless null, then writes the 24 raw bytes; assign(words, false) reads
  // them back.
  void asFD(uint64_t (*words)[3]);
  // The 24 raw bytes of the value as stored (not normalised, unlike asFD);
  // valid while this object lives and is not changed.
  const uint64_t* rawWords() const { return value_; }
  // Fills `out` with the value at `scale` digits after the point (rounded
  // half-even), at most `precision` digits in all. A negative precision
  // means 38 and a negative scale 10; precision above 38 is capped at 38 for
  // the check. Errors (leaving precision 0, scale 0, sign 1, val 0): a null
  // or infinite value, scale above precision or above 127, too many digits
  // before the point, a rounding that carries beyond the precision, or a
  // non-zero value that rounds to zero at this scale. Zero gives the cleared
  // record without error. `error` may be null.
  void asSQLNumeric(ZN_SQL_NUMERIC_STRUCT* out, bool* error, int precision, int scale) const;
  // The value in plain notation ("-123.45", "0.5", "100") or, when that
  // does not fit, exponential notation ("1.5E+60", "1E-60"), never longer
  // than min(maxChars, 61) characters. Nothing is rounded: fraction digits
  // beyond the width are dropped (123.456 in 5 characters is "123.4"),
  // trailing zeros of what remains removed with one digit kept after the
  // point. A null string for maxChars below 1, a null or infinite value,
  // or a value whose integer digits (or, in exponential notation, all its
  // digits) do not fit.
  ZnbString asString(int maxChars) const;
  // asString(61).
  ZnbString asString() const;

 private:
  ZnbReal binary(int op, const ZnbReal& other, bool* error);
  ZnbReal assignResult(int op, const ZnbReal& other);

  int32_t flag_ = 0;
  alignas(8) uint64_t value_[3];
};

// a.compare(b) < 0.
ZNB_CORE_API bool operator<(const ZnbReal& a, const ZnbReal& b);

#endif  // ZNB_REAL_H_
