// determineType: which kind of value an untyped text most likely holds, for
// callers choosing a column or variant type for imported or configured text.
// It looks at the text only; nothing is converted.
//
//   determineType(ZnbString("TRUE", true));        // kDeterminedBoolean
//   determineType(ZnbString(" 42 ", true));        // kDeterminedInteger
//   determineType(ZnbString("1.5e-3", true));      // kDeterminedDecimal
//   determineType(ZnbString("2024-05-06", true));  // kDeterminedDate
//
// The first rule that matches decides:
//   1. boolean: "yes", "no", "true", "false", "t", "f", "y", "n", compared
//      without regard to case;
//   2. date: a text that is not a plain decimal number (optional white
//      space, digits, optionally "." and digits, optional white space) which
//      the portable layer's date parser (any form) reads with a non-zero
//      year, month and day, or a non-zero hour, minute and second;
//   3. number: only digits, at most one ".", spaces (ignored), a sign at the
//      start or after an exponent marker ("e"/"E" after a digit); at least one
//      digit, at most one exponent, at most two signs and no letters.
//      Decimal with a ".", integer otherwise ("1e5" is an integer);
//   4. string: everything else, the empty and the null text included.
//
// Thread safety: may be called from any thread.

#ifndef ZNB_TYPE_DETECT_H_
#define ZNB_TYPE_DETECT_H_

#include "znb/export.h"
#include "znb/string.h"

// The values are fixed: callers store and exchange them.
enum determinedType : int {
  kDeterminedBoolean = 0,
  kDeterminedInteger = 1,
  kDeterminedDecimal = 2,  // a number with a decimal point
  kDeterminedDate = 3,
  kDeterminedString = 4,
};

ZNB_CORE_API determinedType determineType(ZnbString text);

#endif  // ZNB_TYPE_DETECT_H_
