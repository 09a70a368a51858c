/*
 * Tests two groups of znsys.h functions. The first is np_stamp_diff and np_stamp_current, whose
 * NpStamp holds whole seconds plus millisecond and microsecond parts. The second is np_uniq_s64,
 * which writes text identifiers. np_stamp_diff is checked against a table of borrow, carry and
 * clamping cases and against plain microsecond arithmetic on random inputs, including a result
 * that overwrites an input. np_stamp_current is checked in its default wall-clock mode, and in
 * safe mode inside a child process because that mode cannot be undone. Identifiers are checked for
 * their shape and for being distinct within a process, across threads, and between a forked child
 * and its parent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "znsys.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

std::string show(const NpStamp& s) {
  return "{" + std::to_string(s.seconds) + ", " + std::to_string(s.millis) + ", " + std::to_string(s.micros) + "}";
}

// Returns an AssertionResult so that a failure prints both stamps in {seconds, millis, micros}
// form.
testing::AssertionResult sameStamp(const NpStamp& actual, const NpStamp& expected) {
  if (actual.seconds == expected.seconds && actual.millis == expected.millis && actual.micros == expected.micros) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << show(actual) << ", expected " << show(expected);
}

struct DiffCase {
  const char* name;
  NpStamp a;
  NpStamp b;
  NpStamp expected;
};

// Results are normalized: millis and micros lie in 0..999, and a negative span carries its sign
// only in seconds. For example, 0 − 0.0015 s becomes {-1, 998, 500}. Unnormalized inputs are
// allowed: 65535 ms + 65535 µs is 65.600535 s, whose negation is {-66, 399, 465}. Spans beyond the
// int64 seconds range clamp to {kMax, 999, 999} or {kMin, 0, 0}.
const DiffCase kDiffCases[] = {
    {"equal", {7, 123, 456}, {7, 123, 456}, {0, 0, 0}},
    {"whole seconds", {5, 0, 0}, {3, 0, 0}, {2, 0, 0}},
    {"no borrow", {5, 4, 5}, {3, 1, 2}, {2, 3, 3}},
    {"borrow micros and millis", {5, 1, 2}, {3, 4, 5}, {1, 996, 997}},
    {"borrow micros only", {1, 5, 0}, {1, 4, 1}, {0, 0, 999}},
    {"borrow millis only", {2, 0, 7}, {1, 1, 7}, {0, 999, 0}},
    {"negative whole seconds", {3, 0, 0}, {5, 0, 0}, {-2, 0, 0}},
    {"negative one microsecond", {3, 0, 0}, {3, 0, 1}, {-1, 999, 999}},
    {"negative 1.5 ms", {0, 0, 0}, {0, 1, 500}, {-1, 998, 500}},
    {"negative 2.75 s", {1, 250, 0}, {4, 0, 0}, {-3, 250, 0}},
    {"negative inputs", {-1, 500, 0}, {1, 500, 0}, {-2, 0, 0}},
    {"unnormalized input carries", {0, 1500, 2500}, {0, 0, 0}, {1, 502, 500}},
    {"unnormalized input borrows", {0, 0, 0}, {0, 65535, 65535}, {-66, 399, 465}},
    {"largest span", {kMax, 999, 999}, {0, 0, 0}, {kMax, 999, 999}},
    {"smallest span", {kMin, 0, 0}, {0, 0, 0}, {kMin, 0, 0}},
    {"just inside the range", {kMin + 1, 0, 0}, {0, 0, 1}, {kMin, 999, 999}},
    {"too large: clamped", {kMax, 0, 0}, {-1, 0, 0}, {kMax, 999, 999}},
    {"too large by the carry: clamped", {kMax, 1500, 0}, {0, 0, 0}, {kMax, 999, 999}},
    {"carry past the top: clamped", {kMax, 0, 0}, {-1, 999, 0}, {kMax, 999, 999}},
    {"too small: clamped", {kMin, 0, 0}, {1, 0, 0}, {kMin, 0, 0}},
    {"borrow past the bottom: clamped", {kMin, 0, 0}, {0, 0, 1}, {kMin, 0, 0}},
    {"widest span", {kMax, 999, 999}, {kMin, 0, 0}, {kMax, 999, 999}},
};

TEST(Stamp, DiffTable) {
  for (const DiffCase& row : kDiffCases) {
    SCOPED_TRACE(row.name);
    // The result starts with nonzero values, so every field must actually be written.
    NpStamp result{-5, 5, 5};
    ASSERT_EQ(np_stamp_diff(&row.a, &row.b, &result), 0);
    EXPECT_TRUE(sameStamp(result, row.expected));
  }
}

// Against a reference in whole microseconds: the difference of random
// normalized stamps, and the same again with the result in place of an input.
TEST(Stamp, DiffMatchesMicrosecondArithmetic) {
  std::mt19937_64 random(20240611);
  // Seconds of about ±4·10^9 go past 32 bits. Their microsecond totals (about ±4·10^15) and the
  // differences of those totals still fit in int64 for the reference.
  std::uniform_int_distribution<int64_t> seconds(-4000000000, 4000000000);
  std::uniform_int_distribution<int> part(0, 999);
  // Reference value in whole microseconds, which is exact for normalized stamps in the range
  // above.
  auto total = [](const NpStamp& s) { return s.seconds * 1000000 + s.millis * 1000 + s.micros; };
  for (int i = 0; i < 20000; ++i) {
    NpStamp a{seconds(random), static_cast<uint16_t>(part(random)), static_cast<uint16_t>(part(random))};
    const NpStamp b{seconds(random), static_cast<uint16_t>(part(random)), static_cast<uint16_t>(part(random))};
    NpStamp result;
    ASSERT_EQ(np_stamp_diff(&a, &b, &result), 0);
    ASSERT_LE(result.millis, 999);
    ASSERT_LE(result.micros, 999);
    ASSERT_EQ(total(result), total(a) - total(b)) << show(a) << " - " << show(b) << " gave " << show(result);
    const int64_t expected = total(a) - total(b);
    // Here the output is the first input itself. The result must still equal the difference
    // computed beforehand, so a may not be overwritten before it is fully read.
    ASSERT_EQ(np_stamp_diff(&a, &b, &a), 0);
    ASSERT_EQ(total(a), expected);
  }
}

TEST(Stamp, NullArgumentsAreRefused) {
  NpStamp stamp{1, 2, 3};
  EXPECT_EQ(np_stamp_diff(nullptr, &stamp, &stamp), -1);
  EXPECT_EQ(np_stamp_diff(&stamp, nullptr, &stamp), -1);
  EXPECT_EQ(np_stamp_diff(&stamp, &stamp, nullptr), -1);
  // The refused calls left the stamp untouched.
  EXPECT_TRUE(sameStamp(stamp, {1, 2, 3}));
  EXPECT_EQ(np_stamp_current(nullptr), -1);
}

int64_t secondsOf(std::chrono::nanoseconds since) {
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// By default a stamp is wall-clock time.
TEST(Stamp, DefaultModeReadsTheWallClock) {
  NpStamp now;
  ASSERT_EQ(np_stamp_current(&now), 0);
  const int64_t wall = secondsOf(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_LE(now.millis, 999);
  EXPECT_LE(now.micros, 999);
  EXPECT_NEAR(static_cast<double>(now.seconds), static_cast<double>(wall), 2.0);
}

// Safe mode switches the whole process for good, so it is checked in a child
// process: there stamps follow the monotonic clock and never go back.
TEST(Stamp, SafeModeIsMonotonic) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code names the check that failed. 1 is a read error; 2 means seconds more
  // than 2 away from steady_clock; 3 is a part out of range; 4 is a stamp earlier than the one
  // before. Safe mode is set twice to show that repeating it does no harm.
  EXPECT_EXIT(
      {
        np_stamp_set_safe_mode();
        np_stamp_set_safe_mode();
        NpStamp previous;
        if (np_stamp_current(&previous) != 0) std::exit(1);
        const int64_t monotonic = secondsOf(std::chrono::steady_clock::now().time_since_epoch());
        if (std::llabs(previous.seconds - monotonic) > 2) std::exit(2);
        for (int i = 0; i < 200000; ++i) {
          NpStamp now;
          NpStamp span;
          if (np_stamp_current(&now) != 0 || now.millis > 999 || now.micros > 999) std::exit(3);
          // In normalized form a negative seconds field is the only sign of a negative span, so it
          // reveals a clock going back.
          if (np_stamp_diff(&now, &previous, &span) != 0 || span.seconds < 0) std::exit(4);
          previous = now;
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Accepts 11 to 23 characters, a dash at index 9, and otherwise only digits and lowercase letters.
// 23 characters plus the terminator fill the 24-byte buffers used here.
bool wellFormedId(const char* id) {
  const size_t length = strlen(id);
  if (length < 11 || length > 23 || id[9] != '-') return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = id[i];
    if (i != 9 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

TEST(Uniq, IdentifiersAreWellFormedAndDistinct) {
  EXPECT_EQ(np_uniq_s64(nullptr), -1);
  std::set<std::string> seen;
  std::string prefix;
  for (int i = 0; i < 50000; ++i) {
    char buffer[24];
    // 'Z' is never valid in an identifier, so a missing terminator or unwritten byte inside the
    // identifier cannot pass.
    memset(buffer, 'Z', sizeof buffer);
    ASSERT_EQ(np_uniq_s64(buffer), 0);
    ASSERT_TRUE(memchr(buffer, '\0', sizeof buffer) != nullptr);
    ASSERT_TRUE(wellFormedId(buffer)) << buffer;
    ASSERT_TRUE(seen.insert(buffer).second) << "repeated: " << buffer;
    if (i == 0) prefix.assign(buffer, 9);
    // The first nine characters come from the first identifier and must never change within the
    // process.
    ASSERT_EQ(std::string(buffer, 9), prefix) << "the prefix is fixed for the process";
  }
}

// A child of fork must not hand out the identifiers its parent hands out
// next: it gets a prefix of its own.
TEST(Uniq, ForkedChildGetsItsOwnPrefix) {
  GTEST_FLAG_SET(death_test_style, "fast");  // a plain fork, no new program
  char parent[24];
  ASSERT_EQ(np_uniq_s64(parent), 0);
  // The child starts from the parent's state as it was at fork, so its first identifier must still
  // differ in the first nine characters.
  EXPECT_EXIT(
      {
        char child[24];
        np_uniq_s64(child);
        std::exit(wellFormedId(child) && strncmp(child, parent, 9) != 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(UniqConcurrency, DistinctAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::vector<std::vector<std::string>> ids(kThreads);
  // The latch releases all four threads together, so their calls actually overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      char buffer[24];
      for (int i = 0; i < kPerThread; ++i) {
        if (np_uniq_s64(buffer) == 0) ids[t].emplace_back(buffer);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const auto& list : ids) {
    for (const std::string& id : list) {
      EXPECT_TRUE(wellFormedId(id.c_str())) << id;
      seen.insert(id);
    }
  }
  // The set reaches the full count only if no call failed and no identifier was repeated.
  EXPECT_EQ(seen.size(), size_t{kThreads} * kPerThread);
}

}  // namespace
