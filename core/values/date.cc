#include "znb/date.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/values/date_internal.h"
#include "znb/format.h"
#include "znsys.h"

namespace {

// Written once at start-up and read by any thread afterwards; each is one
// atomic so that a reader never sees half a value. The two text flags share
// one word so that they are always read as the pair that was set.
std::atomic<bool> gTimeBaseGmt{false};
constexpr unsigned kTextIso = 1;
constexpr unsigned kTextMilliseconds = 2;
std::atomic<unsigned> gTextFlags{0};

// Two digits, as "%02d" would write the field of a valid date.
struct TwoDigits {
  char text[3];
  explicit TwoDigits(int value) {
    text[0] = static_cast<char>('0' + value / 10 % 10);
    text[1] = static_cast<char>('0' + value % 10);
    text[2] = '\0';
  }
};

}  // namespace

// Sakamoto's method. January and February count as months of the year
// before, so that the leap day ends the counted year and the leap-year terms
// apply from March on; the table holds each month's first-day offset
// modulo 7.
int znb::detail::weekDayOf(int year, int month, int day) {
  static const int kMonthOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) --year;
  return (year + year / 4 - year / 100 + year / 400 + kMonthOffset[month - 1] + day) % 7;
}

// ---- Construction and assignment -------------------------------------------

ZnbDate::ZnbDate(int year, int month, int day, int hour, int minute, int second) {
  if (zns_compose_date(year, month, day, hour, minute, second, &number_)) {
    null_ = 0;
  } else {
    setFailed();
  }
}

ZnbDate::ZnbDate(double number) { assign(number); }

ZnbDate::ZnbDate(const char* text) { assign(text); }

void ZnbDate::setFailed() {
  null_ = 1;
  number_ = 0.0;
}

const ZnbDate& ZnbDate::assign(double number) {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  if (zns_decompose_date_milli(number, &year, &month, &day, &hour, &minute, &second,
                               &millisecond) &&
      zns_compose_date_milli(year, month, day, hour, minute, second, millisecond, &number_)) {
    null_ = 0;
  } else {
    setFailed();
  }
  return *this;
}

const ZnbDate& ZnbDate::assign(const char* text) {
  if (doStrAssign(text, &number_)) {
    null_ = 0;
  } else {
    setFailed();
  }
  return *this;
}

const ZnbDate& ZnbDate::assign(int year, int month, int day, int hour, int minute, int second,
                               int millisecond) {
  if (zns_compose_date_milli(year, month, day, hour, minute, second, millisecond, &number_)) {
    null_ = 0;
  } else {
    setFailed();
  }
  return *this;
}

bool ZnbDate::doStrAssign(const char* text, double* number) {
  if (text == nullptr) return false;
  const int format = zns_get_date_format(text);
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  if (zns_string_to_date_milli(text, &year, &month, &day, &hour, &minute, &second, &millisecond,
                               format) != 0) {
    return false;
  }
  // A time alone parses (year, month and day 0) but composes into no date.
  return zns_compose_date_milli(year, month, day, hour, minute, second, millisecond, number) != 0;
}

ZnbDate ZnbDate::currentDate(bool gmt) {
  const bool useGmt = gmt || gTimeBaseGmt.load(std::memory_order_relaxed);
  return ZnbDate(useGmt ? zns_gmtimetoday() : zns_timetoday());
}

// ---- Reading ---------------------------------------------------------------------

void ZnbDate::getElements(int* year, int* month, int* day, int* hour, int* minute, int* second,
                          int* millisecond) const {
  int fields[7] = {};
  if (null_ == 0) {
    zns_decompose_date_milli(number_, &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
                             &fields[5], &fields[6]);
  }
  int* const out[7] = {year, month, day, hour, minute, second, millisecond};
  for (int i = 0; i < 7; ++i) {
    if (out[i] != nullptr) *out[i] = fields[i];
  }
}

int ZnbDate::getWeekDay() const {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (null_ != 0 || !zns_decompose_date(number_, &year, &month, &day, &hour, &minute, &second)) {
    return -1;
  }
  // The C library fills in the weekday of a normalised local time. Noon
  // rather than the stored time: a daylight-saving jump then moves the time
  // within the day, never across midnight. Where mktime cannot represent
  // the date (it reports -1) the same weekday comes from arithmetic.
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = 12;
  fields.tm_isdst = -1;
  if (mktime(&fields) == static_cast<time_t>(-1) || fields.tm_mday != day || fields.tm_wday < 0 ||
      fields.tm_wday > 6) {
    return znb::detail::weekDayOf(year, month, day);
  }
  return fields.tm_wday;
}

int ZnbDate::compare(const ZnbDate& other) const {
  if (null_ != 0 || other.null_ != 0) {
    if (null_ != 0 && other.null_ != 0) return 0;
    return null_ != 0 ? -1 : 1;
  }
  if (number_ < other.number_) return -1;
  return number_ == other.number_ ? 0 : 1;
}

bool operator<(const ZnbDate& a, const ZnbDate& b) {
  if (a.isNull()) return !b.isNull();
  return !b.isNull() && a.asDouble() < b.asDouble();
}

// ---- Text ------------------------------------------------------------------------

ZnbString ZnbDate::asString(bool iso) const { return asString(iso, iso); }

ZnbString ZnbDate::asString(bool iso, bool milliseconds) const {
  const int form = !iso ? ZNS_DATE_FORM_DEFAULT
                        : (milliseconds ? ZNS_DATE_FORM_ISO_MILLI : ZNS_DATE_FORM_ISO);
  char text[128];
  if (zns_date_to_string(number_, form, text, sizeof text) != 0) return ZnbString();
  ZnbString result;
  result.assign(text);
  return result;
}

ZnbString ZnbDate::asString(int zoneHours, unsigned int zoneMinutes) const {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (null_ != 0 || !zns_decompose_date_milli(number_, &year, &month, &day, &hour, &minute,
                                              &second, nullptr)) {
    year = month = day = hour = minute = second = 0;
  }

  // The zone: "Z", or a sign and at least two digits of hours, then ":mm"
  // when there are minutes. The magnitude is taken in 64 bits so that the
  // most negative int still prints.
  char zone[32] = "Z";
  if (zoneHours != 0 || zoneMinutes != 0) {
    const long long magnitude = zoneHours < 0 ? -static_cast<long long>(zoneHours) : zoneHours;
    const int used = std::snprintf(zone, sizeof zone, "%c%02lld", zoneHours < 0 ? '-' : '+', magnitude);
    if (zoneMinutes != 0) std::snprintf(zone + used, sizeof zone - static_cast<size_t>(used), ":%02u", zoneMinutes);
  }
  return znbStringFormat("%d-%s-%sT%s:%s:%s%s", year, TwoDigits(month).text, TwoDigits(day).text,
                         TwoDigits(hour).text, TwoDigits(minute).text, TwoDigits(second).text,
                         zone);
}

// ---- Process-wide settings --------------------------------------------------------

void znbDateSetTimeBaseGmt(bool gmt) { gTimeBaseGmt.store(gmt, std::memory_order_relaxed); }

bool znbDateTimeBaseGmt() { return gTimeBaseGmt.load(std::memory_order_relaxed); }

void znbDateSetTextFlags(bool iso, bool milliseconds) {
  gTextFlags.store((iso ? kTextIso : 0) | (milliseconds ? kTextMilliseconds : 0),
                   std::memory_order_relaxed);
}

void znbDateGetTextFlags(bool* iso, bool* milliseconds) {
  const unsigned flags = gTextFlags.load(std::memory_order_relaxed);
  if (iso != nullptr) *iso = (flags & kTextIso) != 0;
  if (milliseconds != nullptr) *milliseconds = (flags & kTextMilliseconds) != 0;
}
