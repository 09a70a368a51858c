// Conversions, parts and raw-form rules of the decimal library that the
// oracle vectors do not reach: integers, doubles, coefficient digits, byte
// order, exponent setting and the decNumber form.

#include "decsext.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Each test and helper builds a fresh context so that no status bit raised by an earlier call is
// counted. The context holds the format's 52 digits, exponents from -98303 to 98304, half-even
// rounding and clamping.
decContext context() {
  decContext ctx;
  decContextDefault(&ctx, DEC_INIT_DECSEXT);
  return ctx;
}

// Reads text with a throwaway context and drops its status. Cases that must check a conversion's
// status call decSextFromString with their own context.
decSext fromText(const char* text) {
  decContext ctx = context();
  decSext v;
  decSextFromString(&v, text, &ctx);
  return v;
}

// The returned pointer into buf is copied into the std::string before buf leaves scope.
// DECSEXT_String is the buffer size meant for the longest text.
std::string text(const decSext& v) {
  char buf[DECSEXT_String];
  return decSextToString(&v, buf);
}

TEST(DecimalContextTest, DefaultIsTheFormatWithHalfEvenAndNoStatus) {
  decContext ctx;
  decContextDefault(&ctx, DEC_INIT_DECSEXT);
  // These limits set the edge cases used below. With 52 digits and emin -98303, the smallest
  // subnormal exponent is -98303 - 51 = -98354. Under clamping, a full coefficient's exponent can
  // reach at most 98304 - 51 = 98253.
  EXPECT_EQ(ctx.digits, 52);
  EXPECT_EQ(ctx.emax, 98304);
  EXPECT_EQ(ctx.emin, -98303);
  EXPECT_EQ(ctx.round, DEC_ROUND_HALF_EVEN);
  EXPECT_EQ(ctx.status, 0u);
  EXPECT_EQ(ctx.clamp, 1);
  decContextSetRounding(&ctx, DEC_ROUND_HALF_UP);
  EXPECT_EQ(decContextGetRounding(&ctx), DEC_ROUND_HALF_UP);
  // A kind the library does not know, such as 64, is reported only through DEC_Invalid_context in
  // the status.
  decContextDefault(&ctx, 64);
  EXPECT_EQ(ctx.status, static_cast<uint32_t>(DEC_Invalid_context));
}

TEST(DecimalIntegerTest, Int64RoundTripsAtTheLimits) {
  const int64_t cases[] = {0, 1, -1, 1234567890123, std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min()};
  // Each value must print as std::to_string prints it and come back unchanged. FLOOR cannot alter
  // a whole number, so any status means a lost digit or a range error. INT64_MIN is included
  // because it has no positive counterpart.
  for (int64_t v : cases) {
    SCOPED_TRACE(v);
    decSext d;
    decSextFromInt64(&d, v);
    EXPECT_EQ(text(d), std::to_string(v));
    decContext ctx = context();
    EXPECT_EQ(decSextToInt64(&d, &ctx, DEC_ROUND_FLOOR), v);
    EXPECT_EQ(ctx.status, 0u);
  }
  decSext d;
  decSextFromUInt32(&d, 4294967295u);
  EXPECT_EQ(text(d), "4294967295");
}

TEST(DecimalIntegerTest, ToIntegerRoundsWithTheGivenModeAndRejectsOutOfRange) {
  struct Case {
    const char* value;
    rounding round;
    int64_t want;
    bool invalid;
  };
  // Each mode is traced at the edges. 9223372036854775807.4 floors to INT64_MAX, but .5 under
  // CEILING would need 2^63 and fails. -9223372036854775808.5 rises to INT64_MIN under CEILING but
  // would need -2^63 - 1 under FLOOR. The smallest subnormal, 1E-98354, still ceils to 1.
  // Out-of-range, infinite and NaN inputs return 0.
  const Case cases[] = {
      {"-2.5", DEC_ROUND_FLOOR, -3, false},
      {"-2.5", DEC_ROUND_CEILING, -2, false},
      {"2.5", DEC_ROUND_HALF_EVEN, 2, false},
      {"2.5", DEC_ROUND_HALF_UP, 3, false},
      {"-0.0001", DEC_ROUND_FLOOR, -1, false},
      {"1E-98354", DEC_ROUND_CEILING, 1, false},
      {"12E+3", DEC_ROUND_FLOOR, 12000, false},
      {"9223372036854775807.4", DEC_ROUND_FLOOR, INT64_MAX, false},
      {"9223372036854775807.5", DEC_ROUND_CEILING, 0, true},
      {"-9223372036854775808.5", DEC_ROUND_CEILING, INT64_MIN, false},
      {"-9223372036854775808.5", DEC_ROUND_FLOOR, 0, true},
      {"1E+30", DEC_ROUND_FLOOR, 0, true},
      {"Infinity", DEC_ROUND_FLOOR, 0, true},
      {"NaN", DEC_ROUND_FLOOR, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    decSext d = fromText(c.value);
    decContext ctx = context();
    EXPECT_EQ(decSextToInt64(&d, &ctx, c.round), c.want);
    // Only the invalid-operation bit is expected. A rounding that drops a fraction, such as 2.5 to
    // 2, sets no status in this conversion.
    EXPECT_EQ(ctx.status, c.invalid ? static_cast<uint32_t>(DEC_Invalid_operation) : 0u);
  }
}

TEST(DecimalIntegerTest, UnsignedConversionsRejectNegativesButNotNegativeZero) {
  struct Case {
    const char* value;
    uint64_t want64;
    bool invalid64;
    uint32_t want32;
    bool invalid32;
  };
  // -0 converts because its value is not below zero. A negative value is judged after rounding, so
  // -0.4 under FLOOR becomes -1 and fails. 4294967295.9 floors to the 32-bit maximum and fits both
  // widths, while 4294967296 fits only 64 bits.
  const Case cases[] = {
      {"-0", 0, false, 0, false},
      {"-0.4", 0, true, 0, true},  // floor gives -1
      {"18446744073709551615", UINT64_MAX, false, 0, true},
      {"18446744073709551616", 0, true, 0, true},
      {"4294967295.9", 4294967295u, false, 4294967295u, false},
      {"4294967296", 4294967296u, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    decSext d = fromText(c.value);
    decContext ctx = context();
    EXPECT_EQ(decSextToUInt64(&d, &ctx, DEC_ROUND_FLOOR), c.want64);
    EXPECT_EQ(ctx.status != 0, c.invalid64);
    // The context is rebuilt so the 32-bit conversion's status is not mixed with the 64-bit one's.
    ctx = context();
    EXPECT_EQ(decSextToUInt32(&d, &ctx, DEC_ROUND_FLOOR), c.want32);
    EXPECT_EQ(ctx.status != 0, c.invalid32);
  }
}

TEST(DecimalDoubleTest, FromDoubleTakesTheShortestText) {
  struct Case {
    double value;
    const char* want;
  };
  // Each expected text is the shortest one that reads back as the same double, so 0.1 rather than
  // its full binary expansion. The sign of -0.0 survives, and infinities and NaN convert with no
  // status.
  const Case cases[] = {
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1e300, "1E+300"},
      {5e-324, "5E-324"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    decContext ctx = context();
    decSext d;
    decSextFromDouble(&d, c.value, &ctx);
    EXPECT_EQ(text(d), c.want);
    EXPECT_EQ(ctx.status, 0u);
  }
}

// The direct reading of a double's digits must store the very bytes (the
// coefficient with its trailing zeros, the exponent, the sign) and statuses
// that reading its shortest text does.
TEST(DecimalDoubleTest, FromDoubleStoresWhatReadingItsShortestTextStores) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0, -0.0, 0.1, -0.25, 1.0, 100.0, 1e6, 1e21, 1e22, 1e23,
                                123456789012345680000.0, 1.2345678901234567e-7, 12345.6789, -9007199254740993.0,
                                std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(), 2.2250738585072009e-308, 1e-300,
                                0.30000000000000004, inf, -inf};
  // Values with few digits, which are read without writing text: whole
  // numbers (with trailing zeros, either side of the fixed and scientific
  // forms' lengths), binary fractions, and ones too long to be short.
  for (int i = 1; i <= 3000; ++i) {
    // Each i adds quarters, 1024ths, values ending in .5, multiples of 1e5 with trailing zeros,
    // thousandths, tenths and reciprocals, each with both signs.
    for (double v : {i / 4.0, i / 1024.0, i * 1000.0 + 0.5, i * 1e5, i / 1e3, i * 0.1, 1.0 / i}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  // Covers the powers of ten from 1 to 1e21, small multiples of them, p + 0.5 and p / 1024. Once p
  // passes 2^53, p + 0.5 can no longer keep its .5.
  for (double p = 1; p < 1e22; p *= 10) {
    for (double v : {p, 3 * p, 12 * p, 123 * p, 1234567 * p, p + 0.5, p / 1024}) values.push_back(v);
  }
  for (double v : {9007199254740991.0, 9007199254740992.0, 4503599627370495.5, 1125899906842623.75,
                   0.0009765625, 1e-3, 8.5e15, 999999.999, 1048575.9990234375}) {
    values.push_back(v);
  }
  // Doubles spread over every binary exponent, with random-looking mantissas.
  uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 4000; ++i) {
    // The fixed seed and step give the same 4000 bit patterns on every run, so any failure
    // repeats.
    bits = bits * 6364136223846793005u + 1442695040888963407u;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN bit patterns are skipped; only numbers and infinities are compared.
    if (!std::isnan(d)) values.push_back(d);
  }
  for (double value : values) {
    char buf[64];
    // With no format argument, std::to_chars writes the shortest text that reads back as the same
    // double. One byte is held back for the terminator written next. Infinities come out as inf
    // and -inf, which the reader accepts.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 1, value);
    *r.ptr = '\0';
    SCOPED_TRACE(buf);
    decContext viaTextCtx = context();
    decSext viaText;
    decSextFromString(&viaText, buf, &viaTextCtx);
    decContext directCtx = context();
    decSext direct;
    decSextFromDouble(&direct, value, &directCtx);
    // Bytes are compared rather than texts, so the same value with another count of trailing zeros
    // or another exponent also fails.
    EXPECT_EQ(std::memcmp(direct.bytes, viaText.bytes, sizeof direct.bytes), 0) << text(direct);
    EXPECT_EQ(directCtx.status, viaTextCtx.status);
  }
}

TEST(DecimalDoubleTest, ToDoubleIsCorrectlyRounded) {
  struct Case {
    const char* value;
    double want;
  };
  // The midpoint between 1 and the next double is 1 + 2^-53, which has more digits than the 52
  // kept. The first two inputs are therefore the 52-digit values just above and below it, and they
  // must round to different doubles. 2.4703282292062328E-324 is just over half the smallest
  // subnormal, so it rounds up to that subnormal rather than to zero.
  const Case cases[] = {
      {"0.1", 0.1},
      {"-2.5", -2.5},
      // Either side of the midpoint between 1 and the next double.
      {"1.000000000000000111022302462515654042363166809082032", 1.0000000000000002},
      {"1.000000000000000111022302462515654042363166809082031", 1.0},
      {"1E+400", std::numeric_limits<double>::infinity()},
      {"-1E-400", -0.0},
      {"2.4703282292062328E-324", 4.9406564584124654e-324},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    decSext d = fromText(c.value);
    double got = decSextToDouble(&d);
    EXPECT_EQ(got, c.want);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked on its own.
    EXPECT_EQ(std::signbit(got), std::signbit(c.want));
  }
  decSext nan;
  decSextNaN(&nan);
  EXPECT_TRUE(std::isnan(decSextToDouble(&nan)));
}

TEST(DecimalPartsTest, DigitsExponentAndBcd) {
  decSext d = fromText("-123.4500");
  // The coefficient 1234500 keeps its trailing zeros, giving 7 digits at exponent -4.
  EXPECT_EQ(decSextDigits(&d), 7u);
  EXPECT_EQ(decSextGetExponent(&d), -4);
  uint8_t bcd[DECSEXT_Pmax];
  int32_t exp = 0;
  // The BCD array holds one digit per byte, right-aligned behind leading zeros. The return is
  // nonzero here for the negative value and zero below for the positive one.
  EXPECT_NE(decSextToBCD(&d, &exp, bcd), 0);
  EXPECT_EQ(exp, -4);
  const uint8_t tail[7] = {1, 2, 3, 4, 5, 0, 0};
  EXPECT_EQ(std::memcmp(bcd + DECSEXT_Pmax - 7, tail, 7), 0);
  for (int i = 0; i < DECSEXT_Pmax - 7; ++i) EXPECT_EQ(bcd[i], 0) << i;

  // This is the largest finite value, with 52 nines at the highest exponent a full coefficient can
  // have, 98253.
  decSext full = fromText("9999999999999999999999999999999999999999999999999999E+98253");
  EXPECT_EQ(decSextDigits(&full), 52u);
  EXPECT_EQ(decSextGetExponent(&full), 98253);
  EXPECT_EQ(decSextToBCD(&full, &exp, bcd), 0);
  for (int i = 0; i < DECSEXT_Pmax; ++i) EXPECT_EQ(bcd[i], 9) << i;

  decSext zero;
  decSextZero(&zero);
  EXPECT_EQ(text(zero), "0");
  // Zero still counts as one digit.
  EXPECT_EQ(decSextDigits(&zero), 1u);
  EXPECT_TRUE(decSextIsZero(&zero));
  decSext inf = fromText("-Inf");
  EXPECT_EQ(decSextGetExponent(&inf), DECSEXT_Inf_Exponent);
  EXPECT_TRUE(decSextIsInfinite(&inf));
  EXPECT_TRUE(decSextIsNegative(&inf));
}

TEST(DecimalRawTest, BytesRoundTripAndByteSwapIsAnInvolution) {
  const char* values[] = {"0",       "-0E-98354", "1E-98354", "-9.999E+98304", "NaN12345",
                          "-sNaN7",  "Infinity",  "12.50",
                          "1234567890123456789012345678901234567890123456789012"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    decSext d = fromText(v);
    // The value is copied out and back through three 64-bit words, as a caller storing it would,
    // and must print the same.
    uint64_t words[3];
    std::memcpy(words, d.bytes, sizeof words);
    decSext back;
    std::memcpy(back.bytes, words, sizeof words);
    EXPECT_EQ(text(back), text(d));
    decSext swapped;
    decSextByteSwap(&swapped, &d);
    // The swap reverses the bytes within each 8-byte word and keeps the words in their order.
    for (int w = 0; w < 3; ++w) {
      for (int i = 0; i < 8; ++i) EXPECT_EQ(swapped.bytes[w * 8 + i], d.bytes[w * 8 + 7 - i]);
    }
    // A second swap, in place with the same source and destination, must restore every byte.
    decSextByteSwap(&swapped, &swapped);
    EXPECT_EQ(std::memcmp(&swapped, &d, sizeof d), 0);
  }
}

TEST(DecimalRawTest, NaNsAreRecognisedAndCanonical) {
  decSext a;
  // decSextNaN makes a quiet NaN with no payload.
  decSextNaN(&a);
  EXPECT_TRUE(decSextIsNaN(&a));
  EXPECT_FALSE(decSextIsSignaling(&a));
  EXPECT_EQ(text(a), "NaN");
  decSext s = fromText("sNaN");
  EXPECT_TRUE(decSextIsNaN(&s));
  EXPECT_TRUE(decSextIsSignaling(&s));
  decSext one = fromText("1");
  EXPECT_FALSE(decSextIsNaN(&one));
}

TEST(DecimalExponentTest, SetExponentKeepsTheCoefficientAndFitsTheFormat) {
  struct Case {
    const char* value;
    int32_t exponent;
    const char* want;
    uint32_t status;
  };
  // 1 at exponent -2 keeps its coefficient and gives 0.01. At 98300 the exponent is above 98253,
  // so clamping pads the coefficient with 98300 - 98253 = 47 zeros and reports DEC_Clamped; 98400
  // overflows instead. 15 at -98355 is 1.5E-98354, below the smallest subnormal exponent, and
  // rounds half-even to 2E-98354.
  const Case cases[] = {
      {"1", -2, "0.01", 0},
      {"12345", 3, "1.2345E+7", 0},
      {"1", 98300, "1.00000000000000000000000000000000000000000000000E+98300", DEC_Clamped},
      {"1", 98400, "Infinity", DEC_Overflow | DEC_Inexact | DEC_Rounded},
      {"15", -98355, "2E-98354",
       DEC_Underflow | DEC_Subnormal | DEC_Inexact | DEC_Rounded},
      {"NaN", 5, "NaN", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    decSext d = fromText(c.value);
    decContext ctx = context();
    decSextSetExponent(&d, &ctx, c.exponent);
    EXPECT_EQ(text(d), c.want);
    EXPECT_EQ(ctx.status, c.status);
  }
}

TEST(DecimalNumberTest, NumberFormRoundTripsAndTakesSquareRoots) {
  // Covers zero, trailing zeros, the smallest subnormal, a signalling NaN with payload, an
  // infinity and the largest finite value. Each must survive the trip into the decNumber form and
  // back unchanged.
  const char* values[] = {"0", "-12.340", "1E-98354", "sNaN3", "-Infinity",
                          "9999999999999999999999999999999999999999999999999999E+98253"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    decSext d = fromText(v);
    decNumber n;
    decimal192ToNumber(&d, &n);
    decContext ctx = context();
    decSext back;
    decimal192FromNumber(&back, &n, &ctx);
    EXPECT_EQ(text(back), text(d));
  }
  decNumber n;
  decSext four = fromText("4");
  decimal192ToNumber(&four, &n);
  // In the decNumber form, 4 is one digit held in the least significant unit.
  EXPECT_EQ(n.digits, 1);
  EXPECT_EQ(n.lsu[0], 4);
  decContext ctx = context();
  decNumberSquareRoot(&n, &n, &ctx);
  EXPECT_EQ(n.lsu[0], 2);
  EXPECT_EQ(ctx.status, 0u);
  // An operand beyond the format's exponents is still taken exactly.
  n.digits = 1;
  n.lsu[0] = 4;
  n.exponent = 196000;
  n.bits = 0;
  decNumberSquareRoot(&n, &n, &ctx);
  decSext root;
  decimal192FromNumber(&root, &n, &ctx);
  EXPECT_EQ(text(root), "2E+98000");
}

TEST(DecimalTextTest, ToStringUsesPlainDigitsOnlyNearTheUnit) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Plain digits appear only when the exponent is not positive and the adjusted exponent is at
  // least -6. So 1E-6 prints as 0.000001, while 1E-7 and 1234.5E-10 (adjusted -7) turn scientific,
  // and positive exponents such as 1E+2 or 0E+3 stay scientific. -0.00E-3 is -0 with exponent -5.
  // NaN payloads lose their leading zeros.
  const Case cases[] = {
      {"123E-2", "1.23"},   {"1E-6", "0.000001"},       {"1E-7", "1E-7"},
      {"1E+2", "1E+2"},     {"-0.00E-3", "-0.00000"},   {"0E+3", "0E+3"},
      {"NaN0012", "NaN12"}, {"-sNaN", "-sNaN"},         {"inf", "Infinity"},
      {".5", "0.5"},        {"5.", "5"},                {"1234.5E-10", "1.2345E-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text(fromText(c.in)), c.out);
  }
  // The longest texts fit the documented buffer.
  decSext widest = fromText("-1.234567890123456789012345678901234567890123456789012E-98303");
  EXPECT_LT(text(widest).size(), static_cast<size_t>(DECSEXT_String));
  decSext nan = fromText("-sNaN123456789012345678901234567890123456789012345678901");
  EXPECT_LT(text(nan).size(), static_cast<size_t>(DECSEXT_String));
}

}  // namespace

namespace {

TEST(DecimalTextTest, LongAndHostileTextsRoundOrFailCleanly) {
  struct Case {
    std::string in;
    const char* out;
    uint32_t status;
  };
  const std::string ones(10000, '1');
  // 10000 ones keep 52 digits at exponent 9999 and are inexact. 1 followed by 10000 zeros at
  // E-10000 drops only zeros, so it is Rounded but not Inexact. Exponents too large for any
  // integer still overflow or underflow as values. Malformed text, including any space, gives NaN
  // with DEC_Conversion_syntax.
  const Case cases[] = {
      {ones, "1.111111111111111111111111111111111111111111111111111E+9999",
       DEC_Inexact | DEC_Rounded},
      {"1" + std::string(10000, '0') + "E-10000",
       "1.000000000000000000000000000000000000000000000000000", DEC_Rounded},
      {"0." + std::string(9999, '0') + "5", "5E-10000", 0},
      {"9.9E+99999999999999999999999999", "Infinity",
       DEC_Overflow | DEC_Inexact | DEC_Rounded},
      {"-1E-99999999999999999999999999", "-0E-98354",
       DEC_Underflow | DEC_Subnormal | DEC_Inexact | DEC_Rounded | DEC_Clamped},
      {"", "NaN", DEC_Conversion_syntax},
      {" 1", "NaN", DEC_Conversion_syntax},
      {"1 ", "NaN", DEC_Conversion_syntax},
      {"1 000", "NaN", DEC_Conversion_syntax},
      {"1..2", "NaN", DEC_Conversion_syntax},
      {"1e", "NaN", DEC_Conversion_syntax},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters are traced, so messages for the long texts stay short.
    SCOPED_TRACE(c.in.substr(0, 40));
    decContext ctx = context();
    decSext v;
    decSextFromString(&v, c.in.c_str(), &ctx);
    EXPECT_EQ(text(v), c.out);
    EXPECT_EQ(ctx.status, c.status);
  }
}

}  // namespace

namespace {

TEST(DecimalCompareTest, OrdersByValueWhateverTheExponent) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  };
  // Comparison ignores the exponent, so 1.0 equals 1.00, -0 equals 0E+5 and 1E+98253 equals
  // 1000E+98250. The result is the number 0, 1 or -1, or NaN for a quiet NaN operand, and no case
  // sets a status.
  const Case cases[] = {
      {"1.0", "1.00", "0"},
      {"-0", "0E+5", "0"},
      {"1E+98253", "1000E+98250", "0"},
      {"1.000000000000000000000000000000000000000000000000001", "1", "1"},
      {"-1E-98354", "0", "-1"},
      {"-Infinity", "-9E+98304", "-1"},
      {"Infinity", "Infinity", "0"},
      {"NaN", "1", "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    decSext a = fromText(c.a);
    decSext b = fromText(c.b);
    decContext ctx = context();
    decSext r;
    decSextCompare(&r, &a, &b, &ctx);
    EXPECT_EQ(text(r), c.want);
    EXPECT_EQ(ctx.status, 0u);
  }
}

}  // namespace
