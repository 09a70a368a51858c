#include "znsys.h"

#include <cstdint>
#include <ctime>

// Calendar arithmetic works on whole milliseconds since 0001-01-01 00:00:00
// held in a 64-bit integer; only the edges convert to and from the double.
//
// Why every millisecond round-trips: the count T of milliseconds is below
// 3.16e14 < 2^49, so T and T / 86400000 are exact or correctly rounded:
// compose stores n = T / D rounded once (relative error at most 2^-53), and
// decompose forms x = n * D rounded once more. Then |x - T| <= 2 * 2^-53 * T
// < 2^-3, far below the 1/2 that rounding to the nearest integer tolerates.
// The tests check this over every day of the range.

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr double kMsPerDayAsDouble = 86400000.0;
// Days from 0001-01-01 to 10000-01-01, the end of the range.
constexpr int64_t kDaysInRange = 3652059;
constexpr int64_t kLastMs = kDaysInRange * kMsPerDay - 1;
// Day number of 1970-01-01, where the system clock counts from.
constexpr int64_t kUnixEpochDay = 719162;

// Days before the first of each month (index 1-12) in a common year.
constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDaysOfMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr bool isLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool validDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const int length = kDaysOfMonth[month] + (month == 2 && isLeapYear(year) ? 1 : 0);
  return day <= length;
}

bool validTime(int hour, int minute, int second, int millisecond) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         millisecond >= 0 && millisecond <= 999;
}

// REQUIRES: validDate(year, month, day).
int64_t daysFromCivil(int year, int month, int day) {
  const int64_t before = year - 1;
  const int leapDay = month > 2 && isLeapYear(year) ? 1 : 0;
  return before * 365 + before / 4 - before / 100 + before / 400 + kDaysBeforeMonth[month] +
         leapDay + day - 1;
}

struct Fields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// REQUIRES: 0 <= ms <= kLastMs. Unsigned 32-bit arithmetic after the first
// split (days and milliseconds of a day both fit), which compilers turn into
// short multiply sequences.
Fields fieldsFromMs(int64_t ms) {
  Fields f;
  const uint64_t total = static_cast<uint64_t>(ms);
  const uint32_t days = static_cast<uint32_t>(total / kMsPerDay);
  uint32_t msOfDay = static_cast<uint32_t>(total % kMsPerDay);
  f.millisecond = static_cast<int>(msOfDay % 1000);
  msOfDay /= 1000;
  f.second = static_cast<int>(msOfDay % 60);
  msOfDay /= 60;
  f.minute = static_cast<int>(msOfDay % 60);
  f.hour = static_cast<int>(msOfDay / 60);

  // Counted from 0000-03-01, so that the leap day ends each 4-, 100- and
  // 400-year cycle and the month lengths repeat in a five-month pattern
  // from March on.
  const uint32_t z = days + 306;
  const uint32_t era = z / 146097;
  const uint32_t dayOfEra = z - era * 146097;
  const uint32_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const uint32_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
  f.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  f.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  f.year = static_cast<int>(yearOfEra + era * 400) + (f.month <= 2 ? 1 : 0);
  return f;
}

// The nearest whole millisecond of a date number; false outside the range.
bool msFromNumber(double number, int64_t* ms) {
  const double x = number * kMsPerDayAsDouble;
  // Written so that NaN fails as well.
  if (!(x > -0.5 && x < static_cast<double>(kLastMs) + 0.5)) return false;
  // Halves round up. Truncating and comparing the remainder is exact here
  // (|x| < 2^52), unlike adding 0.5 first, and cheaper than a call to
  // llround.
  int64_t whole = static_cast<int64_t>(x);
  if (x - static_cast<double>(whole) >= 0.5) ++whole;
  *ms = whole;
  return true;
}

double numberFromFields(const Fields& f) {
  const int64_t ms = daysFromCivil(f.year, f.month, f.day) * kMsPerDay +
                     ((f.hour * 60 + f.minute) * 60 + f.second) * int64_t{1000} + f.millisecond;
  return static_cast<double>(ms) / kMsPerDayAsDouble;
}

template <typename T>
void store(T* out, T value) {
  if (out != nullptr) *out = value;
}

// ---- Parsing ---------------------------------------------------------------

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skipSpace(const char* p) {
  while (isSpace(*p)) ++p;
  return p;
}

int countDigits(const char* p) {
  int n = 0;
  while (isDigit(p[n])) ++n;
  return n;
}

// Reads a run of minDigits to maxDigits digits that the next character does
// not continue.
bool readNumber(const char** p, int minDigits, int maxDigits, int* value) {
  const int n = countDigits(*p);
  if (n < minDigits || n > maxDigits) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + ((*p)[i] - '0');
  *p += n;
  *value = v;
  return true;
}

bool readChar(const char** p, char c) {
  if (**p != c) return false;
  ++*p;
  return true;
}

// What the parser found. The readers return false when the text is not of
// the form; `valid` false means it is, with a zone or AM/PM hour out of range
// (the other fields are checked after reading).
struct Parsed {
  Fields f;
  bool valid = true;
};

// H:MM[:SS[<frac>]], the hour with exactly `hourDigits` digits or, when 0,
// one or two.
bool readTime(const char** p, int hourDigits, Parsed* out) {
  const int minHour = hourDigits == 0 ? 1 : hourDigits;
  const int maxHour = hourDigits == 0 ? 2 : hourDigits;
  if (!readNumber(p, minHour, maxHour, &out->f.hour) || !readChar(p, ':') ||
      !readNumber(p, 2, 2, &out->f.minute)) {
    return false;
  }
  if (!readChar(p, ':')) return true;
  if (!readNumber(p, 2, 2, &out->f.second)) return false;
  if (**p != '.' && **p != ',') return true;
  ++*p;
  const int n = countDigits(*p);
  if (n == 0) return false;
  // Digits past the third are dropped: ".9999" is 999 ms, never 1000.
  int ms = 0;
  for (int i = 0; i < 3; ++i) ms = ms * 10 + (i < n ? (*p)[i] - '0' : 0);
  out->f.millisecond = ms;
  *p += n;
  return true;
}

// 'Z', or a sign and hh, hh:mm or hhmm; nothing at all is fine too.
bool readZone(const char** p, Parsed* out) {
  if (readChar(p, 'Z')) return true;
  if (**p != '+' && **p != '-') return true;
  ++*p;
  int hours = 0;
  int minutes = 0;
  if (!readNumber(p, 2, 2, &hours)) {
    // hhmm: four digits in one run.
    int both = 0;
    if (!readNumber(p, 4, 4, &both)) return false;
    hours = both / 100;
    minutes = both % 100;
  } else if (readChar(p, ':')) {
    if (!readNumber(p, 2, 2, &minutes)) return false;
  }
  if (hours > 23 || minutes > 59) out->valid = false;
  return true;
}

bool parseIso(const char* p, Parsed* out) {
  p = skipSpace(p);
  if (!readNumber(&p, 4, 4, &out->f.year) || !readChar(&p, '-') ||
      !readNumber(&p, 2, 2, &out->f.month) || !readChar(&p, '-') ||
      !readNumber(&p, 2, 2, &out->f.day)) {
    return false;
  }
  // A space is the separator only when a time follows it; otherwise it is
  // trailing white space.
  if (*p == 'T' || (*p == ' ' && isDigit(p[1]))) {
    ++p;
    if (!readTime(&p, 2, out) || !readZone(&p, out)) return false;
  }
  return *skipSpace(p) == '\0';
}

// M/D/YYYY (US) or D.M.YYYY and D/M/YYYY (European), with an optional time.
bool parseNumeric(const char* p, bool us, Parsed* out) {
  p = skipSpace(p);
  int first = 0;
  int second = 0;
  if (!readNumber(&p, 1, 2, &first)) return false;
  const char separator = *p;
  if (!(separator == '/' || (!us && separator == '.'))) return false;
  ++p;
  if (!readNumber(&p, 1, 2, &second) || !readChar(&p, separator) ||
      !readNumber(&p, 4, 4, &out->f.year)) {
    return false;
  }
  out->f.month = us ? first : second;
  out->f.day = us ? second : first;
  if (*p == ' ' && isDigit(p[1])) {
    ++p;
    if (!readTime(&p, 0, out)) return false;
    if (us && *p == ' ') {
      const bool am = p[1] == 'A' || p[1] == 'a';
      const bool pm = p[1] == 'P' || p[1] == 'p';
      if ((am || pm) && (p[2] == 'M' || p[2] == 'm')) {
        p += 3;
        const int hour = out->f.hour;
        if (hour < 1 || hour > 12) {
          out->valid = false;
        } else {
          out->f.hour = hour % 12 + (pm ? 12 : 0);
        }
      }
    }
  }
  return *skipSpace(p) == '\0';
}

bool parseTime(const char* p, Parsed* out) {
  p = skipSpace(p);
  if (!readTime(&p, 0, out)) return false;
  return *skipSpace(p) == '\0';
}

int parseText(const char* text, int format, Fields* fields) {
  if (text == nullptr) return ZNS_DATE_ERR_ARGUMENT;
  if (format == ZNS_DATE_FORMAT_ANY) {
    format = zns_get_date_format(text);
    if (format == ZNS_DATE_FORMAT_UNKNOWN) return ZNS_DATE_ERR_SYNTAX;
  }
  Parsed parsed;
  bool syntax = false;
  switch (format) {
    case ZNS_DATE_FORMAT_ISO:
      syntax = parseIso(text, &parsed);
      break;
    case ZNS_DATE_FORMAT_US:
      syntax = parseNumeric(text, true, &parsed);
      break;
    case ZNS_DATE_FORMAT_EUROPEAN:
      syntax = parseNumeric(text, false, &parsed);
      break;
    case ZNS_DATE_FORMAT_TIME:
      syntax = parseTime(text, &parsed);
      break;
    default:
      return ZNS_DATE_ERR_ARGUMENT;
  }
  if (!syntax) return ZNS_DATE_ERR_SYNTAX;
  const Fields& f = parsed.f;
  const bool dateOk = format == ZNS_DATE_FORMAT_TIME || validDate(f.year, f.month, f.day);
  if (!parsed.valid || !dateOk || !validTime(f.hour, f.minute, f.second, f.millisecond)) {
    return ZNS_DATE_ERR_INVALID;
  }
  *fields = f;
  return ZNS_DATE_OK;
}

// ---- Writing -----------------------------------------------------------------

// "00" to "99": each field is written two digits at a time, without a chain
// of divisions by ten.
constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// REQUIRES: 0 <= value <= 99.
inline char* write2(char* p, int value) {
  p[0] = kTwoDigits[2 * value];
  p[1] = kTwoDigits[2 * value + 1];
  return p + 2;
}

}  // namespace

// ---- Composing and splitting -------------------------------------------------

int zns_compose_date(int year, int month, int day, int hour, int minute, int second,
                     double* number) {
  return zns_compose_date_milli(year, month, day, hour, minute, second, 0, number);
}

int zns_compose_date_milli(int year, int month, int day, int hour, int minute, int second,
                           int millisecond, double* number) {
  if (!validDate(year, month, day) || !validTime(hour, minute, second, millisecond)) return 0;
  store(number, numberFromFields({year, month, day, hour, minute, second, millisecond}));
  return 1;
}

int zns_decompose_date(double number, int* year, int* month, int* day, int* hour, int* minute,
                       int* second) {
  return zns_decompose_date_milli(number, year, month, day, hour, minute, second, nullptr);
}

int zns_decompose_date_milli(double number, int* year, int* month, int* day, int* hour,
                             int* minute, int* second, int* millisecond) {
  int64_t ms = 0;
  if (!msFromNumber(number, &ms)) return 0;
  const Fields f = fieldsFromMs(ms);
  store(year, f.year);
  store(month, f.month);
  store(day, f.day);
  store(hour, f.hour);
  store(minute, f.minute);
  store(second, f.second);
  store(millisecond, f.millisecond);
  return 1;
}

// ---- Text ----------------------------------------------------------------------

int zns_get_date_format(const char* text) {
  if (text == nullptr) return ZNS_DATE_FORMAT_UNKNOWN;
  const char* p = skipSpace(text);
  const int n = countDigits(p);
  if (n == 4 && p[4] == '-') return ZNS_DATE_FORMAT_ISO;
  if (n < 1 || n > 2) return ZNS_DATE_FORMAT_UNKNOWN;
  switch (p[n]) {
    case '.':
      return ZNS_DATE_FORMAT_EUROPEAN;
    case ':':
      return ZNS_DATE_FORMAT_TIME;
    case '/': {
      int first = 0;
      int second = 0;
      readNumber(&p, 1, 2, &first);
      ++p;
      // A second number that is missing or too long is left for the parser
      // to reject; only a day-first text needs telling apart here.
      if (readNumber(&p, 1, 2, &second) && first > 12 && second <= 12) {
        return ZNS_DATE_FORMAT_EUROPEAN;
      }
      return ZNS_DATE_FORMAT_US;
    }
    default:
      return ZNS_DATE_FORMAT_UNKNOWN;
  }
}

int zns_string_to_date(const char* text, int* year, int* month, int* day, int* hour, int* minute,
                       int* second, int format) {
  return zns_string_to_date_milli(text, year, month, day, hour, minute, second, nullptr, format);
}

int zns_string_to_date_milli(const char* text, int* year, int* month, int* day, int* hour,
                             int* minute, int* second, int* millisecond, int format) {
  Fields f;
  const int status = parseText(text, format, &f);
  if (status != ZNS_DATE_OK) return status;
  store(year, f.year);
  store(month, f.month);
  store(day, f.day);
  store(hour, f.hour);
  store(minute, f.minute);
  store(second, f.second);
  store(millisecond, f.millisecond);
  return ZNS_DATE_OK;
}

int zns_date_to_string(double number, int form, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return ZNS_DATE_ERR_BUFFER;
  buffer[0] = '\0';
  if (form != ZNS_DATE_FORM_DEFAULT && form != ZNS_DATE_FORM_ISO_MILLI &&
      form != ZNS_DATE_FORM_ISO) {
    return ZNS_DATE_ERR_ARGUMENT;
  }
  int64_t ms = 0;
  if (!msFromNumber(number, &ms)) return ZNS_DATE_ERR_ARGUMENT;
  const size_t length = form == ZNS_DATE_FORM_ISO_MILLI ? 23 : 19;
  if (size < length + 1) return ZNS_DATE_ERR_BUFFER;

  const Fields f = fieldsFromMs(ms);
  char* p = write2(buffer, f.year / 100);
  p = write2(p, f.year % 100);
  *p++ = '-';
  p = write2(p, f.month);
  *p++ = '-';
  p = write2(p, f.day);
  *p++ = form == ZNS_DATE_FORM_DEFAULT ? ' ' : 'T';
  p = write2(p, f.hour);
  *p++ = ':';
  p = write2(p, f.minute);
  *p++ = ':';
  p = write2(p, f.second);
  if (form == ZNS_DATE_FORM_ISO_MILLI) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + f.millisecond / 100);
    p = write2(p, f.millisecond % 100);
  }
  *p = '\0';
  return ZNS_DATE_OK;
}

// ---- The clock -----------------------------------------------------------------

double zns_timetoday() {
  timespec now{};
  tm local{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || localtime_r(&now.tv_sec, &local) == nullptr) {
    return 0.0;
  }
  // A zone database with leap seconds may report second 60; it is kept in
  // the second before, as the date number has no place for it.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  double number = 0.0;
  if (!zns_compose_date_milli(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, second, static_cast<int>(now.tv_nsec / 1000000),
                              &number)) {
    return 0.0;
  }
  return number;
}

double zns_gmtimetoday() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0.0;
  // The system clock counts GMT seconds without leap seconds, just as the
  // date number counts days of 86400 seconds, so no calendar is needed.
  const int64_t ms = (static_cast<int64_t>(now.tv_sec) + kUnixEpochDay * 86400) * 1000 +
                     now.tv_nsec / 1000000;
  if (ms < 0 || ms > kLastMs) return 0.0;
  return static_cast<double>(ms) / kMsPerDayAsDouble;
}
