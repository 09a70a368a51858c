// Date numbers, date texts and the clock: the epoch and unit, exact
// millisecond round trips over the whole range, calendar validation, the
// accepted and rejected texts, and reading back every form written.

#include "znsys.h"

#include <gtest/gtest.h>

#include "testing/scoped_time_zone.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <iterator>
#include <ostream>
#include <random>
#include <string>

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kDaysInRange = 3652059;  // 0001-01-01 to 10000-01-01
// The last valid millisecond, 9999-12-31 23:59:59.999, as NumbersOutsideTheRangeAreRejected
// confirms.
constexpr int64_t kLastMs = kDaysInRange * kMsPerDay - 1;
// Unix seconds of 0001-01-01 00:00:00 GMT.
constexpr int64_t kUnixSecondsOfDayZero = -62135596800;

// The defaulted == lets whole field sets be compared in one EXPECT_EQ. The time-only form leaves
// year, month and day at 0.
struct Fields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  bool operator==(const Fields&) const = default;
};

// Printer for gtest messages and PrintToString. Fixed widths make swapped or off-by-one fields
// easy to spot.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.year, f.month, f.day,
                f.hour, f.minute, f.second, f.millisecond);
  return out << text;
}

// The date number of a millisecond count, by its definition.
double numberOfMs(int64_t ms) { return static_cast<double>(ms) / 86400000.0; }

// The library returns nonzero on success; this turns that into a bool.
bool compose(const Fields& f, double* number) {
  return zns_compose_date_milli(f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond,
                                number) != 0;
}

bool decompose(double number, Fields* f) {
  return zns_decompose_date_milli(number, &f->year, &f->month, &f->day, &f->hour, &f->minute,
                                  &f->second, &f->millisecond) != 0;
}

// Defaults to ZNS_DATE_FORMAT_ANY, which lets the parser pick the form itself.
int parse(const char* text, Fields* f, int format = ZNS_DATE_FORMAT_ANY) {
  return zns_string_to_date_milli(text, &f->year, &f->month, &f->day, &f->hour, &f->minute,
                                  &f->second, &f->millisecond, format);
}

// The test's own Gregorian month lengths, independent of the library. For example, 1900 is not a
// leap year and 2000 is; index 0 is unused.
int daysIn(int year, int month) {
  static const int kLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return kLength[month] + (month == 2 && leap ? 1 : 0);
}

// ---- The date number ----------------------------------------------------------

TEST(DateNumber, EpochAndUnit) {
  struct Row {
    Fields fields;
    double number;
  };
  // Day zero is 0001-01-01 and the unit is one day, so 12:00 adds 0.5. 1970-01-01 is 719162 days
  // later, and 2000-01-01 18:00 is day 730119 plus 0.75.
  const Row rows[] = {
      {{1, 1, 1, 0, 0, 0, 0}, 0.0},
      {{1, 1, 2, 0, 0, 0, 0}, 1.0},
      {{1, 1, 1, 12, 0, 0, 0}, 0.5},
      {{1, 1, 1, 6, 0, 0, 0}, 0.25},
      {{1, 12, 31, 0, 0, 0, 0}, 364.0},
      {{2, 1, 1, 0, 0, 0, 0}, 365.0},
      {{1970, 1, 1, 0, 0, 0, 0}, 719162.0},
      {{2000, 1, 1, 18, 0, 0, 0}, 730119.75},
      {{9999, 12, 31, 0, 0, 0, 0}, 3652058.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.fields));
    double number = -1;
    ASSERT_TRUE(compose(row.fields, &number));
    EXPECT_EQ(number, row.number);
    Fields back;
    ASSERT_TRUE(decompose(row.number, &back));
    EXPECT_EQ(back, row.fields);
  }
}

// The calendar agrees with the C library's GMT calendar over the whole range.
TEST(DateNumber, AgreesWithTheCLibraryCalendar) {
  std::mt19937_64 random(20240305);
  // Draws whole seconds across the full range; adding kUnixSecondsOfDayZero turns them into Unix
  // time for gmtime_r.
  std::uniform_int_distribution<int64_t> seconds(0, kDaysInRange * 86400 - 1);
  for (int i = 0; i < 200000; ++i) {
    const int64_t s = seconds(random);
    // Needs a time_t wide enough for years 1 to 9999; gmtime_r returning null fails the case.
    const time_t unix = static_cast<time_t>(s + kUnixSecondsOfDayZero);
    tm t{};
    ASSERT_NE(gmtime_r(&unix, &t), nullptr);
    const Fields f{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                   static_cast<int>(s % 1000)};
    double number = -1;
    ASSERT_TRUE(compose(f, &number)) << f;
    // The number must equal the millisecond count divided by 86400000 exactly, not just
    // approximately.
    ASSERT_EQ(number, numberOfMs(s * 1000 + f.millisecond)) << f;
    // The floor of the number counts whole days since day zero.
    ASSERT_EQ(static_cast<int64_t>(std::floor(number)), s / 86400) << f;
  }
}

// Every day of years 1 to 9999, at the first and last millisecond of the day
// and at random times: compose and decompose are inverse, the whole part of
// the number counts the days, and numbers grow with time.
TEST(DateNumber, EveryDayRoundTripsExactly) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> msOfDay(0, kMsPerDay - 1);
  int64_t dayIndex = 0;
  double previous = -1;
  for (int year = 1; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= daysIn(year, month); ++day, ++dayIndex) {
        // The times are midnight, 1 ms, noon, two random times and the last millisecond of the
        // day. Only the first and last are in increasing order, so the ordering check uses just
        // those two.
        const int times[] = {0, 1, 43200000, msOfDay(random), msOfDay(random), kMsPerDay - 1};
        for (size_t i = 0; i < std::size(times); ++i) {
          const int ms = times[i];
          // Splits a millisecond of the day into fields, e.g. 43200000 gives 12:00:00.000.
          const Fields f{year, month, day, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                         ms % 1000};
          double number = -1;
          Fields back;
          // A day passes only if compose succeeds, decompose succeeds, and decompose gives back
          // the same fields.
          if (!compose(f, &number) || !decompose(number, &back) || back != f) {
            FAIL() << f << " came back as " << back;
          }
          if (number != numberOfMs(dayIndex * kMsPerDay + ms) ||
              static_cast<int64_t>(number) != dayIndex) {
            FAIL() << f << " has the number " << number << ", day " << dayIndex;
          }
          if (i == 0 || i + 1 == std::size(times)) {  // the others are not sorted
            if (!(number > previous)) FAIL() << f << " is not later than its predecessor";
            previous = number;
          }
        }
      }
    }
  }
  // Counting days by the test's own calendar must land exactly on kDaysInRange.
  EXPECT_EQ(dayIndex, kDaysInRange);
}

TEST(DateNumber, RandomMillisecondsRoundTripExactly) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<int64_t> anyMs(0, kLastMs);
  // Checks that decompose then compose restores the identical double, not merely a close one.
  auto check = [](int64_t ms) -> testing::AssertionResult {
    const double number = numberOfMs(ms);
    Fields f;
    double again = -1;
    if (!decompose(number, &f) || !compose(f, &again) || again != number) {
      return testing::AssertionFailure() << "ms " << ms << " came back as " << again;
    }
    // Numbers one step off (as arithmetic leaves them) still read as the
    // same millisecond.
    Fields below;
    Fields above;
    // nextafter moves one representable double down and up. Both neighbours must give the same
    // fields, so decompose must round to the nearest millisecond rather than truncate.
    if (!decompose(std::nextafter(number, -1.0), &below) ||
        !decompose(std::nextafter(number, 1e9), &above) || below != f || above != f) {
      return testing::AssertionFailure() << "neighbours of ms " << ms << " differ from " << f;
    }
    return testing::AssertionSuccess();
  };
  for (int i = 0; i < 2000000; ++i) ASSERT_TRUE(check(anyMs(random)));
  // The largest numbers have the coarsest spacing: every millisecond of the
  // last hour of the range, and of the first.
  for (int64_t ms = kLastMs - 3600000; ms <= kLastMs; ++ms) ASSERT_TRUE(check(ms));
  for (int64_t ms = 0; ms <= 3600000; ++ms) ASSERT_TRUE(check(ms));
}

TEST(DateNumber, DecomposeRoundsToTheNearestMillisecond) {
  double noon = -1;
  ASSERT_TRUE(zns_compose_date_milli(2024, 3, 5, 12, 0, 0, 0, &noon));
  // One millisecond expressed in days.
  const double ms = 1.0 / 86400000.0;
  struct Row {
    const char* name;
    double number;
    Fields fields;
  };
  // Half a millisecond is the threshold: 0.4 ms stays put, and 0.6 ms moves to the next or
  // previous millisecond, reaching 11:59:59.999 when earlier. A number 0.4 ms below zero still
  // rounds onto day zero.
  const Row rows[] = {
      {"0.4 ms later", noon + 0.4 * ms, {2024, 3, 5, 12, 0, 0, 0}},
      {"0.6 ms later", noon + 0.6 * ms, {2024, 3, 5, 12, 0, 0, 1}},
      {"0.4 ms earlier", noon - 0.4 * ms, {2024, 3, 5, 12, 0, 0, 0}},
      {"0.6 ms earlier", noon - 0.6 * ms, {2024, 3, 5, 11, 59, 59, 999}},
      {"a day later", noon + 1.0, {2024, 3, 6, 12, 0, 0, 0}},
      {"a week earlier", noon - 7.0, {2024, 2, 27, 12, 0, 0, 0}},
      {"a sixth of a day later", noon + 1.0 / 6.0, {2024, 3, 5, 16, 0, 0, 0}},
      {"just below zero", -0.4 * ms, {1, 1, 1, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fields f;
    ASSERT_TRUE(decompose(row.number, &f));
    EXPECT_EQ(f, row.fields);
  }
  // Without milliseconds the second is cut, never rounded up into the next
  // second or day.
  double late = -1;
  ASSERT_TRUE(zns_compose_date_milli(2024, 12, 31, 23, 59, 59, 999, &late));
  Fields f;
  ASSERT_TRUE(zns_decompose_date(late, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second));
  EXPECT_EQ(f, (Fields{2024, 12, 31, 23, 59, 59, 0}));
  // Null out pointers are skipped.
  int year = 0;
  ASSERT_TRUE(zns_decompose_date_milli(late, &year, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr));
  EXPECT_EQ(year, 2024);
}

TEST(DateNumber, NumbersOutsideTheRangeAreRejected) {
  const double ms = 1.0 / 86400000.0;
  struct Row {
    const char* name;
    double number;
  };
  // -0.6 ms rounds to before day zero and is refused, while -0.4 ms was accepted above. 0.4 ms
  // below kDaysInRange rounds onto 10000-01-01 and is refused too.
  const Row rows[] = {
      {"NaN", std::numeric_limits<double>::quiet_NaN()},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"minus infinity", -std::numeric_limits<double>::infinity()},
      {"a day before", -1.0},
      {"0.6 ms before", -0.6 * ms},
      {"10000-01-01", static_cast<double>(kDaysInRange)},
      {"rounds to 10000-01-01", static_cast<double>(kDaysInRange) - 0.4 * ms},
      {"huge", 1e300},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The -1 sentinel in every field proves decompose writes nothing when it fails.
    Fields f{-1, -1, -1, -1, -1, -1, -1};
    const Fields untouched = f;
    EXPECT_EQ(decompose(row.number, &f), false);
    EXPECT_EQ(f, untouched);
    // Starts the buffer with "x", so an empty result shows the writer cleared it on error.
    char text[128] = "x";
    EXPECT_EQ(zns_date_to_string(row.number, ZNS_DATE_FORM_DEFAULT, text, sizeof text),
              ZNS_DATE_ERR_ARGUMENT);
    EXPECT_STREQ(text, "");
  }
  Fields last;
  // One millisecond below kDaysInRange is the last accepted number.
  ASSERT_TRUE(decompose(static_cast<double>(kDaysInRange) - ms, &last));
  EXPECT_EQ(last, (Fields{9999, 12, 31, 23, 59, 59, 999}));
}

TEST(DateNumber, InvalidFieldsAreRejected) {
  struct Row {
    const char* name;
    Fields fields;
    bool valid;
  };
  const Row rows[] = {
      {"February 29 of a leap year", {2024, 2, 29, 0, 0, 0, 0}, true},
      {"February 29 of a 400th year", {2000, 2, 29, 0, 0, 0, 0}, true},
      {"February 29 of a common year", {2023, 2, 29, 0, 0, 0, 0}, false},
      {"February 29 of a 100th year", {1900, 2, 29, 0, 0, 0, 0}, false},
      {"February 30", {2024, 2, 30, 0, 0, 0, 0}, false},
      {"April 31", {2024, 4, 31, 0, 0, 0, 0}, false},
      {"December 32", {2024, 12, 32, 0, 0, 0, 0}, false},
      {"month 0", {2024, 0, 1, 0, 0, 0, 0}, false},
      {"month 13", {2024, 13, 1, 0, 0, 0, 0}, false},
      {"day 0", {2024, 1, 0, 0, 0, 0, 0}, false},
      {"negative day", {2024, 1, -1, 0, 0, 0, 0}, false},
      {"year 0", {0, 1, 1, 0, 0, 0, 0}, false},
      {"year 10000", {10000, 1, 1, 0, 0, 0, 0}, false},
      {"negative year", {-1, 1, 1, 0, 0, 0, 0}, false},
      {"hour 24", {2024, 1, 1, 24, 0, 0, 0}, false},
      {"hour -1", {2024, 1, 1, -1, 0, 0, 0}, false},
      {"minute 60", {2024, 1, 1, 0, 60, 0, 0}, false},
      {"second 60", {2024, 1, 1, 0, 0, 60, 0}, false},
      {"millisecond 1000", {2024, 1, 1, 0, 0, 0, 1000}, false},
      {"millisecond -1", {2024, 1, 1, 0, 0, 0, -1}, false},
      {"the last millisecond", {9999, 12, 31, 23, 59, 59, 999}, true},
      {"huge year", {std::numeric_limits<int>::max(), 1, 1, 0, 0, 0, 0}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Compose must leave the -7 sentinel alone on failure.
    double number = -7;
    EXPECT_EQ(compose(row.fields, &number), row.valid);
    if (!row.valid) {
      EXPECT_EQ(number, -7) << "nothing is stored on failure";
    }
    const Fields& f = row.fields;
    // The seconds-only composer gets a null out-pointer, so only its verdict is compared. Rows
    // with milliseconds are skipped because it takes none.
    if (f.millisecond == 0) {
      EXPECT_EQ(zns_compose_date(f.year, f.month, f.day, f.hour, f.minute, f.second, nullptr) != 0,
                row.valid);
    }
  }
}

// ---- Texts ------------------------------------------------------------------------

TEST(DateText, AcceptedTexts) {
  struct Row {
    const char* text;
    int format;  // what zns_get_date_format says
    Fields fields;
  };
  // Fractions are cut to milliseconds, not rounded: .123456789 gives 123 and .99999 gives 999. One
  // or two digits scale up, e.g. .1 gives 100.
  const Row rows[] = {
      {"2024-03-05", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 0, 0, 0, 0}},
      {"2024-03-05T07:08:09", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 0}},
      {"2024-03-05 07:08:09", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 0}},
      {"2024-03-05T07:08", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 0, 0}},
      {"2024-03-05T07:08:09.1", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 100}},
      {"2024-03-05T07:08:09.12", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 120}},
      {"2024-03-05T07:08:09.045", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 45}},
      {"2024-03-05T07:08:09.123456789", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 123}},
      {"2024-12-31T23:59:59.99999", ZNS_DATE_FORMAT_ISO, {2024, 12, 31, 23, 59, 59, 999}},
      {"2024-03-05T07:08:09,5", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 500}},
      {"2024-03-05T07:08:09Z", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 0}},
      {"2024-03-05T07:08:09.123Z", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 123}},
      {"2024-03-05T07:08Z", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 0, 0}},
      // Zones are checked, not applied: the clock time stays as written.
      {"2024-03-05T07:08:09+05", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 0}},
      {"2024-03-05T07:08:09-08:00", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 0}},
      {"2024-03-05T07:08:09+0530", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 0}},
      {"2024-03-05 23:30:00.5-23:59", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 23, 30, 0, 500}},
      {" \t2024-03-05T07:08:09 \n", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 7, 8, 9, 0}},
      {"2024-03-05 ", ZNS_DATE_FORMAT_ISO, {2024, 3, 5, 0, 0, 0, 0}},
      {"2024-02-29", ZNS_DATE_FORMAT_ISO, {2024, 2, 29, 0, 0, 0, 0}},
      {"2000-02-29", ZNS_DATE_FORMAT_ISO, {2000, 2, 29, 0, 0, 0, 0}},
      {"0001-01-01T00:00:00.000", ZNS_DATE_FORMAT_ISO, {1, 1, 1, 0, 0, 0, 0}},
      {"9999-12-31T23:59:59.999", ZNS_DATE_FORMAT_ISO, {9999, 12, 31, 23, 59, 59, 999}},
      // US: month first.
      {"03/05/2024", ZNS_DATE_FORMAT_US, {2024, 3, 5, 0, 0, 0, 0}},
      {"3/5/2024", ZNS_DATE_FORMAT_US, {2024, 3, 5, 0, 0, 0, 0}},
      {"12/31/2024 23:59:59", ZNS_DATE_FORMAT_US, {2024, 12, 31, 23, 59, 59, 0}},
      {"03/05/2024 07:08:09.250", ZNS_DATE_FORMAT_US, {2024, 3, 5, 7, 8, 9, 250}},
      {"3/5/2024 7:08 PM", ZNS_DATE_FORMAT_US, {2024, 3, 5, 19, 8, 0, 0}},
      {"3/5/2024 7:08:09 am", ZNS_DATE_FORMAT_US, {2024, 3, 5, 7, 8, 9, 0}},
      {"03/05/2024 12:00:00 AM", ZNS_DATE_FORMAT_US, {2024, 3, 5, 0, 0, 0, 0}},
      {"03/05/2024 12:30 pM", ZNS_DATE_FORMAT_US, {2024, 3, 5, 12, 30, 0, 0}},
      // European: day first, with '.' always and with '/' when the first
      // number cannot be a month.
      {"05.03.2024", ZNS_DATE_FORMAT_EUROPEAN, {2024, 3, 5, 0, 0, 0, 0}},
      {"5.3.2024 7:08:09,5", ZNS_DATE_FORMAT_EUROPEAN, {2024, 3, 5, 7, 8, 9, 500}},
      {"31.12.2024 23:59", ZNS_DATE_FORMAT_EUROPEAN, {2024, 12, 31, 23, 59, 0, 0}},
      {"13/05/2024", ZNS_DATE_FORMAT_EUROPEAN, {2024, 5, 13, 0, 0, 0, 0}},
      {"31/12/2024 23:59:59.999", ZNS_DATE_FORMAT_EUROPEAN, {2024, 12, 31, 23, 59, 59, 999}},
      // A time alone.
      {"07:08:09", ZNS_DATE_FORMAT_TIME, {0, 0, 0, 7, 8, 9, 0}},
      {"7:08", ZNS_DATE_FORMAT_TIME, {0, 0, 0, 7, 8, 0, 0}},
      {"23:59:59.999", ZNS_DATE_FORMAT_TIME, {0, 0, 0, 23, 59, 59, 999}},
  };
  // Each text must be detected as its form, then parse the same way under the any-form code, under
  // its own form code, and through the seconds-only parser.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(zns_get_date_format(row.text), row.format);
    // The -1 sentinel shows that time-only texts still write 0 into year, month and day.
    Fields any{-1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(parse(row.text, &any), ZNS_DATE_OK);
    EXPECT_EQ(any, row.fields);
    Fields named;
    EXPECT_EQ(parse(row.text, &named, row.format), ZNS_DATE_OK);
    EXPECT_EQ(named, row.fields);
    // Without milliseconds: the same fields, the milliseconds dropped.
    Fields seconds;
    EXPECT_EQ(zns_string_to_date(row.text, &seconds.year, &seconds.month, &seconds.day,
                                 &seconds.hour, &seconds.minute, &seconds.second,
                                 ZNS_DATE_FORMAT_ANY),
              ZNS_DATE_OK);
    // The seconds-only parser yields the same fields with the millisecond forced to 0.
    Fields expected = row.fields;
    expected.millisecond = 0;
    EXPECT_EQ(seconds, expected);
  }
}

TEST(DateText, RejectedTexts) {
  struct Row {
    const char* text;
    int status;
  };
  // Syntax errors mean the text fits no form; calendar errors mean the form fits but a field is
  // out of range. This includes zone offsets of 24 hours or 60 minutes, and hours past 12 with
  // AM/PM.
  const Row rows[] = {
      {nullptr, ZNS_DATE_ERR_ARGUMENT},
      {"", ZNS_DATE_ERR_SYNTAX},
      {"   ", ZNS_DATE_ERR_SYNTAX},
      {"now", ZNS_DATE_ERR_SYNTAX},
      // Not of any form.
      {"2024", ZNS_DATE_ERR_SYNTAX},
      {"2024-3-05", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-5", ZNS_DATE_ERR_SYNTAX},
      {"24-03-05", ZNS_DATE_ERR_SYNTAX},
      {"12024-03-05", ZNS_DATE_ERR_SYNTAX},
      {"2024/03/05", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05x", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T07", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T7:08:09", ZNS_DATE_ERR_SYNTAX},  // ISO hours have two digits
      {"2024-03-05T07:8", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T07:08:9", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T07:08:09.", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T07:08.5", ZNS_DATE_ERR_SYNTAX},  // a fraction needs seconds
      {"2024-03-05  07:08", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05t07:08", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T07:08:09+5", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T07:08:09+053", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T07:08:09+05:3", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T07:08:09+05:300", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T07:08:09ZZ", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05T07:08:09 Z", ZNS_DATE_ERR_SYNTAX},
      {"2024-03-05Z", ZNS_DATE_ERR_SYNTAX},  // a zone needs a time
      {"2024-03-05T07:08:09 PM", ZNS_DATE_ERR_SYNTAX},  // AM/PM belongs to the US form
      {"03/05/24", ZNS_DATE_ERR_SYNTAX},
      {"003/05/2024", ZNS_DATE_ERR_SYNTAX},
      {"03/005/2024", ZNS_DATE_ERR_SYNTAX},
      {"03.05/2024", ZNS_DATE_ERR_SYNTAX},
      {"03/05.2024", ZNS_DATE_ERR_SYNTAX},
      {"3/5/2024T07:08", ZNS_DATE_ERR_SYNTAX},
      {"3/5/2024 07:08 XM", ZNS_DATE_ERR_SYNTAX},
      {"3/5/2024 07:08 P", ZNS_DATE_ERR_SYNTAX},
      {"3/5/2024 07:08Z", ZNS_DATE_ERR_SYNTAX},
      {"5.3.2024 7:08 PM", ZNS_DATE_ERR_SYNTAX},
      {"7:8", ZNS_DATE_ERR_SYNTAX},
      {"123:00", ZNS_DATE_ERR_SYNTAX},
      // Numbers are no dates.
      {"42", ZNS_DATE_ERR_SYNTAX},
      {"-42", ZNS_DATE_ERR_SYNTAX},
      {"1 000", ZNS_DATE_ERR_SYNTAX},
      {"1-2", ZNS_DATE_ERR_SYNTAX},
      {"-.5", ZNS_DATE_ERR_SYNTAX},
      {"1.5e-3", ZNS_DATE_ERR_SYNTAX},
      {"1.2.3", ZNS_DATE_ERR_SYNTAX},
      {"e5", ZNS_DATE_ERR_SYNTAX},
      // The form is right, the calendar is not.
      {"2024-02-30", ZNS_DATE_ERR_INVALID},
      {"2023-02-29", ZNS_DATE_ERR_INVALID},
      {"1900-02-29", ZNS_DATE_ERR_INVALID},
      {"2024-00-10", ZNS_DATE_ERR_INVALID},
      {"2024-13-01", ZNS_DATE_ERR_INVALID},
      {"2024-04-31", ZNS_DATE_ERR_INVALID},
      {"2024-03-00", ZNS_DATE_ERR_INVALID},
      {"0000-01-01", ZNS_DATE_ERR_INVALID},
      {"2024-03-05T24:00:00", ZNS_DATE_ERR_INVALID},
      {"2024-03-05T23:60", ZNS_DATE_ERR_INVALID},
      {"2024-03-05T23:59:60", ZNS_DATE_ERR_INVALID},
      {"2024-03-05T07:08:09+24:00", ZNS_DATE_ERR_INVALID},
      {"2024-03-05T07:08:09-05:60", ZNS_DATE_ERR_INVALID},
      {"2024-03-05T07:08:09+9900", ZNS_DATE_ERR_INVALID},
      {"13/13/2024", ZNS_DATE_ERR_INVALID},
      {"02/30/2024", ZNS_DATE_ERR_INVALID},
      {"0/5/2024", ZNS_DATE_ERR_INVALID},
      {"32.01.2024", ZNS_DATE_ERR_INVALID},
      {"29.02.2023", ZNS_DATE_ERR_INVALID},
      {"03/05/2024 13:00 PM", ZNS_DATE_ERR_INVALID},
      {"03/05/2024 0:00 AM", ZNS_DATE_ERR_INVALID},
      {"03/05/2024 24:00", ZNS_DATE_ERR_INVALID},
      {"24:00", ZNS_DATE_ERR_INVALID},
      {"12:60:00", ZNS_DATE_ERR_INVALID},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text == nullptr ? "(null)" : row.text);
    // The -1 sentinel in every field proves a failed parse stores nothing.
    Fields f{-1, -1, -1, -1, -1, -1, -1};
    const Fields untouched = f;
    EXPECT_EQ(parse(row.text, &f), row.status);
    EXPECT_EQ(f, untouched) << "nothing is stored on failure";
  }
}

TEST(DateText, AFormatCodeForcesTheForm) {
  struct Row {
    const char* text;
    int format;
    int status;
    Fields fields;
  };
  // 05/03/2024 reads as May 3 under the US form and as March 5 under the European form. A text of
  // another form gives a syntax error, and an unknown format code gives an argument error.
  const Row rows[] = {
      {"05/03/2024", ZNS_DATE_FORMAT_US, ZNS_DATE_OK, {2024, 5, 3, 0, 0, 0, 0}},
      {"05/03/2024", ZNS_DATE_FORMAT_EUROPEAN, ZNS_DATE_OK, {2024, 3, 5, 0, 0, 0, 0}},
      {"13/05/2024", ZNS_DATE_FORMAT_US, ZNS_DATE_ERR_INVALID, {}},
      {"05.03.2024", ZNS_DATE_FORMAT_US, ZNS_DATE_ERR_SYNTAX, {}},
      {"2024-03-05", ZNS_DATE_FORMAT_US, ZNS_DATE_ERR_SYNTAX, {}},
      {"2024-03-05", ZNS_DATE_FORMAT_TIME, ZNS_DATE_ERR_SYNTAX, {}},
      {"07:08", ZNS_DATE_FORMAT_ISO, ZNS_DATE_ERR_SYNTAX, {}},
      {"2024-03-05", ZNS_DATE_FORMAT_UNKNOWN, ZNS_DATE_ERR_ARGUMENT, {}},
      {"2024-03-05", 99, ZNS_DATE_ERR_ARGUMENT, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " as format " + std::to_string(row.format));
    // Fields start at zero; failing rows expect them unchanged.
    Fields f;
    EXPECT_EQ(parse(row.text, &f, row.format), row.status);
    EXPECT_EQ(f, row.fields);
  }
}

TEST(DateText, FormatDetection) {
  struct Row {
    const char* text;
    int format;
  };
  // Detection looks at shape only: 2024-99-99 counts as ISO and 1.5e-3 as European, though the
  // parser rejects both. A slash date is European only when its first number exceeds 12, as in
  // 13/12/2024.
  const Row rows[] = {
      {nullptr, ZNS_DATE_FORMAT_UNKNOWN},
      {"", ZNS_DATE_FORMAT_UNKNOWN},
      {"abc", ZNS_DATE_FORMAT_UNKNOWN},
      {"2024", ZNS_DATE_FORMAT_UNKNOWN},
      {"2024/01/01", ZNS_DATE_FORMAT_UNKNOWN},
      {"123/4/2024", ZNS_DATE_FORMAT_UNKNOWN},
      {"-1/2/2024", ZNS_DATE_FORMAT_UNKNOWN},
      // By shape alone; the parser judges the fields.
      {"2024-99-99", ZNS_DATE_FORMAT_ISO},
      {"  2024-01-01", ZNS_DATE_FORMAT_ISO},
      {"99.99.9999", ZNS_DATE_FORMAT_EUROPEAN},
      {"1.5e-3", ZNS_DATE_FORMAT_EUROPEAN},
      {"12/12/2024", ZNS_DATE_FORMAT_US},   // ambiguous: month first
      {"12/13/2024", ZNS_DATE_FORMAT_US},
      {"13/12/2024", ZNS_DATE_FORMAT_EUROPEAN},
      {"13/13/2024", ZNS_DATE_FORMAT_US},   // neither: the US reading rejects it
      {"13/", ZNS_DATE_FORMAT_US},
      {"5:00", ZNS_DATE_FORMAT_TIME},
      {"99:99", ZNS_DATE_FORMAT_TIME},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text == nullptr ? "(null)" : row.text);
    EXPECT_EQ(zns_get_date_format(row.text), row.format);
  }
}

// ---- Writing --------------------------------------------------------------------

TEST(DateText, WrittenForms) {
  struct Row {
    Fields fields;
    const char* defaultText;
    const char* isoMilli;
    const char* iso;
  };
  // Years are zero-padded to four digits, e.g. 999 as 0999. The default form joins date and time
  // with a space and drops milliseconds.
  const Row rows[] = {
      {{2024, 3, 5, 7, 8, 9, 45},
       "2024-03-05 07:08:09",
       "2024-03-05T07:08:09.045",
       "2024-03-05T07:08:09"},
      {{1, 1, 1, 0, 0, 0, 0},
       "0001-01-01 00:00:00",
       "0001-01-01T00:00:00.000",
       "0001-01-01T00:00:00"},
      {{999, 10, 20, 1, 2, 3, 4},
       "0999-10-20 01:02:03",
       "0999-10-20T01:02:03.004",
       "0999-10-20T01:02:03"},
      {{9999, 12, 31, 23, 59, 59, 999},
       "9999-12-31 23:59:59",
       "9999-12-31T23:59:59.999",
       "9999-12-31T23:59:59"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.isoMilli);
    double number = 0;
    ASSERT_TRUE(compose(row.fields, &number));
    char text[128];
    ASSERT_EQ(zns_date_to_string(number, ZNS_DATE_FORM_DEFAULT, text, sizeof text), ZNS_DATE_OK);
    EXPECT_STREQ(text, row.defaultText);
    ASSERT_EQ(zns_date_to_string(number, ZNS_DATE_FORM_ISO_MILLI, text, sizeof text), ZNS_DATE_OK);
    EXPECT_STREQ(text, row.isoMilli);
    ASSERT_EQ(zns_date_to_string(number, ZNS_DATE_FORM_ISO, text, sizeof text), ZNS_DATE_OK);
    EXPECT_STREQ(text, row.iso);
  }
}

TEST(DateText, WritingFailsCleanly) {
  double number = 0;
  ASSERT_TRUE(zns_compose_date_milli(2024, 3, 5, 7, 8, 9, 45, &number));
  struct Row {
    const char* name;
    int form;
    size_t size;
    int status;
    const char* text;
  };
  // Sizes include the terminator: the 19-character default text needs 20 bytes, and 19 fails. The
  // exact-fit millisecond row uses kZnsDateTextSize.
  const Row rows[] = {
      {"unknown form 2", 2, 40, ZNS_DATE_ERR_ARGUMENT, ""},
      {"unknown form -1", -1, 40, ZNS_DATE_ERR_ARGUMENT, ""},
      {"default form, one byte short", ZNS_DATE_FORM_DEFAULT, 19, ZNS_DATE_ERR_BUFFER, ""},
      {"default form, exact fit", ZNS_DATE_FORM_DEFAULT, 20, ZNS_DATE_OK, "2024-03-05 07:08:09"},
      {"ISO form, one byte short", ZNS_DATE_FORM_ISO, 19, ZNS_DATE_ERR_BUFFER, ""},
      {"ISO with ms, one byte short", ZNS_DATE_FORM_ISO_MILLI, 23, ZNS_DATE_ERR_BUFFER, ""},
      {"ISO with ms, exact fit", ZNS_DATE_FORM_ISO_MILLI, kZnsDateTextSize, ZNS_DATE_OK,
       "2024-03-05T07:08:09.045"},
      {"one byte", ZNS_DATE_FORM_ISO, 1, ZNS_DATE_ERR_BUFFER, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char text[40];
    // The '#' fill reveals any write past the size passed in.
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(zns_date_to_string(number, row.form, text, row.size), row.status);
    EXPECT_STREQ(text, row.text);
    for (size_t i = row.size; i < sizeof text; ++i) ASSERT_EQ(text[i], '#') << "wrote byte " << i;
  }
  // A size of 0 must leave even the first byte untouched.
  char untouched = '#';
  EXPECT_EQ(zns_date_to_string(number, ZNS_DATE_FORM_ISO, &untouched, 0), ZNS_DATE_ERR_BUFFER);
  EXPECT_EQ(untouched, '#');
  EXPECT_EQ(zns_date_to_string(number, ZNS_DATE_FORM_ISO, nullptr, 128), ZNS_DATE_ERR_BUFFER);
}

// Whatever is written reads back, by itself and through format detection.
TEST(DateText, EveryWrittenFormReadsBack) {
  std::mt19937_64 random(3);
  std::uniform_int_distribution<int64_t> anyMs(0, kLastMs);
  const int forms[] = {ZNS_DATE_FORM_DEFAULT, ZNS_DATE_FORM_ISO_MILLI, ZNS_DATE_FORM_ISO};
  for (int i = 0; i < 200000; ++i) {
    // The first two rounds pin the ends of the range, 0 and kLastMs.
    const double number = numberOfMs(i < 2 ? (i == 0 ? 0 : kLastMs) : anyMs(random));
    Fields written;
    ASSERT_TRUE(decompose(number, &written));
    for (int form : forms) {
      char text[128];
      ASSERT_EQ(zns_date_to_string(number, form, text, sizeof text), ZNS_DATE_OK);
      // All three written forms are detected as ISO, including the default form with its space.
      ASSERT_EQ(zns_get_date_format(text), ZNS_DATE_FORMAT_ISO) << text;
      Fields read;
      ASSERT_EQ(parse(text, &read), ZNS_DATE_OK) << text;
      Fields expected = written;
      // Only the millisecond form keeps the millisecond; the other forms read back with 0.
      if (form != ZNS_DATE_FORM_ISO_MILLI) expected.millisecond = 0;
      ASSERT_EQ(read, expected) << text;
      if (form == ZNS_DATE_FORM_ISO_MILLI) {
        double again = -1;
        ASSERT_TRUE(compose(read, &again));
        // Only the millisecond form carries enough to rebuild the exact number.
        ASSERT_EQ(again, number) << text;
      }
    }
  }
}

// ---- The clock ----------------------------------------------------------------------

using znb::testing::ScopedTimeZone;

TEST(DateClock, LocalAndGmtNow) {
  // Half an hour off a whole hour, so that no zone mix-up passes by chance.
  ScopedTimeZone zone("<+0530>-5:30");
  // The POSIX TZ string "<+0530>-5:30" gives a zone 5.5 hours ahead of GMT, since POSIX negates
  // offsets. Reading GMT before and after the local call brackets it in time.
  const double before = zns_gmtimetoday();
  const double local = zns_timetoday();
  const double gmt = zns_gmtimetoday();
  // One minute in days, the tolerance for clock drift between calls.
  const double minute = 1.0 / 1440.0;
  EXPECT_GE(gmt, before);
  EXPECT_NEAR(local - gmt, 5.5 / 24.0, minute);
  // GMT agrees with the C library's clock.
  const double fromTime = (static_cast<double>(time(nullptr)) - kUnixSecondsOfDayZero) / 86400.0;
  EXPECT_NEAR(gmt, fromTime, minute);
  // Both are whole milliseconds.
  for (double now : {local, gmt}) {
    Fields f;
    double again = -1;
    ASSERT_TRUE(decompose(now, &f));
    ASSERT_TRUE(compose(f, &again));
    EXPECT_EQ(again, now);
  }
}

}  // namespace
