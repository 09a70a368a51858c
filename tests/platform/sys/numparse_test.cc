// Number parsing: the strict text grammar, range limits, and independence
// from the C locale.

#include "znsys.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Texts that are no integer of any kind.
const char* const kNotIntegers[] = {
    "", " ", "+", "-", "+-1", "--1", "1 2", "1a", "a1", "0x10", "1e3", "1.0", ".5", "1,000", "1_000",
    "\xD9\xA1",  // Arabic-Indic one: digits are ASCII only
    ("\xC2\xA0" "1"),  // no-break space is not white space here
    "1\xC2\xA0", "inf", "nan", "- 1", "1-",
};

// Accepted text is an optional sign and ASCII digits, with leading and trailing ASCII white space
// (space, tab, CR, LF, VT, FF) allowed, and leading zeros of any length; success returns 1.
TEST(Numparse, IntegerGrammar) {
  struct Row {
    const char* text;
    int64_t value;
  };
  const Row accepted[] = {
      {"0", 0},         {"-0", 0},           {"+0", 0},       {"42", 42},       {"-42", -42},
      {"+42", 42},      {"007", 7},          {" \t\r\n\v\f12 \t\r\n\v\f", 12},  {"  -3  ", -3},
      {"00000000000000000000000000000001", 1},
  };
  for (const Row& row : accepted) {
    SCOPED_TRACE(row.text);
    int32_t v32 = -99;
    int64_t v64 = -99;
    // The two trailing arguments stay 0 here; NullTextNullValueAndOptions shows that 1 in either
    // one makes "12" fail.
    EXPECT_EQ(zns_numparse(row.text, &v32, 0, 0), 1);
    EXPECT_EQ(v32, row.value);
    EXPECT_EQ(zns_numparse64(row.text, &v64, 0, 0), 1);
    EXPECT_EQ(v64, row.value);
    uint64_t u = 99;
    // "-0" has value 0 and so is accepted as unsigned, while any truly negative value gives -1
    // (out of range) rather than 0, leaving u untouched.
    if (row.value >= 0) {
      EXPECT_EQ(zns_numparseU64(row.text, &u, 0, 0), 1);
      EXPECT_EQ(u, static_cast<uint64_t>(row.value));
    } else {
      EXPECT_EQ(zns_numparseU64(row.text, &u, 0, 0), -1) << "negative is out of range";
      EXPECT_EQ(u, 99u);
    }
  }
  // Rejected text returns 0 and leaves each output at its sentinel value.
  for (const char* text : kNotIntegers) {
    SCOPED_TRACE(text);
    int32_t v32 = -99;
    int64_t v64 = -99;
    uint64_t u = 99;
    EXPECT_EQ(zns_numparse(text, &v32, 0, 0), 0);
    EXPECT_EQ(zns_numparse64(text, &v64, 0, 0), 0);
    EXPECT_EQ(zns_numparseU64(text, &u, 0, 0), 0);
    EXPECT_EQ(v32, -99);
    EXPECT_EQ(v64, -99);
    EXPECT_EQ(u, 99u);
  }
}

// Each column expects 1 when the value fits that type, -1 when it does not; "2147483648" is one
// past the 32-bit maximum, so only the 32-bit parser gives -1.
TEST(Numparse, IntegerLimits) {
  struct Row {
    const char* text;
    int expect32;
    int expect64;
    int expectU64;
  };
  const Row rows[] = {
      {"2147483647", 1, 1, 1},
      {"2147483648", -1, 1, 1},
      {"-2147483648", 1, 1, -1},
      {"-2147483649", -1, 1, -1},
      {"9223372036854775807", -1, 1, 1},
      {"9223372036854775808", -1, -1, 1},
      {"-9223372036854775808", -1, 1, -1},
      {"-9223372036854775809", -1, -1, -1},
      {"18446744073709551615", -1, -1, 1},
      {"18446744073709551616", -1, -1, -1},
      {"184467440737095516150", -1, -1, -1},
      {"-18446744073709551616", -1, -1, -1},
      {"99999999999999999999999999999999999999", -1, -1, -1},
      {"-0000000000000000000000000000000000000", 1, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    int32_t v32 = 5;
    int64_t v64 = 5;
    uint64_t u = 5;
    EXPECT_EQ(zns_numparse(row.text, &v32, 0, 0), row.expect32);
    EXPECT_EQ(zns_numparse64(row.text, &v64, 0, 0), row.expect64);
    EXPECT_EQ(zns_numparseU64(row.text, &u, 0, 0), row.expectU64);
    // An out-of-range value leaves the output at the sentinel 5.
    if (row.expect32 != 1) {
      EXPECT_EQ(v32, 5) << "stored on failure";
    }
    if (row.expect64 != 1) {
      EXPECT_EQ(v64, 5) << "stored on failure";
    }
    if (row.expectU64 != 1) {
      EXPECT_EQ(u, 5u) << "stored on failure";
    }
  }
  int32_t v32 = 0;
  int64_t v64 = 0;
  uint64_t u = 0;
  // The minimums are accepted exactly even though their magnitude is one more than the matching
  // maximum.
  ASSERT_EQ(zns_numparse("-2147483648", &v32, 0, 0), 1);
  EXPECT_EQ(v32, std::numeric_limits<int32_t>::min());
  ASSERT_EQ(zns_numparse64("-9223372036854775808", &v64, 0, 0), 1);
  EXPECT_EQ(v64, std::numeric_limits<int64_t>::min());
  ASSERT_EQ(zns_numparse64("9223372036854775807", &v64, 0, 0), 1);
  EXPECT_EQ(v64, std::numeric_limits<int64_t>::max());
  ASSERT_EQ(zns_numparseU64("18446744073709551615", &u, 0, 0), 1);
  EXPECT_EQ(u, std::numeric_limits<uint64_t>::max());
}

TEST(Numparse, NullTextNullValueAndOptions) {
  int32_t v32 = 3;
  int64_t v64 = 3;
  uint64_t u = 3;
  double d = 3;
  EXPECT_EQ(zns_numparse(nullptr, &v32, 0, 0), 0);
  EXPECT_EQ(zns_numparse64(nullptr, &v64, 0, 0), 0);
  EXPECT_EQ(zns_numparseU64(nullptr, &u, 0, 0), 0);
  EXPECT_EQ(zns_numparsedbl(nullptr, &d), 0);
  // A null value pointer is allowed: the result is still 1, 0 or -1, only nothing is stored.
  EXPECT_EQ(zns_numparse64("12", nullptr, 0, 0), 1);
  EXPECT_EQ(zns_numparse64("1x", nullptr, 0, 0), 0);
  EXPECT_EQ(zns_numparsedbl("1e999", nullptr), -1);
  // Setting either option makes a plain "12" fail with 0 and leaves the output unchanged.
  EXPECT_EQ(zns_numparse64("12", &v64, 1, 0), 0);
  EXPECT_EQ(zns_numparseU64("12", &u, 0, 1), 0);
  EXPECT_EQ(v64, 3);
  EXPECT_EQ(u, 3u);
}

// A double is an optional sign, digits with at most one '.', at least one mantissa digit and an
// optional e/E exponent with at least one digit; inf, nan, hex and suffixes are rejected.
TEST(Numparse, DoubleGrammar) {
  struct Row {
    const char* text;
    double value;
  };
  const Row accepted[] = {
      {"0", 0.0},
      {"1", 1.0},
      {"-2.5", -2.5},
      {"+2.5", 2.5},
      {"1.", 1.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"0.1", 0.1},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2.5e-3", 0.0025},
      {"  \t1.25\n ", 1.25},
      {"00012.5000", 12.5},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"0e999999999999999999999", 0.0},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
  };
  for (const Row& row : accepted) {
    SCOPED_TRACE(row.text);
    double value = -7;
    EXPECT_EQ(zns_numparsedbl(row.text, &value), 1);
    // Exact equality means conversion must be correctly rounded; "0.1" must give the same double
    // as the literal 0.1.
    EXPECT_EQ(value, row.value);
  }
  const char* const rejected[] = {
      "", " ", ".", "-", "+.", "e5", ".e5", "1e", "1e+", "1e-", "1.2.3", "1..2", "1e5.5", "1e5e5",
      "inf", "-inf", "infinity", "nan", "NAN", "0x1p3", "0x10", "1,5", "1 .5", "1. 5", "1d", "1f",
      "--1", "+-1", "\xD9\xA1", "1\xC2\xA0",
  };
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    double value = -7;
    EXPECT_EQ(zns_numparsedbl(text, &value), 0);
    EXPECT_EQ(value, -7);
  }
}

TEST(Numparse, DoubleRange) {
  struct Row {
    const char* text;
    int result;
    double value;  // when result is 1
  };
  // Overflow gives -1; underflow to zero gives 1 and keeps the sign. "0.000001e309" is 1e303 and
  // fits, but "1000000e303" is 1e309, so mantissa digits and exponent are weighed together.
  const Row rows[] = {
      {"1e400", -1, 0},
      {"-1e400", -1, 0},
      {"1.7976931348623159e308", -1, 0},  // rounds past the largest double
      {"0.000001e309", 1, 1e303},
      {"1000000e303", -1, 0},
      {"1e99999999999999999999", -1, 0},
      {"1e-400", 1, 0.0},
      {"-1e-400", 1, -0.0},
      {"0.0000001e-320", 1, 0.0},
      {"1e-99999999999999999999", 1, 0.0},
      {"4e-320", 1, 4e-320},  // subnormal, in range
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    double value = -7;
    EXPECT_EQ(zns_numparsedbl(row.text, &value), row.result);
    if (row.result == 1) {
      EXPECT_EQ(value, row.value);
      // signbit is checked because EXPECT_EQ treats 0.0 and -0.0 as equal, so "-1e-400" must keep
      // its sign.
      EXPECT_EQ(std::signbit(value), std::signbit(row.value));
    } else {
      EXPECT_EQ(value, -7) << "stored on failure";
    }
  }
}

// '.' is the decimal point whatever LC_NUMERIC says.
TEST(Numparse, DoubleIgnoresTheLocale) {
  // Installed locale names differ between systems, so several are tried until one has ',' as its
  // decimal point.
  const char* const commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"};
  // The name is copied because the pointer setlocale returns can be overwritten by later setlocale
  // calls.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const char* chosen = nullptr;
  for (const char* name : commaLocales) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr && *std::localeconv()->decimal_point == ',') {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) {
    // The previous locale is restored before skipping so later tests do not run under a changed
    // locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  double value = 0;
  const int dot = zns_numparsedbl("1.5", &value);
  // The value is copied because the second call writes to the same variable.
  const double dotValue = value;
  const int comma = zns_numparsedbl("1,5", &value);
  // The locale is restored before any expectation is checked, so it is back whatever the checks
  // report.
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(dot, 1) << chosen;
  EXPECT_EQ(dotValue, 1.5);
  EXPECT_EQ(comma, 0) << chosen;
}

}  // namespace
