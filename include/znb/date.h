// ZnbDate: a calendar date and time of day to the millisecond, or null.
//
// A date is one date number (days since 0001-01-01 00:00:00 in the proleptic
// Gregorian calendar, the fraction being the time of day; years 1 to 9999)
// and a null flag. The number has no time zone: it is the clock time its
// fields were given in. Every way of making a date checks the calendar; a
// failure (fields that are no date, a text that is no date, a number outside
// the range) leaves the date null with the number 0, and is otherwise not
// reported.
//
//   ZnbDate d;                          // null
//   d.assign(2024, 3, 5, 7, 8, 9, 45);  // 2024-03-05 07:08:09.045
//   d.asString(true, false);            // "2024-03-05T07:08:09"
//   d.asString(5, 30);                  // "2024-03-05T07:08:09+05:30"
//   ZnbDate("31.12.2024 23:59").isNull();  // false
//
// Texts read: ISO 8601 ("2024-03-05", "2024-03-05T07:08:09.045Z", with 'T'
// or a space, a fraction and a zone that is checked but not applied), US
// "03/05/2024 7:08 PM" and European "05.03.2024 07:08" or "13/05/2024" (day
// first when the first number cannot be a month), with the exact forms set
// out at zns_string_to_date in the portable layer.
//
// Thread safety: a plain value; distinct objects may be used from any
// threads, one object only from one thread while it changes. The process-wide
// settings at the end of this header are set once by the start-up sequence,
// before other threads use dates, and only read afterwards.

#ifndef ZNB_DATE_H_
#define ZNB_DATE_H_

#include <cstdint>

#include "znb/export.h"
#include "znb/string.h"

class ZNB_CORE_API ZnbDate {
 public:
  // A null date (number 0).
  ZnbDate() = default;
  // Copies flag and number.
  ZnbDate(const ZnbDate& other) = default;
  ZnbDate& operator=(const ZnbDate& other) = default;

  // The date of these fields (milliseconds 0); null when they are no valid
  // date and time.
  ZnbDate(int year, int month, int day, int hour, int minute, int second);
  // A date number, normalised to the nearest whole millisecond; null when
  // it lies outside the range (negative, beyond 9999-12-31 23:59:59.999,
  // infinite or NaN).
  explicit ZnbDate(double number);
  // The date a text holds; null when it holds none. A null text is no date.
  // A text with only a time ("07:08:09") is no date either.
  explicit ZnbDate(const char* text);

  // As the constructors above; return this date.
  const ZnbDate& assign(double number);
  const ZnbDate& assign(const char* text);
  const ZnbDate& assign(int year, int month, int day, int hour, int minute, int second,
                        int millisecond);

  // Now to the millisecond, in GMT when `gmt` is true or the process-wide
  // time base is GMT (znbDateSetTimeBaseGmt), otherwise in the local time
  // zone. The result carries no zone either way.
  static ZnbDate currentDate(bool gmt);

  // The date number, whether or not the date is null.
  double asDouble() const { return number_; }
  bool isNull() const { return null_ != 0; }
  // Makes the date null; the number stays (asDouble and the first two
  // asString forms still show it).
  void setNull() { null_ = 1; }

  // Stores each field whose pointer is not null; a null date gives 0 for
  // every field.
  void getElements(int* year, int* month, int* day, int* hour, int* minute, int* second,
                   int* millisecond) const;
  // The day of the week, 0 Sunday to 6 Saturday; -1 for a null date.
  int getWeekDay() const;

  // Order: two null dates are equal, a null date comes before every other
  // date, others compare by number. -1, 0 or 1.
  int compare(const ZnbDate& other) const;

  // The text of the stored number, null flag not consulted (a default date
  // writes 0001-01-01): with `iso` "YYYY-MM-DDTHH:MM:SS.mmm", else
  // "YYYY-MM-DD HH:MM:SS". Null only for a number outside the range, which
  // no date holds after its own operations.
  ZnbString asString(bool iso) const;
  // With `iso` and `milliseconds` as above; with `iso` alone
  // "YYYY-MM-DDTHH:MM:SS"; without `iso` "YYYY-MM-DD HH:MM:SS".
  ZnbString asString(bool iso, bool milliseconds) const;
  // ISO 8601 with a zone, without milliseconds, the year unpadded:
  // "2024-03-05T07:08:09Z" for zone 0:00, "...-05" for (-5, 0), "...+05:30"
  // for (5, 30), "...+00:45" for (0, 45); minutes are written only when not
  // 0. The fields are written as stored: no conversion to that zone. A null
  // date writes "0-00-00T00:00:00" and the zone.
  ZnbString asString(int zoneHours, unsigned int zoneMinutes) const;

 private:
  // Reads `text` into a date number; false when it is no date.
  static bool doStrAssign(const char* text, double* number);
  void setFailed();

  int32_t null_ = 1;
  double number_ = 0.0;
};

// Orders null dates before all others, then by number (as ZnbDate::compare).
ZNB_CORE_API bool operator<(const ZnbDate& a, const ZnbDate& b);

// Comparator for ordered containers: a.compare(b) < 0.
struct ZnbDateLess {
  bool operator()(const ZnbDate& a, const ZnbDate& b) const { return a.compare(b) < 0; }
};

// ---- Process-wide date settings ---------------------------------------------
//
// Set once by the start-up sequence from its options, before other threads
// use dates, and only read afterwards (reading is race-free in any case).
// Both are false until set.

// Time base GMT ("BASE/TIME_BASE" = "GMT"): ZnbDate::currentDate uses GMT
// whatever its argument.
ZNB_CORE_API void znbDateSetTimeBaseGmt(bool gmt);
ZNB_CORE_API bool znbDateTimeBaseGmt();

// The two flags with which the variant writes dates as text, passed to
// ZnbDate::asString(bool, bool): "BASE/DATE_FORMAT" "ISO8601" sets (true,
// true), "ISO8601_NO_MILLI" (true, false).
ZNB_CORE_API void znbDateSetTextFlags(bool iso, bool milliseconds);
ZNB_CORE_API void znbDateGetTextFlags(bool* iso, bool* milliseconds);

#endif  // ZNB_DATE_H_
