/*
 * Tests ZnbReal, a decimal number with a null state and a truncated flag, as it reads and writes
 * text, doubles, integers, three raw 64-bit words and ZN_SQL_NUMERIC_STRUCT records. The helpers
 * real() and text() turn text into a value and back, with "<null>" standing for a null string.
 * record() and magnitudeOf() pack and unpack a 128-bit magnitude in a record's sixteen val bytes.
 * The tests pin a 52-digit coefficient, half-even rounding of extra digits, the truncated flag as
 * set by the last operation, and results that stay the same under a locale whose decimal point is
 * a comma.
 */
#include "znb/real.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "znb/datavar.h"
#include "znb/format.h"
#include "znb/string.h"

namespace {

// A text that does not parse leaves r null, as the AssignText rows show.
ZnbReal real(const char* text) {
  ZnbReal r;
  r.assign(text);
  return r;
}

// The text of a value at the default width; "<null>" for a null string.
std::string text(const ZnbReal& r, int maxChars = 61) {
  // 61 is also the most any width yields: AsStringNeverExceedsWidthNorChangesValue caps its length
  // checks at 61.
  ZnbString s = r.asString(maxChars);
  if (s.isNull()) return "<null>";
  return std::string(s.asCstr(), s.cStrSize() - 1);
}

// 10^18 and 10^19 as 128-bit constants, so products such as kTen19 * kTen18 = 10^37 and kTen19 *
// kTen19 - 1 = 10^38 - 1 can be written without 64-bit overflow.
constexpr unsigned __int128 kTen18 = 1000000000000000000ULL;
constexpr unsigned __int128 kTen19 = 10000000000000000000ULL;

ZN_SQL_NUMERIC_STRUCT record(unsigned char precision, signed char scale, unsigned char sign,
                             unsigned __int128 magnitude) {
  ZN_SQL_NUMERIC_STRUCT n;
  n.precision = precision;
  n.scale = scale;
  n.sign = sign;
  // Least significant byte first: 12345 = 0x3039 gives val[0] = 0x39, val[1] = 0x30 and zeros
  // above.
  for (int i = 0; i < 16; ++i) n.val[i] = static_cast<unsigned char>(magnitude >> (8 * i));
  return n;
}

unsigned __int128 magnitudeOf(const ZN_SQL_NUMERIC_STRUCT& n) {
  unsigned __int128 m = 0;
  // Reads from val[15] down to val[0], the inverse of record().
  for (int i = 15; i >= 0; --i) m = (m << 8) | n.val[i];
  return m;
}

TEST(ZnbRealTest, LayoutAndNullState) {
  // Three one-byte fields and sixteen val bytes with no padding make 19.
  EXPECT_EQ(sizeof(ZN_SQL_NUMERIC_STRUCT), 19u);
  ZnbReal a;
  EXPECT_TRUE(a.isNull());
  EXPECT_FALSE(a.truncated());
  ZnbReal b;
  // Two null values compare as 1 and are unequal, so a null value never equals another null value.
  EXPECT_EQ(a.compare(b), 1);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  EXPECT_EQ(text(a), "<null>");

  ZnbReal c(int64_t{7});
  EXPECT_FALSE(c.isNull());
  c.setNull();
  EXPECT_TRUE(c.isNull());
  // A NaN double gives a null value, not a number.
  EXPECT_TRUE(ZnbReal(std::numeric_limits<double>::quiet_NaN()).isNull());

  // A null operand makes every result null.
  ZnbReal one(int64_t{1});
  // Preset to true so that the call clearing it can be seen; each conversion out of a null below
  // sets it again and returns 0.
  bool error = true;
  EXPECT_TRUE(one.add(a, &error).isNull());
  EXPECT_FALSE(error);
  EXPECT_TRUE(a.negative().isNull());
  EXPECT_TRUE(a.absolute().isNull());
  EXPECT_TRUE(a.ceiling().isNull());
  EXPECT_TRUE(a.floor().isNull());
  EXPECT_TRUE(a.round(2).isNull());
  EXPECT_TRUE(a.round(0).isNull());
  EXPECT_TRUE(one.modulo(a).isNull());
  EXPECT_EQ(a.asInt64(&error), 0);
  EXPECT_TRUE(error);
  EXPECT_EQ(a.asSize(&error), 0u);
  EXPECT_TRUE(error);
  EXPECT_EQ(a.asDouble(&error), 0.0);
  EXPECT_TRUE(error);
}

TEST(ZnbRealTest, FromDoubleAndInteger) {
  EXPECT_EQ(text(ZnbReal(0.5)), "0.5");
  EXPECT_EQ(text(ZnbReal(0.1)), "0.1");
  EXPECT_EQ(text(ZnbReal(-1234.5)), "-1234.5");
  EXPECT_EQ(text(ZnbReal(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  ZnbReal r;
  r = 2.25;
  EXPECT_EQ(text(r), "2.25");
  EXPECT_TRUE(r == 2.25);
  EXPECT_TRUE(r > 2.0 && r >= 2.25 && r <= 2.25 && r < 3.0 && r != 2.0);
}

TEST(ZnbRealTest, AssignText) {
  struct Case {
    const char* text;
    const char* expected;  // "<null>" for a null value
    bool flag;
  } cases[] = {
      {" 12.50", "12.5", false},
      {"12.50 ", "<null>", false},
      {"\t\n 7", "7", false},
      {"\xE2\x80\x83-3.5", "-3.5", false},  // EM SPACE is white space too
      {"", "<null>", false},
      {"   ", "<null>", false},
      {"1 2", "<null>", false},
      {"1.2.3", "<null>", false},
      {"..1", "<null>", false},
      {"+", "<null>", false},
      {"1e", "<null>", false},
      {"abc", "<null>", false},
      {"NaN", "<null>", false},
      {"sNaN", "<null>", false},
      {"-0.000", "0", false},
      {"1.2E+3", "1200", false},
      {"1E+999999", "<null>", true},  // beyond the format's range
      {"1E+99999999999999999999", "<null>", true},
      {"1E-999999", "0", true},  // underflows to zero
      {"123456789012345678901234567890123456789012345678901234567890",
       "1.234567890123456789012345678901234567890123456789012E+59", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Trailing white space fails while leading white space is skipped; the flag is set only where
    // the exponent leaves the range or digits beyond 52 are dropped.
    ZnbReal r(int64_t{5});
    r.assign(c.text);
    EXPECT_EQ(text(r), c.expected);
    EXPECT_EQ(r.isNull(), std::string(c.expected) == "<null>");
    EXPECT_EQ(r.truncated(), c.flag);
  }
  ZnbReal r(int64_t{5});
  // A null pointer yields null, like an empty text.
  r.assign(static_cast<const char*>(nullptr));
  EXPECT_TRUE(r.isNull());
}

TEST(ZnbRealTest, AssignHugeTexts) {
  // 10,000 digits: rounded to 52 with the flag, the magnitude kept.
  std::string digits = "1" + std::string(9999, '2');
  // 10,000 digits keep their magnitude, E+9999, while the coefficient rounds to 52 digits, so the
  // flag is set.
  ZnbReal r = real(digits.c_str());
  EXPECT_TRUE(r.truncated());
  EXPECT_EQ(text(r), "1." + std::string(51, '2') + "E+9999");
  // Trailing zeros beyond 52 digits lose nothing: no flag.
  ZnbReal zeros = real(("0." + std::string(51, '0') + "15" + std::string(5000, '0')).c_str());
  EXPECT_FALSE(zeros.truncated());
  EXPECT_EQ(text(zeros), "0." + std::string(51, '0') + "15");
  // Half-even rounding of a 53rd digit that is a tie.
  ZnbReal t = real(("1" + std::string(51, '0') + "5").c_str());
  EXPECT_TRUE(t.truncated());
  EXPECT_EQ(text(t), "1E+52");
  // Here the 52nd digit is 1, which is odd, so the tie rounds it up to 2.
  ZnbReal up = real(("1" + std::string(50, '0') + "15").c_str());
  EXPECT_TRUE(up.truncated());
  EXPECT_EQ(text(up), "1." + std::string(50, '0') + "2E+52");
  // A long run of leading zeros is no rounding.
  ZnbReal z = real((std::string(10000, '0') + "42").c_str());
  EXPECT_FALSE(z.truncated());
  EXPECT_EQ(text(z), "42");
  // Junk after many digits is still junk.
  EXPECT_TRUE(real((std::string(10000, '9') + "x").c_str()).isNull());
}

TEST(ZnbRealTest, ArithmeticStatus) {
  ZnbReal one(int64_t{1});
  ZnbReal three(int64_t{3});
  ZnbReal zero(int64_t{0});
  bool error = true;

  // The flag lands on the receiver: one is marked truncated by the inexact division, while the
  // result third is not.
  ZnbReal third = one.divide(three, &error);
  EXPECT_FALSE(error);
  EXPECT_TRUE(one.truncated());
  EXPECT_FALSE(third.truncated());
  EXPECT_EQ(text(third), "0." + std::string(52, '3'));

  // Division by zero sets error and gives a non-null result, and clears one's flag from the line
  // above.
  ZnbReal inf = one.divide(zero, &error);
  EXPECT_TRUE(error);
  EXPECT_FALSE(one.truncated());
  EXPECT_FALSE(inf.isNull());

  // 0 / 0 sets error and gives null, unlike x / 0.
  ZnbReal undefined = zero.divide(zero, &error);
  EXPECT_TRUE(error);
  EXPECT_TRUE(undefined.isNull());

  ZnbReal a = real("1.25");
  EXPECT_EQ(text(a.add(real("2.5"), &error)), "3.75");
  EXPECT_FALSE(error);
  EXPECT_EQ(text(a.subtract(real("2.5"), &error)), "-1.25");
  EXPECT_EQ(text(a.multiply(real("-4"), &error)), "-5");
  EXPECT_FALSE(a.truncated());
  EXPECT_EQ(text(a.add(real("1"), nullptr)), "2.25");

  // A result that loses only zeros is exact: neither flag nor error.
  ZnbReal nines = real(std::string(52, '9').c_str());
  // 52 nines plus 1 is 10^52: a 53-digit value whose only dropped digit is a zero, so nothing is
  // lost.
  ZnbReal sum = nines.add(one, &error);
  EXPECT_FALSE(error);
  EXPECT_FALSE(nines.truncated());
  EXPECT_EQ(text(sum, 61), "1E+52");

  // Overflow rounds to infinity: the flag, not the error.
  ZnbReal big = real("9E+98304");
  // The square of 9E+98304 overflows: the flag is set on big, error stays false, and the result is
  // a non-null value that asString cannot write.
  ZnbReal over = big.multiply(big, &error);
  EXPECT_FALSE(error);
  EXPECT_TRUE(big.truncated());
  EXPECT_EQ(text(over), "<null>");
  EXPECT_FALSE(over.isNull());
  // A later exact operation clears the flag.
  big.add(zero, &error);
  EXPECT_FALSE(big.truncated());

  // An exact subnormal result is no failure.
  ZnbReal tiny = real("1E-98354");
  // 1E-98354 is a subnormal value, and doubling it is exact.
  ZnbReal twice = tiny.add(tiny, &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(text(twice), "2E-98354");
}

TEST(ZnbRealTest, Operators) {
  ZnbReal one(int64_t{1});
  // The binary operator marks its left operand, one, as truncated.
  ZnbReal q = one / 3.0;
  EXPECT_TRUE(one.truncated());
  EXPECT_EQ(text(q).size(), 54u);  // "0." and 52 digits
  ZnbReal r(int64_t{10});
  EXPECT_EQ(text(r * ZnbReal(2.5)), "25");
  EXPECT_EQ(text(r - 0.5), "9.5");
  EXPECT_EQ(text(r + ZnbReal(int64_t{-11})), "-1");
  EXPECT_EQ(text(r / ZnbReal(int64_t{4})), "2.5");
  EXPECT_FALSE(r.truncated());

  ZnbReal c(int64_t{1});
  // The compound forms leave c's flag at 0 even when the result was rounded.
  ZnbReal copy = (c /= 3.0);
  EXPECT_FALSE(c.truncated());  // compound forms leave the flag 0
  EXPECT_EQ(text(c), text(copy));
  // c holds 0. followed by 52 threes, so times three it is 0. followed by 52 nines.
  c *= 3.0;
  EXPECT_EQ(text(c), "0." + std::string(52, '9'));
  c += ZnbReal(1e-52);
  EXPECT_EQ(text(c), "1");
  c -= 0.25;
  EXPECT_EQ(text(c), "0.75");
  c *= ZnbReal(int64_t{4});
  // 0.75 * 4 = 3, / 3 = 1, + 1 = 2, - 1 = 1: each step is exact.
  c /= ZnbReal(int64_t{3});
  c += 1.0;
  c -= ZnbReal(int64_t{1});
  EXPECT_TRUE(c == 1.0);

  EXPECT_TRUE(real("12.5") == real("12.50"));
  EXPECT_TRUE(real("-1") < real("0"));
  // 0 and -0 are equal, so neither is less than the other.
  EXPECT_FALSE(real("0") < real("-0"));
  EXPECT_TRUE(real("2") > real("1.99") && real("2") >= real("2") && real("2") <= real("2"));
  EXPECT_EQ(real("1").compare(real("2")), -1);
  EXPECT_EQ(real("2").compare(real("1")), 1);
  // A non-null value compares as 1 against null, as two null values do.
  EXPECT_EQ(real("1").compare(ZnbReal()), 1);
}

TEST(ZnbRealTest, IntegralRoundingAndRemainders) {
  struct Case {
    const char* value;
    const char* ceiling;
    // Rows show the rule: ceiling(-2.5) is -2, floor(2.5) is 2, and asInt64(-0.5) is -1.
    const char* floor;  // toward zero
    int64_t asInt;      // toward minus infinity
  } cases[] = {
      {"-2.5", "-2", "-2", -3}, {"2.5", "3", "2", 2},     {"-0.5", "0", "0", -1},
      {"7", "7", "7", 7},       {"1.2E+3", "1200", "1200", 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ZnbReal v = real(c.value);
    EXPECT_EQ(text(v.ceiling()), c.ceiling);
    EXPECT_EQ(text(v.floor()), c.floor);
    bool error = true;
    EXPECT_EQ(v.asInt64(&error), c.asInt);
    EXPECT_FALSE(error);
  }
  struct RoundCase {
    const char* value;
    int places;
    const char* expected;
  } rounds[] = {
      {"2.25", 1, "2.3"},       {"-2.25", 1, "-2.3"},      {"2.5", 0, "2.5"},
      {"1234.5", -2, "1.2E+3"}, {"1250", -2, "1.3E+3"},    {"0.0001", 2, "0"},
      {"1", 60, "<null>"},      {"1", 99999, "<null>"},    {"1", -99999, "<null>"},
      {"1", std::numeric_limits<int>::min(), "<null>"},
  };
  for (const RoundCase& c : rounds) {
    SCOPED_TRACE(std::string(c.value) + " round " + std::to_string(c.places));
    ZnbReal r = real(c.value).round(c.places);
    // Compare numerically: the rounded value keeps its exponent.
    if (std::string(c.expected) == "<null>") {
      EXPECT_TRUE(r.isNull());
    } else {
      EXPECT_TRUE(r == real(c.expected)) << text(r);
    }
  }
  struct ModCase {
    const char* a;
    const char* b;
    const char* expected;
  } mods[] = {
      {"5", "3", "-1"}, {"7", "3", "1"},   {"-5", "3", "1"},      {"10", "4", "2"},
      {"5", "0", "<null>"}, {"1E+60", "3", "<null>"},  // quotient wider than 52 digits
  };
  for (const ModCase& c : mods) {
    SCOPED_TRACE(std::string(c.a) + " mod " + c.b);
    EXPECT_EQ(text(real(c.a).modulo(real(c.b))), c.expected);
  }
  EXPECT_EQ(text(real("-2.5").negative()), "2.5");
  EXPECT_EQ(text(real("-2.5").absolute()), "2.5");
  // The negative of zero writes as "0", with no sign.
  EXPECT_EQ(text(real("0").negative()), "0");
}

TEST(ZnbRealTest, SquareRoot) {
  bool error = false;
  ZnbReal r = real("-4").sqrt(&error);
  EXPECT_TRUE(error);
  EXPECT_TRUE(r.isNull());
  r = ZnbReal().sqrt(&error);
  EXPECT_TRUE(error);
  EXPECT_TRUE(r.isNull());
  r = real("2").sqrt(&error);
  EXPECT_FALSE(error);
  // Here the flag is read on the result r, which holds the rounded root of 2.
  EXPECT_TRUE(r.truncated());
  EXPECT_EQ(text(r), "1.414213562373095048801688724209698078569671875376948");
  r = real("6.25").sqrt(&error);
  EXPECT_FALSE(error);
  EXPECT_FALSE(r.truncated());
  EXPECT_EQ(text(r), "2.5");
  // The root of -0 is not null, and a null error pointer is accepted.
  r = real("-0").sqrt(nullptr);
  EXPECT_FALSE(r.isNull());
}

TEST(ZnbRealTest, ConversionsOut) {
  bool error = false;
  EXPECT_EQ(real("9223372036854775807").asInt64(&error), std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(error);
  EXPECT_EQ(real("9223372036854775808").asInt64(&error), 0);
  EXPECT_TRUE(error);
  // asInt64 rounds toward minus infinity, so -9223372036854775808.5 becomes one below INT64_MIN
  // and fails.
  EXPECT_EQ(real("-9223372036854775808.5").asInt64(&error), 0);  // floors below the range
  EXPECT_TRUE(error);
  // asSize also rounds down, so .9 drops and the value is exactly UINT64_MAX.
  EXPECT_EQ(real("18446744073709551615.9").asSize(&error), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(error);
  EXPECT_EQ(real("-1").asSize(&error), 0u);
  EXPECT_TRUE(error);
  // -0.5 rounds down to -1, below the range of asSize.
  EXPECT_EQ(real("-0.5").asSize(&error), 0u);
  EXPECT_TRUE(error);
  EXPECT_EQ(real("1E+999").asSize(&error), 0u);
  EXPECT_TRUE(error);
  EXPECT_EQ(real("0.1").asDouble(&error), 0.1);
  EXPECT_FALSE(error);
  ZnbReal inf = real("Infinity");
  // "Infinity" parses to a value that asDouble returns as infinity, while asInt64 fails on it.
  EXPECT_TRUE(std::isinf(inf.asDouble(&error)));
  EXPECT_EQ(inf.asInt64(&error), 0);
  EXPECT_TRUE(error);
}

TEST(ZnbRealTest, RawWordsRoundTrip) {
  const char* values[] = {"12.50", "1.2E+3", "-0.000123", "0", "1E+60",
                          "-123456789012345678901234567890123456789012345678.9012", "1E-98354"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    ZnbReal r = real(v);
    std::string before = text(r);
    uint64_t words[3];
    // asFD normalises r in place as it writes the three words.
    r.asFD(&words);
    EXPECT_EQ(text(r), before);  // normalising keeps the value
    ZnbReal back;
    back.assign(&words, false);
    EXPECT_TRUE(back == r);
    // The same bytes written by a machine of the other byte order.
    uint64_t swapped[3];
    // Each word's bytes are swapped while the word order stays; assign with true reads them back
    // in that layout.
    for (int i = 0; i < 3; ++i) swapped[i] = __builtin_bswap64(words[i]);
    ZnbReal other;
    other.assign(&swapped, true);
    EXPECT_TRUE(other == r);
  }
  // Normalisation: a redundant exponent becomes the plain form both ways.
  uint64_t a[3];
  uint64_t b[3];
  ZnbReal x = real("1200");
  ZnbReal y = real("1.2E+3");
  x.asFD(&a);
  y.asFD(&b);
  // 1200 and 1.2E+3 give the same normalised words, byte for byte.
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);

  ZnbReal null;
  uint64_t n[3];
  null.asFD(&n);
  ZnbReal fromNull(int64_t{1});
  // The words written for a null value read back as null, replacing the 1.
  fromNull.assign(&n, false);
  EXPECT_TRUE(fromNull.isNull());
}

TEST(ZnbRealTest, RawWordsThatAreNoValue) {
  // All coefficient bits set is wider than 52 digits; all bits set is a code
  // beyond the special values. Neither may pass as a number.
  uint64_t wide[3] = {~0ULL, ~0ULL, (1ULL << 45) - 1};
  uint64_t ones[3] = {~0ULL, ~0ULL, ~0ULL};
  // Both word sets must read as null and must make asSQLNumeric fail.
  for (auto* words : {&wide, &ones}) {
    ZnbReal r(int64_t{1});
    r.assign(words, false);
    EXPECT_TRUE(r.isNull());
    EXPECT_EQ(text(r), "<null>");
    ZN_SQL_NUMERIC_STRUCT n;
    bool error = false;
    r.asSQLNumeric(&n, &error, 38, 0);
    EXPECT_TRUE(error);
  }
  ZnbReal r(int64_t{1});
  // A null pointer to the words gives null.
  r.assign(static_cast<const uint64_t(*)[3]>(nullptr), false);
  EXPECT_TRUE(r.isNull());
}

TEST(ZnbRealTest, SqlNumericOut) {
  struct Case {
    const char* value;
    int precision;
    int scale;
    bool error;
    unsigned char outPrecision;
    signed char outScale;
    unsigned char sign;
    unsigned __int128 magnitude;
  } cases[] = {
      {"123.45", 10, 2, false, 10, 2, 1, 12345},
      {"123.45", 10, 1, false, 10, 1, 1, 1234},  // half-even
      {"123.55", 10, 1, false, 10, 1, 1, 1236},
      {"-123.45", 10, 2, false, 10, 2, 0, 12345},
      {"123.45", 3, 2, true, 0, 0, 1, 0},     // too many digits before the point
      {"123.45", 5, 2, false, 5, 2, 1, 12345},
      {"999.995", 5, 2, true, 0, 0, 1, 0},    // rounding carries to a sixth digit
      {"123.45", 2, 3, true, 0, 0, 1, 0},     // scale above precision
      {"0", 10, 2, false, 0, 0, 1, 0},        // zero: the cleared record
      {"0.001", 10, 2, true, 0, 0, 1, 0},     // rounds away entirely
      {"12", 10, 0, false, 10, 0, 1, 12},
      {"1.2E+3", 10, 0, false, 10, 0, 1, 1200},
      {"12.5", -1, -1, false, 38, 10, 1, 125000000000},
      {"1E+28", -1, -1, true, 0, 0, 1, 0},    // 29 + 10 digits > 38
      {"1E+27", -1, -1, false, 38, 10, 1, kTen19 * kTen18},
      {"1E+28", 38, 9, false, 38, 9, 1, kTen19 * kTen18},
      {"340282366920938463463374607431768211455", 38, 0, true, 0, 0, 1, 0},  // 39 digits
      {"99999999999999999999999999999999999999", 60, 0, false, 60, 0, 1, kTen19 * kTen19 - 1},
      {"1.5", 300, 1, false, 38, 1, 1, 15},    // precision wider than the byte
      {"1.5", 200, 150, true, 0, 0, 1, 0},     // scale wider than the signed byte
      {"Infinity", 38, 0, true, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " p" + std::to_string(c.precision) + " s" +
                 std::to_string(c.scale));
    ZN_SQL_NUMERIC_STRUCT n;
    // Filled with 0xAB so each expected field must really be written, also on failure, where the
    // record ends as precision 0, scale 0, sign 1 and magnitude 0.
    std::memset(&n, 0xAB, sizeof n);
    // Preset to the opposite of the expected outcome, so the call must set it.
    bool error = !c.error;
    real(c.value).asSQLNumeric(&n, &error, c.precision, c.scale);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(n.precision, c.outPrecision);
    EXPECT_EQ(n.scale, c.outScale);
    EXPECT_EQ(n.sign, c.sign);
    EXPECT_TRUE(magnitudeOf(n) == c.magnitude);
  }
  ZN_SQL_NUMERIC_STRUCT n;
  bool error = false;
  ZnbReal().asSQLNumeric(&n, &error, 10, 2);
  EXPECT_TRUE(error);
  // A null value fails and leaves the cleared record, with sign 1.
  EXPECT_EQ(n.sign, 1);
  EXPECT_TRUE(magnitudeOf(n) == 0);
}

TEST(ZnbRealTest, SqlNumericRoundTrip) {
  const struct {
    const char* value;
    int precision;
    int scale;
  } cases[] = {
      {"123.45", 10, 2},  {"-0.5", 5, 3},   {"99999999999999999999999999999999999999", 38, 0},
      {"-4294967296", 20, 0}, {"18446744073709551616.125", 30, 3}, {"1E-20", 38, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ZN_SQL_NUMERIC_STRUCT n;
    bool error = true;
    ZnbReal original = real(c.value);
    original.asSQLNumeric(&n, &error, c.precision, c.scale);
    ASSERT_FALSE(error);
    // back starts at 9, so assign must replace it.
    ZnbReal back(int64_t{9});
    back.assign(&n);
    EXPECT_TRUE(back == original) << text(back);
    EXPECT_FALSE(back.truncated());
  }
  // Records from outside: the precision is not read; a negative scale
  // multiplies; sign 0 negates.
  ZN_SQL_NUMERIC_STRUCT n = record(0, -3, 0, 42);
  ZnbReal r;
  r.assign(&n);
  EXPECT_EQ(text(r), "-42000");
  // All 128 bits set is 2^128 - 1, 39 digits, which reads back exactly.
  n = record(38, 0, 1, ~static_cast<unsigned __int128>(0));
  r.assign(&n);
  EXPECT_EQ(text(r), "340282366920938463463374607431768211455");
  // A zero magnitude equals 0 whatever the scale.
  n = record(38, 5, 1, 0);
  r.assign(&n);
  EXPECT_TRUE(r == 0.0);
  r.assign(static_cast<const ZN_SQL_NUMERIC_STRUCT*>(nullptr));
  EXPECT_TRUE(r.isNull());
}

TEST(ZnbRealTest, AsStringNotations) {
  // The width counts the sign, the point and the exponent. 1.2345E-10 shows how the form is
  // chosen: width 12 gives the plain "0.0000000001", 11 gives all of "1.2345E-10", 8 drops to
  // "1.23E-10", 5 gives "1E-10" and 4 is null. Integer digits that do not fit give null, while
  // fraction digits that do not fit are only dropped.
  struct Case {
    const char* value;
    int maxChars;
    const char* expected;
  } cases[] = {
      // Plain notation.
      {"0.5", 61, "0.5"},
      {"1E+2", 61, "100"},
      {"-123.45", 61, "-123.45"},
      {"-0", 61, "0"},
      {"0E+50", 1, "0"},
      {"1E+51", 61, "1000000000000000000000000000000000000000000000000000"},
      // Beyond 52 integer digits or the width: exponential.
      {"1E+60", 61, "1E+60"},
      {"1.5E+60", 61, "1.5E+60"},
      {"-1.5E+60", 61, "-1.5E+60"},
      {"1E+52", 61, "1E+52"},
      {"1E+98304", 61, "1E+98304"},  // clamped: the coefficient keeps its zeros
      {"-1.2E+98304", 11, "-1.2E+98304"},
      {"1.25E+9999", 61, "1.25E+9999"},
      {"123456", 5, "<null>"},  // integer digits cannot be dropped
      // Pure fractions: plain while the leading zeros fit.
      {"1E-59", 61, "0.00000000000000000000000000000000000000000000000000000000001"},
      {"1E-60", 61, "1E-60"},
      {"-1E-58", 61, "-0.0000000000000000000000000000000000000000000000000000000001"},
      {"-1E-59", 61, "-1E-59"},
      {"1E-98354", 61, "1E-98354"},
      // Fraction digits that do not fit are dropped, never rounded.
      {"123.456", 5, "123.4"},
      {"123.456", 4, "123"},
      {"123.456", 3, "123"},
      {"123.456", 2, "<null>"},
      {"-123.456", 3, "<null>"},
      {"-123.456", 6, "-123.4"},
      {"1.0001", 4, "1.0"},
      {"1.0001", 6, "1.0001"},
      {"0.999", 3, "0.9"},
      {"0.05", 3, "<null>"},
      {"0.05", 4, "0.05"},
      {"0.5", 2, "<null>"},
      {"0.5", 1, "<null>"},
      {"0.5", 3, "0.5"},
      {"0.12345", 4, "0.12"},
      // Exponential within a budget: the sign and the exponent count.
      {"1.5E+60", 7, "1.5E+60"},
      {"1.5E+60", 6, "<null>"},
      {"-1.5E+60", 8, "-1.5E+60"},
      {"-1.5E+60", 7, "<null>"},
      {"1E+60", 5, "1E+60"},
      {"-1E+60", 5, "<null>"},
      {"-1E+60", 6, "-1E+60"},
      {"1.2345E-10", 12, "0.0000000001"},
      {"1.2345E-10", 11, "1.2345E-10"},
      {"1.2345E-10", 8, "1.23E-10"},
      {"1.2345E-10", 7, "1.2E-10"},
      {"1.2345E-10", 6, "1E-10"},
      {"1.2345E-10", 5, "1E-10"},
      {"1.2345E-10", 4, "<null>"},
      {"1.0002E-10", 8, "1.0E-10"},
      {"-1.2345E-10", 6, "-1E-10"},
      {"-1.2345E-10", 5, "<null>"},
      {"1E-9999", 61, "1E-9999"},
      {"1E-9999", 7, "1E-9999"},
      {"1E-9999", 6, "<null>"},
      // Bad widths and values.
      {"1", 0, "<null>"},
      {"1", -5, "<null>"},
      {"Infinity", 61, "<null>"},
      {"-Infinity", 61, "<null>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " in " + std::to_string(c.maxChars));
    EXPECT_EQ(text(real(c.value), c.maxChars), c.expected);
  }
  // asString() without a width writes the same as text() at 61 for this value.
  EXPECT_EQ(text(real("0.5")), std::string(real("0.5").asString().asCstr()));
}

TEST(ZnbRealTest, AsStringNeverExceedsWidthNorChangesValue) {
  // Every width for a spread of values: the text fits, and when it reads
  // back it never exceeds the value in magnitude (digits are only dropped).
  const char* values[] = {
      "-1.234567890123456789012345678901234567890123456789012E+98304",
      "9.999999999999999999999999999999999999999999999999999E-98303",
      "-123456789012345678901234567890.1234567890123456789012",
      "0.000000000000000000000000001234567890123456789012345678901",
      "-7E+20", "3.14159", "-0.0625", "5E+51", "5E+52"};
  for (const char* v : values) {
    ZnbReal value = real(v);
    // Widths up to 70 go past 61, where the length check below caps the limit at 61.
    for (int width = 1; width <= 70; ++width) {
      SCOPED_TRACE(std::string(v) + " in " + std::to_string(width));
      ZnbString s = value.asString(width);
      if (s.isNull()) continue;
      std::string t(s.asCstr());
      EXPECT_LE(t.size(), static_cast<size_t>(width < 61 ? width : 61));
      ZnbReal back = real(t.c_str());
      ASSERT_FALSE(back.isNull()) << t;
      // Digits are only dropped, never rounded up, so the text read back is never larger in
      // magnitude than the value.
      EXPECT_LE(back.absolute().compare(value.absolute()), 0) << t;
      // The text keeps the sign: both compare the same way against zero.
      EXPECT_EQ(back.compare(ZnbReal(int64_t{0})), value.compare(ZnbReal(int64_t{0}))) << t;
    }
    // The full width keeps every digit.
    EXPECT_TRUE(real(text(value).c_str()) == value) << v;
  }
}

}  // namespace

namespace {

// Switches every category to a locale whose decimal point is ',' for the
// scope; `name` stays empty when none is installed.
class CommaLocale {
 public:
  // setlocale returns a buffer that later calls may overwrite, so the current LC_ALL name is
  // copied into a std::string first.
  CommaLocale() : previous_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      // A candidate counts only if it is installed and its decimal point really is ','.
      if (std::setlocale(LC_ALL, candidate) != nullptr && *std::localeconv()->decimal_point == ',') {
        name = candidate;
        return;
      }
    }
    // When no candidate works, the saved locale comes back and name stays empty.
    std::setlocale(LC_ALL, previous_.c_str());
  }
  ~CommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  std::string name;

 private:
  std::string previous_;
};

}  // namespace

// Numbers read and write with '.' whatever LC_NUMERIC says.
TEST(ZnbRealTest, NumbersIgnoreTheLocale) {
  CommaLocale locale;
  if (locale.name.empty()) GTEST_SKIP() << "no locale with a decimal comma is installed";
  struct Case {
    const char* text;
    double value;
  } const cases[] = {
      {"1.5", 1.5}, {"-0.1", -0.1}, {"123456.789", 123456.789}, {"1E+300", 1e300},
      {"2.5E-310", 2.5e-310}, {"1E+999", HUGE_VAL}, {"-1E-999", -0.0},
  };
  for (const Case& c : cases) {
    bool error = true;
    EXPECT_EQ(real(c.text).asDouble(&error), c.value) << c.text;
    EXPECT_FALSE(error) << c.text;
    ZnbDatavar v;
    // A ZnbDatavar given a ZnbReal must convert to the same double.
    v.assign(real(c.text));
    error = true;
    EXPECT_EQ(v.asDouble(&error), c.value) << c.text;
    EXPECT_FALSE(error) << c.text;
  }
  // EXPECT_EQ above cannot tell -0.0 from 0.0, so the sign bit is checked here.
  EXPECT_TRUE(std::signbit(real("-1E-999").asDouble(nullptr)));
  EXPECT_EQ(text(ZnbReal(2.25)), "2.25");
  ZnbString written;
  written.assign(2.25);
  EXPECT_STREQ(written.asCstr(), "2.25");
  // ZnbString and znbStringFormat write, and ZnbString::asDouble reads, with '.' under the same
  // locale.
  EXPECT_STREQ(znbStringFormat("%g|%g", 0.5, -1e-7).asCstr(), "0.5|-1e-07");
  EXPECT_EQ(ZnbString("0.75", false).asDouble(), 0.75);
}
