/*
 * Checks znbStringFormat against expected texts and against the C library, and checks znbGetUUID
 * for distinct short results. The helper holds() is the common check: a result must be non-null,
 * carry exactly the expected bytes, and report a length() and cStrSize() that agree with those
 * bytes. The rows of kCases pin each conversion, each sequence that is not a conversion, and when
 * the result is null rather than empty. Later tests cover sharing of a first %S argument,
 * independence from LC_NUMERIC, pieces of sizes around 254 to 257 bytes, failing pool allocations,
 * and several threads at once.
 */
#include "znb/format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <latch>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/mempool_faults.h"
#include "znsys.h"

namespace {

// Takes cStrSize() - 1 bytes, so it relies on cStrSize() counting the terminator; any byte before
// it, even a NUL, lands in the std::string.
std::string str(const ZnbString& s) { return std::string(s.asCstr(), s.cStrSize() - 1); }

// Non-null, with exactly this text, and counts that agree with the text.
testing::AssertionResult holds(const ZnbString& s, const std::string& expected) {
  if (s.isNull()) return testing::AssertionFailure() << "null, expected \"" << expected << "\"";
  if (str(s) != expected) {
    return testing::AssertionFailure() << "\"" << str(s) << "\", expected \"" << expected << "\"";
  }
  // np_uchar_length reads the text up to its terminator, so a length() kept apart from the text
  // shows up as a mismatch here.
  const size_t chars = np_uchar_length(s.asCstr());
  // Comparing cStrSize() with strlen() + 1 catches a stored size that is off, or a NUL inside the
  // text, because str() above would still copy the full stored size.
  if (s.length() != chars || s.cStrSize() != strlen(s.asCstr()) + 1) {
    return testing::AssertionFailure() << "counts of \"" << expected << "\": length() " << s.length() << " vs "
                                       << chars << " characters, cStrSize() " << s.cStrSize();
  }
  return testing::AssertionSuccess();
}

// One row of the Format.Table test: a trace name, a function that builds the result, and the text
// it must hold.
struct FormatCase {
  const char* name;
  // A plain function pointer, so each row must use a lambda with no captures, which converts to
  // it.
  ZnbString (*format)();
  const char* expected;  // nullptr: the result must be null
};

// Arguments for %S, made when first used: the memory pool is set up after
// static initialization.
const ZnbString& nullString() {
  // Built with new and never deleted, so no destructor runs at exit; the function-local static is
  // built on first call, after the pool exists.
  static const ZnbString* const s = new ZnbString;
  return *s;
}
const ZnbString& ownedString() {
  // The false argument makes an owned string; FirstStringArgumentIsShared contrasts it with true,
  // a text borrowed in place.
  static const ZnbString* const s = new ZnbString("owned", false);
  return *s;
}
const ZnbString& emptyString() {
  static const ZnbString* const s = new ZnbString("", false);
  return *s;
}

// Every conversion and every non-conversion, one argument list each. Where a
// sequence consumes no argument, a conversion after it shows which argument
// it got.
const FormatCase kCases[] = {
    // Null and empty results.
    {"empty format", [] { return znbStringFormat(""); }, nullptr},
    {"%s of an empty text", [] { return znbStringFormat("%s", ""); }, ""},
    {"%s of a null text", [] { return znbStringFormat("%s", static_cast<const char*>(nullptr)); }, ""},
    {"%S of a null string", [] { return znbStringFormat("%S", &nullString()); }, nullptr},
    {"%S of null twice", [] { return znbStringFormat("%S%S", &nullString(), &nullString()); }, nullptr},
    {"%S of an empty string", [] { return znbStringFormat("%S", &emptyString()); }, ""},
    {"null %S after empty %s", [] { return znbStringFormat("%s%S", "", &nullString()); }, ""},
    {"empty %s after null %S", [] { return znbStringFormat("%S%s", &nullString(), ""); }, ""},
    {"null %S after text", [] { return znbStringFormat("x%S", &nullString()); }, "x"},
    // Literal text.
    {"plain text", [] { return znbStringFormat("no conversion"); }, "no conversion"},
    {"multi-byte text", [] { return znbStringFormat("\xE2\x82\xAC%d\xC3\xA9", 1); }, "\xE2\x82\xAC" "1\xC3\xA9"},
    // The conversion table.
    {"%%", [] { return znbStringFormat("100%%"); }, "100%"},
    {"%% takes no argument", [] { return znbStringFormat("%%%d", 3); }, "%3"},
    {"%d negative", [] { return znbStringFormat("%d", -5); }, "-5"},
    {"%d zero", [] { return znbStringFormat("%d|%lu|%I64u", 0, 0u, uint64_t{0}); }, "0|0|0"},
    {"%d extremes", [] { return znbStringFormat("%d %d", INT32_MIN, INT32_MAX); }, "-2147483648 2147483647"},
    {"%ld %li", [] { return znbStringFormat("%ld %li", INT32_MIN, -7); }, "-2147483648 -7"},
    {"%lu", [] { return znbStringFormat("%lu", 4294967295u); }, "4294967295"},
    {"%lld %lli", [] { return znbStringFormat("%lld %lli", INT64_MIN, int64_t{-1}); }, "-9223372036854775808 -1"},
    {"%llu", [] { return znbStringFormat("%llu", UINT64_MAX); }, "18446744073709551615"},
    {"%llllu counts as %llu", [] { return znbStringFormat("%llllu", UINT64_MAX); }, "18446744073709551615"},
    {"%llld counts as %lld", [] { return znbStringFormat("%llld", INT64_MIN); }, "-9223372036854775808"},
    {"%I64i", [] { return znbStringFormat("%I64i", INT64_MIN); }, "-9223372036854775808"},
    {"%I64u", [] { return znbStringFormat("%I64u", UINT64_MAX); }, "18446744073709551615"},
    {"%g half", [] { return znbStringFormat("%g", 0.5); }, "0.5"},
    {"%g fifteen digits", [] { return znbStringFormat("%g", 1.0 / 3.0); }, "0.333333333333333"},
    {"%g exponent", [] { return znbStringFormat("%g|%g", 1e20, -2.5e-7); }, "1e+20|-2.5e-07"},
    {"%g integral", [] { return znbStringFormat("%g", 42.0); }, "42"},
    {"%s", [] { return znbStringFormat("'%s'", "user \xC3\xA9"); }, "'user \xC3\xA9'"},
    {"%S owned", [] { return znbStringFormat("<%S>", &ownedString()); }, "<owned>"},
    {"%S then text", [] { return znbStringFormat("%S!", &ownedString()); }, "owned!"},
    // Sequences that are not conversions.
    {"%q", [] { return znbStringFormat("%q"); }, "%q"},
    {"%5d takes no argument", [] { return znbStringFormat("%5d%d", 7, 8); }, "%5d7"},
    {"%c %f %x %i %u /", [] { return znbStringFormat("%c%f%x%i%u%/%d", 9); }, "%c%f%x%i%u%/9"},
    {"% and a multi-byte character", [] { return znbStringFormat("%\xC3\xA9"); }, "%\xC3\xA9"},
    {"% before a space", [] { return znbStringFormat("50% off"); }, "50% off"},
    {"%lx", [] { return znbStringFormat("%lx%d", 4); }, "%lx4"},
    {"%l%d copies %l%", [] { return znbStringFormat("%l%d%d", 4); }, "%l%d4"},
    {"%llx gives %lx", [] { return znbStringFormat("%llx%d", 4); }, "%lx4"},
    {"%lllx gives %lx", [] { return znbStringFormat("%lllx"); }, "%lx"},
    {"%l at the end", [] { return znbStringFormat("a%l"); }, "a%l"},
    {"%ll at the end", [] { return znbStringFormat("a%lll"); }, "a%l"},
    {"%Ix drops the I", [] { return znbStringFormat("%Ix"); }, "%x"},
    {"%I64x", [] { return znbStringFormat("%I64x%d", 2); }, "%64x2"},
    {"%I6 at the end", [] { return znbStringFormat("%I6"); }, "%6"},
    {"%I at the end", [] { return znbStringFormat("%I"); }, "%"},
    {"%I then a conversion", [] { return znbStringFormat("%I%d", 3); }, "%3"},
    {"%I32i", [] { return znbStringFormat("%I32i"); }, "%32i"},
    {"trailing %", [] { return znbStringFormat("abc%"); }, "abc%"},
    {"lone %", [] { return znbStringFormat("%"); }, "%"},
    // Whole messages.
    {"error text", [] { return znbStringFormat("Failed to authenticate user '%s' (%s).", "ann", "expired"); },
     "Failed to authenticate user 'ann' (expired)."},
    {"uri", [] { return znbStringFormat("%s://%s.%s/%s/", "http", "www", "example", "path"); },
     "http://www.example/path/"},
    {"every conversion in turn",
     [] {
       // One argument per conversion, each of the width its modifier reads: int for %d, %ld and
       // %li, unsigned for %lu, 64-bit for the %ll and %I64 forms, double for %g, char* for %s and
       // a ZnbString pointer for %S. A single mismatch would shift every later field.
       return znbStringFormat("%d,%ld,%li,%lu,%lld,%lli,%llu,%I64i,%I64u,%g,%s,%S", -1, -2, -3, 4u, int64_t{-5},
                              int64_t{-6}, uint64_t{7}, int64_t{-8}, uint64_t{9}, 1.5, "s", &ownedString());
     },
     "-1,-2,-3,4,-5,-6,7,-8,9,1.5,s,owned"},
};

// Each row runs under its name, so a failure names the row; a nullptr expectation is checked with
// isNull() alone, not with holds().
TEST(Format, Table) {
  for (const FormatCase& row : kCases) {
    SCOPED_TRACE(row.name);
    const ZnbString result = row.format();
    if (row.expected == nullptr) {
      EXPECT_TRUE(result.isNull()) << '"' << result.asCstr() << '"';
    } else {
      EXPECT_TRUE(holds(result, row.expected));
    }
  }
}

TEST(Format, NullFormatGivesNull) {
  // A null format pointer gives a null result, just as the empty format does in the table.
  EXPECT_TRUE(znbStringFormat(nullptr).isNull());
}

// A %S met while the result is null takes the argument's state: it shares
// the record of an owned string and borrows a borrowed text in place. Met
// later, it is copied in, and the argument stays as it was.
TEST(Format, FirstStringArgumentIsShared) {
  const ZnbString owned("shared text", false);
  const ZnbString adopted = znbStringFormat("%S", &owned);
  // Equal pointers show the result shares the argument's record rather than holding a copy.
  EXPECT_EQ(adopted.asCstr(), owned.asCstr());

  static const char kBorrowed[] = "borrowed text";
  const ZnbString borrowed(kBorrowed, true);
  // kBorrowed is static, so it outlives every result that borrows it.
  EXPECT_EQ(znbStringFormat("%S", &borrowed).asCstr(), kBorrowed);

  // The empty %s already makes the result non-null (compare the row "null %S after empty %s"), so
  // this %S is copied in, and the pointers differ.
  ZnbString later = znbStringFormat("%s%S", "", &owned);
  EXPECT_NE(later.asCstr(), owned.asCstr());
  EXPECT_TRUE(holds(later, "shared text"));

  // The first %S shares owned's record and the second is appended, so the lines after it check
  // that the append did not write into either argument.
  ZnbString extended = znbStringFormat("%S+%S", &owned, &borrowed);
  EXPECT_TRUE(holds(extended, "shared text+borrowed text"));
  EXPECT_TRUE(holds(owned, "shared text"));
  EXPECT_TRUE(holds(borrowed, "borrowed text"));
}

// Restores the C numeric locale when the scope ends.
class NumericLocale {
 public:
  // set_ records whether the locale exists, so a test can skip instead of failing where it is not
  // installed.
  explicit NumericLocale(const char* name) : set_(setlocale(LC_NUMERIC, name) != nullptr) {}
  // Resets to "C" whatever was in force before, so each scope ends in the C numeric locale.
  ~NumericLocale() { setlocale(LC_NUMERIC, "C"); }
  NumericLocale(const NumericLocale&) = delete;
  NumericLocale& operator=(const NumericLocale&) = delete;
  bool set() const { return set_; }

 private:
  bool set_;
};

TEST(Format, FloatingPointIgnoresTheLocale) {
  NumericLocale locale("de_DE.UTF-8");
  if (!locale.set()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  char printed[16];
  snprintf(printed, sizeof printed, "%.1f", 0.5);
  // Proves the comma locale is really in force; without it, the %g checks below would pass
  // trivially.
  ASSERT_STREQ(printed, "0,5") << "the locale should use a decimal comma";
  EXPECT_TRUE(holds(znbStringFormat("%g", 0.5), "0.5"));
  // 1e-300 needs a three-digit exponent, and -1234.25 mixes a sign with a fraction.
  EXPECT_TRUE(holds(znbStringFormat("x=%g; y=%g", -1234.25, 1e-300), "x=-1234.25; y=1e-300"));
}

// Integers read exactly as the C library prints them, at every digit count
// and at the extremes.
TEST(Format, IntegersMatchTheCLibrary) {
  // 2^63 and 2^63 - 1 sit on either side of the point where the static_cast<int64_t> below turns
  // the value negative: 2^63 reads as INT64_MIN.
  std::vector<uint64_t> values = {0, 1, std::numeric_limits<uint64_t>::max(),
                                  uint64_t{1} << 63, (uint64_t{1} << 63) - 1};
  // The bound max / 10 stops at 10^18, so power * 10 never overflows. Each power adds four values:
  // for power 1 they are 0, 1, 2 and 9, and for 10^18 the last is 10^19 - 1.
  for (uint64_t power = 1; power <= std::numeric_limits<uint64_t>::max() / 10; power *= 10) {
    for (uint64_t near : {power - 1, power, power + 1, power * 10 - 1}) values.push_back(near);
  }
  std::mt19937_64 random(7);
  // The random shift of 0 to 63 bits spreads values over every bit width, and the fixed seed 7
  // repeats the same values on each run.
  for (int i = 0; i < 2000; ++i) values.push_back(random() >> (random() % 64));
  for (uint64_t value : values) {
    SCOPED_TRACE(value);
    char expected[64];
    snprintf(expected, sizeof expected, "%" PRIu64 " %" PRId64, value, static_cast<int64_t>(value));
    EXPECT_TRUE(holds(znbStringFormat("%I64u %I64i", value, static_cast<int64_t>(value)), expected));
    EXPECT_TRUE(holds(znbStringFormat("%llu %lld", value, static_cast<int64_t>(value)), expected));
    // Only the low 32 bits go to %lu and %ld, which take 32-bit arguments, as the table rows also
    // show.
    const auto low = static_cast<uint32_t>(value);
    snprintf(expected, sizeof expected, "%u %d", low, static_cast<int32_t>(low));
    EXPECT_TRUE(holds(znbStringFormat("%lu %ld", low, static_cast<int32_t>(low)), expected));
  }
}

// '%g' writes what ZnbString::assign(double) writes, under the C locale and
// one with a decimal comma.
TEST(Format, FloatingPointMatchesTheStringConversion) {
  // Signed zeros, 1e15 and 1e16 on either side of the fifteen digits %g keeps, 1e-5 and 1e-4 near
  // the switch to exponent form, the extremes, the infinities and NaN.
  std::vector<double> values = {0.0, -0.0, 0.5, -1.25, 1e15, 1e16, 123456789012345678.0, 1e-5, 1e-4,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 random(11);
  for (int i = 0; i < 1000; ++i) {
    const uint64_t bits = random();
    double value;
    // memcpy reinterprets raw bits as a double, so NaNs, infinities and subnormals all turn up.
    memcpy(&value, &bits, sizeof value);
    values.push_back(value);
    // bits >> 20 is below 2^44, so the cast stays non-negative; dividing by 1024 gives values with
    // at most ten fraction bits.
    values.push_back(static_cast<double>(static_cast<int64_t>(bits >> 20)) / 1024.0);
  }
  // Each NumericLocale resets to "C" at the end of its iteration; a locale that is not installed
  // is skipped with continue.
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    NumericLocale numeric(locale);
    if (!numeric.set()) continue;
    for (double value : values) {
      ZnbString expected;
      // The expectation comes from ZnbString::assign(double) under the same locale, so the test
      // pins agreement between the two, not any fixed text.
      expected.assign(value);
      SCOPED_TRACE(std::string(locale) + ": " + str(expected));
      EXPECT_TRUE(holds(znbStringFormat("%g", value), str(expected)));
    }
  }
}

// Text of `bytes` bytes mixing ASCII, two- and three-byte characters; the
// cut at `bytes` may split the last character.
std::string mixedText(size_t bytes, char first) {
  // One-, two- and three-byte pieces, so a cut at any byte count can fall inside a character.
  static const char* const kWords[] = {"ab", "\xC3\xA9", "c ", "\xE2\x82\xAC", "d"};
  // The first byte differs between lead ('L') and argument ('a') text, so misplaced pieces show in
  // the result.
  std::string text(1, first);
  // Appends whole words until the size is reached, then cuts. For 4 bytes: "L" + "ab" = 3 bytes,
  // then + "\xC3\xA9" = 5, and resize(4) leaves "Lab\xC3". For 0 the loop never runs and resize
  // empties the text.
  for (size_t i = 0; text.size() < bytes; ++i) text += kWords[i % 5];
  text.resize(bytes);
  return text;
}

// Pieces of every size about the size where short pieces stop being
// gathered before they reach the result, in every order: the text, its
// characters and its null state come out as if each piece was appended alone,
// also where a character split between a piece and the next is joined again.
TEST(Format, PiecesOfAnyLengthJoinUp) {
  // Nine sizes for each of literal and argument, so 81 formats, with 254 to 257 bracketing where
  // pieces stop being gathered.
  const size_t kLengths[] = {0, 1, 100, 254, 255, 256, 257, 300, 700};
  for (size_t literal : kLengths) {
    for (size_t argument : kLengths) {
      SCOPED_TRACE("literal " + std::to_string(literal) + " bytes, argument " + std::to_string(argument));
      const std::string lead = mixedText(literal, 'L');
      const std::string text = mixedText(argument, 'a');
      const ZnbString string(text.c_str(), false);
      // The %d keeps the result non-null even when both texts are empty, so holds() applies to
      // every pair; where a cut lead meets the argument, length() must still count as
      // np_uchar_length does on the joined bytes.
      const std::string format = lead + "%s" + lead + "%S%d" + lead + "%S" + lead;
      const ZnbString result = znbStringFormat(format.c_str(), text.c_str(), &string, -17, &string);
      EXPECT_TRUE(holds(result, lead + text + lead + text + "-17" + lead + text + lead));
    }
  }
  // A character cut short in the format and completed by the argument.
  const std::string euroTail = "\x82\xAC";
  // With padding 0, the lead byte and its two continuation bytes are split between format and
  // argument; padding 300 makes each piece longer than the sizes above.
  for (size_t padding : {size_t{0}, size_t{300}}) {
    SCOPED_TRACE("padding " + std::to_string(padding));
    const std::string pad(padding, 'p');
    const std::string tail = pad + euroTail;
    EXPECT_TRUE(holds(znbStringFormat((pad + "\xE2%s").c_str(), tail.c_str()), pad + "\xE2" + tail));
    const std::string lead = pad + "\xE2";
    // Here the argument ends with the lead byte and the format's literal supplies the rest, the
    // reverse of the line above.
    EXPECT_TRUE(holds(znbStringFormat("%s\x82\xAC!", lead.c_str()), lead + euroTail + "!"));
  }
}

// Running out of memory part way loses text but never gives a broken string.
TEST(Format, OutOfMemoryLeavesAValidString) {
  // Both %s arguments are 400 bytes, above every piece size in PiecesOfAnyLengthJoinUp.
  const std::string longText(400, 'x');
  const std::string expected = "a" + longText + "b-3c0.5d" + longText;
  // Lets 0 to 11 allocations succeed before the pool fails, so the failure lands at a different
  // step of the format each time.
  for (int successes = 0; successes < 12; ++successes) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(successes));
    znb::testing::setMemPoolFailAfter(successes);
    const ZnbString result = znbStringFormat("a%sb%dc%gd%s", longText.c_str(), -3, 0.5, longText.c_str());
    // Reset right after the call, so only znbStringFormat runs under the limit; the full result at
    // the end shows -1 lifts it.
    znb::testing::setMemPoolFailAfter(-1);
    if (!result.isNull()) {
      // Only consistency can be checked here: whatever text survives must agree with its own
      // counts, and it may be shorter than the whole.
      EXPECT_TRUE(holds(result, str(result)));
      EXPECT_LE(str(result).size(), expected.size());
    }
  }
  // After the failures, the same call gives the whole text, so no failed call left state behind.
  EXPECT_TRUE(holds(znbStringFormat("a%sb%dc%gd%s", longText.c_str(), -3, 0.5, longText.c_str()), expected));
}

TEST(Format, UuidsAreDistinctShortTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const ZnbString id = znbGetUUID();
    ASSERT_FALSE(id.isNull());
    const std::string text = str(id);
    ASSERT_FALSE(text.empty());
    // At most 23 bytes; ASSERT ends the test at the first repeat or overlong id.
    ASSERT_LE(text.size(), 23u) << text;
    ASSERT_TRUE(seen.insert(text).second) << "repeated: " << text;
  }
}

// Shared by both FormatConcurrency tests.
constexpr int kThreads = 4;

TEST(FormatConcurrency, UuidsAreDistinctAcrossThreads) {
  constexpr int kPerThread = 5000;
  std::vector<std::vector<std::string>> ids(kThreads);
  // Every thread waits at the latch, so all start generating together and their calls overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own ids[t], and the outer vector is sized up front, so the
    // threads need no lock.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(str(znbGetUUID()));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const auto& list : ids) {
    for (const std::string& id : list) {
      EXPECT_FALSE(id.empty());
      EXPECT_TRUE(seen.insert(id).second) << "repeated: " << id;
    }
  }
  // The set holds only distinct ids, so equal sizes mean no thread repeated any id, whether its
  // own or another's.
  EXPECT_EQ(seen.size(), size_t{kThreads} * kPerThread);
}

// Threads format with one shared string argument at once: a first %S shares
// its record between threads, and writing to the result must copy it first.
TEST(FormatConcurrency, SharedStringArgument) {
  // 300 bytes, above the piece sizes, and const: every thread reads it and none may change it.
  const ZnbString shared(std::string(300, 's').c_str(), false);
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 2000; ++i) {
        ZnbString adopted = znbStringFormat("%S", &shared);
        // adopted began by sharing shared's record, so this append must copy it first; otherwise
        // shared would gain a "!" seen by every thread and by the check after the join.
        adopted.append("!");
        const ZnbString mixed = znbStringFormat("%d:%S:%s", t, &shared, "end");
        if (str(adopted) != str(shared) + "!" ||
            str(mixed) != std::to_string(t) + ":" + str(shared) + ":end") {
          // Failures are counted in an atomic and checked after the join, so the threads never
          // call gtest assertions.
          failures.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(str(shared), std::string(300, 's'));
}

}  // namespace
