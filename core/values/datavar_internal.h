// Library-internal hooks of the variant.

#ifndef ZNB_CORE_VALUES_DATAVAR_INTERNAL_H_
#define ZNB_CORE_VALUES_DATAVAR_INTERNAL_H_

#include "znb/export.h"

// Sets the process-wide date-text flags from the value of the option
// "BASE/DATE_FORMAT", compared without regard to case: "ISO8601" sets the ISO
// and milliseconds flags, "ISO8601_NO_MILLI" the ISO flag alone; any other
// value (a null one included) clears both. Called by the start-up sequence
// before other threads use variants.
ZNB_CORE_TEST_API void znbDatavarApplyDateFormat(const char* optionValue);

#endif  // ZNB_CORE_VALUES_DATAVAR_INTERNAL_H_
