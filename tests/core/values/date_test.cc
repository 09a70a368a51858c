/*
 * Exercises ZnbDate, a date held as a count of days from 0001-01-01 (fractions are the time of
 * day) together with a null flag, through gtest cases grouped by theme. The helpers turn dates
 * into comparable Elements and build dates through assign(), so most tests check the same value by
 * text, by fields and by number. The cases cover null and ordering rules, failing input, element
 * and weekday extraction, text output and parsing, and the process-wide time-base and text-flag
 * settings. Tests that change a zone, locale or global flag restore it before finishing so later
 * cases see the defaults.
 */
#include "znb/date.h"

#include <gtest/gtest.h>

#include "testing/scoped_time_zone.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/values/date_internal.h"
#include "znb/string.h"

namespace {

// Copies cStrSize() - 1 characters, which treats cStrSize as counting a trailing terminator that
// the std::string must not contain.
std::string str(const ZnbString& s) { return std::string(s.asCstr(), s.cStrSize() - 1); }

// One date split into fields, compared with defaulted == so a whole date can be checked in one
// EXPECT_EQ.
struct Elements {
  int year, month, day, hour, minute, second, millisecond;
  bool operator==(const Elements&) const = default;
};

// gtest finds this overload by name to print Elements in failure messages instead of raw bytes.
void PrintTo(const Elements& e, std::ostream* out) {
  *out << e.year << '-' << e.month << '-' << e.day << ' ' << e.hour << ':' << e.minute << ':'
       << e.second << '.' << e.millisecond;
}

Elements elementsOf(const ZnbDate& date) {
  // Every field starts at -1, so a field getElements fails to write shows up as -1 rather than as
  // a plausible value.
  Elements e{-1, -1, -1, -1, -1, -1, -1};
  date.getElements(&e.year, &e.month, &e.day, &e.hour, &e.minute, &e.second, &e.millisecond);
  return e;
}

// Builds through assign() rather than a constructor, so the tests that use it exercise the assign
// path.
ZnbDate dateOf(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
               int millisecond = 0) {
  ZnbDate date;
  date.assign(year, month, day, hour, minute, second, millisecond);
  return date;
}

using znb::testing::ScopedTimeZone;

// ---- Null rules and order -------------------------------------------------------

TEST(Date, DefaultDateIsNullWithNumberZero) {
  const ZnbDate date;
  EXPECT_TRUE(date.isNull());
  EXPECT_EQ(date.asDouble(), 0.0);
  const ZnbDate copy(date);
  EXPECT_TRUE(copy.isNull());
  ZnbDate assigned = dateOf(2024, 3, 5);
  assigned = date;
  EXPECT_TRUE(assigned.isNull());
  EXPECT_EQ(assigned.asDouble(), 0.0);
}

TEST(Date, OrderPutsNullFirst) {
  const ZnbDate null;
  ZnbDate nulledLater = dateOf(2024, 3, 5);
  // The date keeps its stored number after setNull, which is what the "null with a number" rows
  // rely on.
  nulledLater.setNull();  // a null date with a non-zero number
  const ZnbDate early = dateOf(1, 1, 1);  // number 0, like the default null date
  const ZnbDate late = dateOf(2024, 3, 5, 7, 8, 9, 1);
  const ZnbDate lateAgain = dateOf(2024, 3, 5, 7, 8, 9, 1);
  struct Row {
    const char* name;
    const ZnbDate& a;
    const ZnbDate& b;
    int compare;
  };
  // The rows check that the null flag, not the stored number, decides order: both nulls are equal
  // whatever their numbers, and a null sorts before the non-null date whose number is also 0.
  const Row rows[] = {
      {"null, null", null, null, 0},
      {"null, null with a number", null, nulledLater, 0},
      {"null, earliest date", null, early, -1},
      {"earliest date, null", early, null, 1},
      {"null with a number, earliest date", nulledLater, early, -1},
      {"earlier, later", early, late, -1},
      {"later, earlier", late, early, 1},
      {"equal", late, lateAgain, 0},
  };
  ZnbDateLess less;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.a.compare(row.b), row.compare);
    EXPECT_EQ(row.a < row.b, row.compare < 0);
    EXPECT_EQ(less(row.a, row.b), row.compare < 0);
  }

  // In containers: nulls first, then by time; a set keeps one null.
  std::vector<ZnbDate> dates = {late, null, early, dateOf(2000, 1, 1), nulledLater};
  // Sorted order is null, nulled, 0001-01-01, 2000-01-01, late; the two nulls may come in either
  // order, so only isNull is checked at 0 and 1.
  std::sort(dates.begin(), dates.end());
  EXPECT_TRUE(dates[0].isNull());
  EXPECT_TRUE(dates[1].isNull());
  EXPECT_EQ(dates[2].compare(early), 0);
  EXPECT_EQ(dates[4].compare(late), 0);
  const std::set<ZnbDate, ZnbDateLess> set(dates.begin(), dates.end());
  // Five dates go in, but the two nulls are equivalent under ZnbDateLess, so the set keeps four.
  ASSERT_EQ(set.size(), 4u);
  EXPECT_TRUE(set.begin()->isNull());
}

TEST(Date, FailuresGiveNull) {
  const ZnbDate valid = dateOf(2024, 3, 5, 7, 8, 9, 45);
  struct FieldRow {
    const char* name;
    int year, month, day, hour, minute, second, millisecond;
  };
  const FieldRow fieldRows[] = {
      {"February 30", 2024, 2, 30, 0, 0, 0, 0},
      {"February 29 of 2023", 2023, 2, 29, 0, 0, 0, 0},
      {"month 13", 2024, 13, 1, 0, 0, 0, 0},
      {"day 0", 2024, 1, 0, 0, 0, 0, 0},
      {"hour 24", 2024, 1, 1, 24, 0, 0, 0},
      {"second 60", 2024, 1, 1, 0, 0, 60, 0},
      {"year 0", 0, 1, 1, 0, 0, 0, 0},
      {"millisecond 1000", 2024, 1, 1, 0, 0, 0, 1000},
  };
  for (const FieldRow& row : fieldRows) {
    SCOPED_TRACE(row.name);
    // Each failure is assigned over a valid date, so the check proves that failure resets both the
    // null flag and the number to 0 instead of leaving the old value.
    ZnbDate date = valid;
    date.assign(row.year, row.month, row.day, row.hour, row.minute, row.second, row.millisecond);
    EXPECT_TRUE(date.isNull());
    EXPECT_EQ(date.asDouble(), 0.0);
    // The six-argument constructor takes no millisecond, so only rows whose failure lies elsewhere
    // can be repeated through it.
    if (row.millisecond == 0) {
      const ZnbDate built(row.year, row.month, row.day, row.hour, row.minute, row.second);
      EXPECT_TRUE(built.isNull());
    }
  }
  const char* const texts[] = {
      nullptr, "", "tomorrow", "2024-02-30", "2024-03-05T24:00", "13/13/2024",
      "07:08:09",  // a time alone is no date
      "2024-03-05T07:08:09+25:00", "42",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text == nullptr ? "(null)" : text);
    EXPECT_TRUE(ZnbDate(text).isNull());
    ZnbDate date = valid;
    date.assign(text);
    EXPECT_TRUE(date.isNull());
    EXPECT_EQ(date.asDouble(), 0.0);
  }
  // Valid day numbers run from 0 to 3652058, as the weekday loop shows, so -1 and 3652059 fall
  // just outside; the rest are not finite or far too large.
  const double numbers[] = {-1.0, 3652059.0, 1e300, NAN, INFINITY};
  for (double number : numbers) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(ZnbDate(number).isNull());
    ZnbDate date = valid;
    date.assign(number);
    EXPECT_TRUE(date.isNull());
  }
  // A failed date takes a good value again.
  ZnbDate date("2024-02-30");
  date.assign("2024-02-29");
  EXPECT_FALSE(date.isNull());
  EXPECT_EQ(elementsOf(date), (Elements{2024, 2, 29, 0, 0, 0, 0}));
}

// ---- Values --------------------------------------------------------------------------

TEST(Date, TextsAndFieldsGiveTheirElements) {
  struct Row {
    const char* text;
    Elements elements;
  };
  // "03/05/2024" reads month first, but "13/05/2024" becomes May 13 because 13 cannot be a month;
  // zone suffixes such as Z or -08:00 do not shift the clock time that is stored.
  const Row rows[] = {
      {"2024-03-05", {2024, 3, 5, 0, 0, 0, 0}},
      {"2024-03-05T07:08:09.045Z", {2024, 3, 5, 7, 8, 9, 45}},
      {"2024-03-05 07:08:09-08:00", {2024, 3, 5, 7, 8, 9, 0}},
      {"03/05/2024 7:08 PM", {2024, 3, 5, 19, 8, 0, 0}},
      {"13/05/2024", {2024, 5, 13, 0, 0, 0, 0}},
      {"05.03.2024 23:59:59,999", {2024, 3, 5, 23, 59, 59, 999}},
      {"0001-01-01T00:00:00", {1, 1, 1, 0, 0, 0, 0}},
      {"9999-12-31T23:59:59.999", {9999, 12, 31, 23, 59, 59, 999}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const ZnbDate date(row.text);
    ASSERT_FALSE(date.isNull());
    EXPECT_EQ(elementsOf(date), row.elements);
    const Elements& e = row.elements;
    // Text and fields must land on the same number, not just the same elements.
    EXPECT_EQ(date.compare(dateOf(e.year, e.month, e.day, e.hour, e.minute, e.second,
                                  e.millisecond)),
              0);
  }
  const ZnbDate sixFields(2024, 3, 5, 7, 8, 9);
  EXPECT_EQ(elementsOf(sixFields), (Elements{2024, 3, 5, 7, 8, 9, 0}));
}

TEST(Date, NumbersAreNormalisedToWholeMilliseconds) {
  const ZnbDate exact = dateOf(2024, 3, 5, 7, 8, 9, 45);
  // One millisecond as a fraction of a day, since the number counts days.
  const double ms = 1.0 / 86400000.0;
  // A 0.3 ms nudge is below the stored resolution and must come back as the exact millisecond.
  const ZnbDate nudged(exact.asDouble() + 0.3 * ms);
  ASSERT_FALSE(nudged.isNull());
  EXPECT_EQ(nudged.asDouble(), exact.asDouble());
  const ZnbDate nextDay(exact.asDouble() + 1.0);
  EXPECT_EQ(elementsOf(nextDay), (Elements{2024, 3, 6, 7, 8, 9, 45}));
  // Later times have larger numbers.
  EXPECT_LT(dateOf(2024, 3, 5, 7, 8, 9, 45).asDouble(), dateOf(2024, 3, 5, 7, 8, 9, 46).asDouble());
}

TEST(Date, GetElementsTakesNullPointers) {
  const ZnbDate date = dateOf(2024, 3, 5, 7, 8, 9, 45);
  int day = -1;
  int millisecond = -1;
  date.getElements(nullptr, nullptr, &day, nullptr, nullptr, nullptr, &millisecond);
  EXPECT_EQ(day, 5);
  EXPECT_EQ(millisecond, 45);
  date.getElements(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

  // A null date writes zeros to every field, even though setNull kept the number.
  ZnbDate nulled = date;
  nulled.setNull();
  EXPECT_EQ(elementsOf(nulled), (Elements{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(elementsOf(ZnbDate()), (Elements{0, 0, 0, 0, 0, 0, 0}));
  int year = -1;
  ZnbDate().getElements(&year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(year, 0);
}

TEST(Date, WeekDay) {
  struct Row {
    const char* text;
    int weekDay;
  };
  // Weekdays run 0 for Sunday to 6 for Saturday; 1582-10-04 being a Monday shows no Julian switch
  // is applied.
  const Row rows[] = {
      {"2024-03-05T23:59:59.999", 2}, {"1970-01-01", 4}, {"1969-12-31T23:59:59", 3},
      {"2000-02-29", 2},              {"1900-03-01", 4}, {"1582-10-15", 5},
      {"1582-10-04", 1},  // the calendar is proleptic Gregorian
      {"0001-01-01", 1},              {"9999-12-31", 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const ZnbDate date(row.text);
    EXPECT_EQ(date.getWeekDay(), row.weekDay);
    const Elements e = elementsOf(date);
    EXPECT_EQ(znb::detail::weekDayOf(e.year, e.month, e.day), row.weekDay);
  }
  EXPECT_EQ(ZnbDate().getWeekDay(), -1);
  ZnbDate nulled("2024-03-05");
  nulled.setNull();
  EXPECT_EQ(nulled.getWeekDay(), -1);

  // Day after day the weekday advances by one, across the whole range, and
  // the C library and the arithmetic used where it cannot reach agree.
  std::mt19937 random(5);
  std::uniform_int_distribution<int> anyDay(0, 3652057);
  for (int i = 0; i < 3000; ++i) {
    // The first two iterations pin both ends of the range; tomorrow of the last one is day
    // 3652058, the final valid day.
    const int day = i < 2 ? (i == 0 ? 0 : 3652057) : anyDay(random);
    // Adding 0.75 puts the time at 18:00, checking that the time of day does not change the
    // weekday.
    const ZnbDate today(static_cast<double>(day) + 0.75);
    const ZnbDate tomorrow(static_cast<double>(day) + 1.0);
    ASSERT_EQ(tomorrow.getWeekDay(), (today.getWeekDay() + 1) % 7) << "day " << day;
    const Elements e = elementsOf(today);
    ASSERT_EQ(znb::detail::weekDayOf(e.year, e.month, e.day), today.getWeekDay()) << "day " << day;
  }
  // The arithmetic alone, every day of the range.
  int expected = 1;  // 0001-01-01 was a Monday
  for (int day = 0; day < 3652059; ++day, expected = (expected + 1) % 7) {
    const Elements e = elementsOf(ZnbDate(static_cast<double>(day)));
    if (znb::detail::weekDayOf(e.year, e.month, e.day) != expected) {
      // FAIL returns from the test, so only the first wrong day of the roughly 3.65 million is
      // reported.
      FAIL() << testing::PrintToString(e) << " is not weekday " << expected;
    }
  }
}

// A zone whose summer time starts at 23:00, so that 23:00-23:59 on that day
// does not exist: the weekday of a date stored at 23:30 stays that day's.
TEST(Date, WeekDayIgnoresDaylightSavingJumps) {
  ScopedTimeZone zone("XST+3XDT,M10.1.0/23,M2.3.0/23");
  // Sunday 2023-10-01 is the first Sunday of October.
  EXPECT_EQ(ZnbDate("2023-10-01T23:30:00").getWeekDay(), 0);
  // 2024-02-18 is the third Sunday of February, the day the rule ends summer time, so both
  // transition days are checked.
  EXPECT_EQ(ZnbDate("2024-02-18T23:30:00").getWeekDay(), 0);
}

// ---- Text ----------------------------------------------------------------------------

TEST(Date, TextForms) {
  const ZnbDate date = dateOf(2024, 3, 5, 7, 8, 9, 45);
  // The one-flag form writes milliseconds in the ISO form only; the space form never writes them,
  // even when asked.
  EXPECT_EQ(str(date.asString(true)), "2024-03-05T07:08:09.045");
  EXPECT_EQ(str(date.asString(false)), "2024-03-05 07:08:09");
  EXPECT_EQ(str(date.asString(true, true)), "2024-03-05T07:08:09.045");
  EXPECT_EQ(str(date.asString(true, false)), "2024-03-05T07:08:09");
  EXPECT_EQ(str(date.asString(false, true)), "2024-03-05 07:08:09");
  EXPECT_EQ(str(date.asString(false, false)), "2024-03-05 07:08:09");
  // Each form reads back.
  for (bool iso : {false, true}) {
    for (bool milliseconds : {false, true}) {
      const ZnbString text = date.asString(iso, milliseconds);
      SCOPED_TRACE(str(text));
      const ZnbDate back(text.asCstr());
      ASSERT_FALSE(back.isNull());
      EXPECT_EQ(elementsOf(back).second, 9);
      // Milliseconds survive the round trip only in the ISO form that writes them; every other
      // form reads back with 0.
      EXPECT_EQ(elementsOf(back).millisecond, iso && milliseconds ? 45 : 0);
    }
  }
  // These forms write the stored number, null or not.
  EXPECT_EQ(str(ZnbDate().asString(false)), "0001-01-01 00:00:00");
  ZnbDate nulled = date;
  nulled.setNull();
  EXPECT_EQ(str(nulled.asString(true)), "2024-03-05T07:08:09.045");
}

TEST(Date, TextWithZone) {
  const ZnbDate date = dateOf(2024, 3, 5, 7, 8, 9, 999);
  struct Row {
    int hours;
    unsigned int minutes;
    const char* text;
  };
  // The clock time is never shifted by the offset and the 999 ms are dropped, not rounded up; a
  // zero offset writes Z, zero minutes omit ":MM", and minutes take the hours' sign, so -9 with 30
  // gives -09:30.
  const Row rows[] = {
      {0, 0, "2024-03-05T07:08:09Z"},
      {-5, 0, "2024-03-05T07:08:09-05"},
      {5, 30, "2024-03-05T07:08:09+05:30"},
      {0, 45, "2024-03-05T07:08:09+00:45"},
      {-9, 30, "2024-03-05T07:08:09-09:30"},
      {-10, 0, "2024-03-05T07:08:09-10"},
      {14, 5, "2024-03-05T07:08:09+14:05"},
      {9, 0, "2024-03-05T07:08:09+09"},
      {INT_MIN, 0, "2024-03-05T07:08:09-2147483648"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(str(date.asString(row.hours, row.minutes)), row.text);
  }
  // The year is not padded; a null date writes zeros.
  EXPECT_EQ(str(dateOf(999, 1, 2, 3, 4, 5).asString(0, 0)), "999-01-02T03:04:05Z");
  // Unlike the flag forms, the zoned form writes zeros for a null date, with year 0 unpadded.
  EXPECT_EQ(str(ZnbDate().asString(0, 0)), "0-00-00T00:00:00Z");
  ZnbDate nulled = date;
  nulled.setNull();
  EXPECT_EQ(str(nulled.asString(-5, 0)), "0-00-00T00:00:00-05");
}

// Date texts are the same whatever the C locale's decimal point.
TEST(Date, TextsIgnoreTheLocale) {
  // Copied into a string because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
  }
  const ZnbDate date = dateOf(2024, 3, 5, 7, 8, 9, 45);
  const std::string iso = str(date.asString(true));
  const std::string zoned = str(date.asString(5, 30));
  const ZnbDate parsed("2024-03-05T07:08:09.045");
  // The locale is restored before any check, so no later test runs with a comma decimal point.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(iso, "2024-03-05T07:08:09.045");
  EXPECT_EQ(zoned, "2024-03-05T07:08:09+05:30");
  EXPECT_EQ(parsed.compare(date), 0);
}

// ---- Now and the process-wide settings ----------------------------------------------

TEST(Date, CurrentDateFollowsTheTimeBase) {
  ScopedTimeZone zone("<+0530>-5:30");
  // The zone is five and a half hours ahead of GMT, so local minus GMT is 5.5/24 days; one minute
  // of tolerance covers the clock moving between calls.
  const double offset = 5.5 / 24.0;
  const double minute = 1.0 / 1440.0;
  // The time base must start off; the test would otherwise measure nothing.
  ASSERT_FALSE(znbDateTimeBaseGmt());
  const ZnbDate gmt = ZnbDate::currentDate(true);
  const ZnbDate local = ZnbDate::currentDate(false);
  ASSERT_FALSE(gmt.isNull());
  ASSERT_FALSE(local.isNull());
  EXPECT_NEAR(local.asDouble() - gmt.asDouble(), offset, minute);

  // With the GMT time base on, currentDate(false) gives GMT too, while currentDate(true) is
  // unchanged.
  znbDateSetTimeBaseGmt(true);
  const ZnbDate based = ZnbDate::currentDate(false);
  const ZnbDate gmtAgain = ZnbDate::currentDate(true);
  // Reset before the checks so later tests see the default setting.
  znbDateSetTimeBaseGmt(false);
  EXPECT_NEAR(based.asDouble(), gmt.asDouble(), minute) << "GMT, not local time";
  EXPECT_NEAR(gmtAgain.asDouble(), gmt.asDouble(), minute);
  // Now is a whole millisecond.
  EXPECT_EQ(ZnbDate(based.asDouble()).asDouble(), based.asDouble());
}

TEST(Date, TextFlagsAreSetAsAPair) {
  bool iso = true;
  bool milliseconds = true;
  // Both flags start false; the true initial values prove the getter writes them.
  znbDateGetTextFlags(&iso, &milliseconds);
  EXPECT_FALSE(iso);
  EXPECT_FALSE(milliseconds);
  znbDateSetTextFlags(true, false);
  znbDateGetTextFlags(&iso, &milliseconds);
  EXPECT_TRUE(iso);
  EXPECT_FALSE(milliseconds);
  znbDateSetTextFlags(true, true);
  // Either pointer may be null, so each flag can be read alone.
  znbDateGetTextFlags(&iso, nullptr);
  znbDateGetTextFlags(nullptr, &milliseconds);
  EXPECT_TRUE(iso);
  EXPECT_TRUE(milliseconds);
  // Restores the defaults so tests run after this one see false for both flags.
  znbDateSetTextFlags(false, false);
  znbDateGetTextFlags(&iso, &milliseconds);
  EXPECT_FALSE(iso);
  EXPECT_FALSE(milliseconds);
}

}  // namespace
