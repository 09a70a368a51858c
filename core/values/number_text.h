// Locale-independent number text shared by the string and the formatter.
// It exists purely as an implementation detail of the core library.

#ifndef ZNB_CORE_VALUES_NUMBER_TEXT_H_
#define ZNB_CORE_VALUES_NUMBER_TEXT_H_

#include <cstddef>

namespace znb::detail {

// Writes "%.15g" of `value` into `buffer` with '.' as the decimal point
// whatever the C locale says, and returns the text's length.
size_t formatDouble(double value, char (&buffer)[32]);

}  // namespace znb::detail

#endif  // ZNB_CORE_VALUES_NUMBER_TEXT_H_
