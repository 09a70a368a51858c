// determineType over the edges of each rule.

#include "znb/type_detect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// A boolean is a whole word in any case, or its first letter; extra words make a string. Spaces
// around are trimmed, signs and exponents allowed, and inner spaces accepted, yet commas and
// underscores are not. A decimal point makes a decimal: "1e5" and even "-1e-5" count as integers.
// Digits from other scripts count. Dates take dashes, slashes, dots, a time after T, or a time
// alone, but an impossible day such as February 30 gives a string.
TEST(DetermineTypeTest, EdgeCases) {
  struct Row {
    const char* text;
    determinedType expected;
  };
  const Row rows[] = {
      {"TRUE", kDeterminedBoolean}, {"No", kDeterminedBoolean}, {"Y", kDeterminedBoolean},
      {"f", kDeterminedBoolean},    {"yes please", kDeterminedString}, {"truely", kDeterminedString},
      {"42", kDeterminedInteger},   {"3.14", kDeterminedDecimal},      {" 42 ", kDeterminedInteger},
      {"2024", kDeterminedInteger}, {"-42", kDeterminedInteger},       {"+7", kDeterminedInteger},
      {"1 000", kDeterminedInteger}, {"-.5", kDeterminedDecimal},      {"1.5e-3", kDeterminedDecimal},
      {"1e5", kDeterminedInteger},  {"1E+5", kDeterminedInteger},      {"5.", kDeterminedDecimal},
      {"e5", kDeterminedString},    {"1.2.3", kDeterminedString},      {"--1", kDeterminedString},
      {"1-2", kDeterminedString},   {"1e5e6", kDeterminedString},      {"1ee5", kDeterminedString},
      {".", kDeterminedString},     {"-", kDeterminedString},          {"12a", kDeterminedString},
      {"1,5", kDeterminedString},   {"1_000", kDeterminedString},      {"-1e-5", kDeterminedInteger},
      {"", kDeterminedString},      {"   ", kDeterminedString},        {"\xFF" "1", kDeterminedString},
      {"\xD9\xA4\xD9\xA2", kDeterminedInteger},  // Arabic-Indic digits are digits
      {"2024-05-06", kDeterminedDate}, {"5/6/2024", kDeterminedDate}, {"2024-05-06T10:11:12", kDeterminedDate},
      {"10:11:12", kDeterminedDate},   {" 31.12.2024 ", kDeterminedDate},
      // A time at midnight has no non-zero field: not a date, nor a number.
      {"00:00:00", kDeterminedString}, {"10:00", kDeterminedString}, {"2024-02-30", kDeterminedString},
  };
  // SCOPED_TRACE names the failing text in each failure message, since every row shares one
  // EXPECT.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(determineType(ZnbString(row.text, true)), row.expected);
  }
  // A null string is typed like empty text: a string.
  EXPECT_EQ(determineType(ZnbString()), kDeterminedString);
}

// Long inputs are walked once: a megabyte of digits or of letters takes
// well under a second.
TEST(DetermineTypeTest, LongTextsAreLinear) {
  // One mebibyte of each fill: only all-digits is an integer, all spaces trim to nothing and so
  // are a string, and all dots or letters are strings.
  for (const char fill : {'7', 'a', ' ', '.'}) {
    const std::string big(1 << 20, fill);
    const auto begin = std::chrono::steady_clock::now();
    const determinedType type = determineType(ZnbString(big.c_str(), true));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_EQ(type, fill == '7' ? kDeterminedInteger : kDeterminedString);
  }
}

}  // namespace
