// Internals of ZnbDate that the core library's own tests check directly. It
// exists purely as an implementation detail; hosts never call it.

#ifndef ZNB_CORE_VALUES_DATE_INTERNAL_H_
#define ZNB_CORE_VALUES_DATE_INTERNAL_H_

#include "znb/export.h"

namespace znb::detail {

// Day of the week of a valid proleptic Gregorian date (years 1-9999), 0
// Sunday to 6 Saturday, by arithmetic alone: what ZnbDate::getWeekDay falls
// back on where the C library's mktime cannot represent the date.
ZNB_CORE_TEST_API int weekDayOf(int year, int month, int day);

}  // namespace znb::detail

#endif  // ZNB_CORE_VALUES_DATE_INTERNAL_H_
