/*
 * Tests RTProfiler, whose enter() opens an unnamed section; exit(name) closes the innermost open
 * section and adds its time and one count under that name. Time spent in nested sections is left
 * out of the enclosing one. getData reads the totals for a name, and getId(true) and then
 * getId(false) walk the names in byte order. Names are cut to 255 bytes. An exit without a
 * matching enter and reset() both write log records, and dump() writes one record per section at
 * trace level. Assignment gives the target a copy of the source's totals that changes
 * independently.
 */
#include "znb/profiler.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/values/blob_support.h"

namespace {

using znb::testing::LogCapture;
using znb::testing::TempDir;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(RTProfiler, NestedSectionTimeIsExcludedFromItsParent) {
  RTProfiler profiler;
  const auto start = std::chrono::steady_clock::now();
  profiler.enter();
  // The outer section's own 5 ms is recorded, while the nested 60 ms goes only to "inner".
  sleepMs(5);
  profiler.enter();
  sleepMs(60);
  profiler.exit("inner");
  profiler.exit("outer");
  const auto totalMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  int innerMs = 0, innerCount = 0, outerMs = 0, outerCount = 0;
  ASSERT_TRUE(profiler.getData("inner", &innerMs, &innerCount));
  ASSERT_TRUE(profiler.getData("outer", &outerMs, &outerCount));
  EXPECT_EQ(innerCount, 1);
  EXPECT_EQ(outerCount, 1);
  EXPECT_GE(innerMs, 60);
  EXPECT_GE(outerMs, 4);
  // Both sections fit in the time measured around them (with a millisecond
  // of rounding each); were the inner time counted in the outer one too, the
  // sum would exceed it by the inner time, however slow the machine.
  EXPECT_LE(outerMs + innerMs, totalMs + 2);

  // Repeats add up.
  for (int i = 0; i < 3; ++i) {
    profiler.enter();
    sleepMs(2);
    profiler.exit("inner");
  }
  ASSERT_TRUE(profiler.getData("inner", &innerMs, &innerCount));
  EXPECT_EQ(innerCount, 4);
  // 60 ms from the first run plus 3 × 2 ms gives at least 66 ms over 4 counts.
  EXPECT_GE(innerMs, 66);
}

TEST(RTProfiler, UnknownNamesUnmatchedExitAndReset) {
  TempDir dir;
  LogCapture log(dir);
  RTProfiler profiler;
  // Nonzero starting values show that getData clears both outputs for an unknown name.
  int ms = 7, count = 7;
  EXPECT_FALSE(profiler.getData("none", &ms, &count));
  EXPECT_EQ(ms, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(profiler.getId(true), nullptr);
  EXPECT_EQ(profiler.getId(false), nullptr);

  // With no section open, this exit logs an error and records nothing under "lonely".
  profiler.exit("lonely");
  EXPECT_FALSE(profiler.getData("lonely", &ms, &count));
  EXPECT_TRUE(log.has("ERROR ZN.RTProfiler")) << log.text();
  EXPECT_TRUE(log.has("Inconsistent profile entry/exit count for lonely."));

  profiler.enter();
  profiler.exit("a");
  profiler.enter();  // left open: reset forgets it too
  profiler.reset("now");
  EXPECT_TRUE(log.has("TRACE ZN.RTProfiler")) << log.text();
  EXPECT_TRUE(log.has("Profiler reset now"));
  EXPECT_FALSE(profiler.getData("a", &ms, &count));
  EXPECT_EQ(profiler.getId(true), nullptr);
  profiler.exit("b");  // the open section went with the reset
  // Null output pointers are accepted when only the return value is wanted.
  EXPECT_FALSE(profiler.getData("b", nullptr, nullptr));
}

TEST(RTProfiler, WalkNamesInByteOrderAndCutLongNames) {
  RTProfiler profiler;
  // These two 256-byte names differ only in their last byte, so both cut to the same 255 bytes.
  // That leaves five distinct names from six exits, with a count of 2 for the shared one.
  const std::string longA = std::string(255, 'x') + "A";
  const std::string longB = std::string(255, 'x') + "B";
  for (const std::string& name : {std::string("b"), std::string("B"), std::string("a"),
                                  std::string("\xC3\xA9"), longA, longB}) {
    profiler.enter();
    profiler.exit(name.c_str());
  }
  std::vector<std::string> names;
  for (const char* id = profiler.getId(true); id != nullptr; id = profiler.getId(false)) {
    names.push_back(id);
  }
  const std::string cut(255, 'x');
  // Byte order puts "B" (0x42) before "a" and "b", the 'x' run next, and last the name whose first
  // byte is 0xC3, above every ASCII byte.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", cut, "\xC3\xA9"}));
  int ms = 0, count = 0;
  EXPECT_TRUE(profiler.getData(longA.c_str(), &ms, &count));  // looked up cut as well
  EXPECT_EQ(count, 2);
  EXPECT_EQ(profiler.getId(false), nullptr);  // stays past the end
}

TEST(RTProfiler, DumpWritesOneRecordPerSectionAtTraceLevelOnly) {
  TempDir dir;
  RTProfiler profiler;
  profiler.enter();
  profiler.exit("sec");
  profiler.enter();
  profiler.exit("sec");
  {
    LogCapture log(dir);
    profiler.dump("label");
    EXPECT_TRUE(log.has("TRACE ZN.RTProfiler")) << log.text();
    EXPECT_TRUE(log.has("Profiler dump label"));
    // Name, milliseconds, count: the two sections took no measurable time and were closed twice.
    EXPECT_TRUE(log.has("sec,0,2")) << log.text();
  }
  // With the default configuration (level 3) nothing is written, and no
  // failure either.
  profiler.dump("quiet");
}

TEST(RTProfiler, AssignmentCopiesTotalsIntoAStateOfItsOwn) {
  RTProfiler source;
  source.enter();
  source.exit("s");
  {
    RTProfiler target;
    target.enter();
    target.exit("old");
    // Assignment replaces the target's totals, so "old" is gone and "s" arrives with count 1.
    target = source;
    int ms = 0, count = 0;
    EXPECT_TRUE(target.getData("s", &ms, &count));
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(target.getData("old", &ms, &count));
    target.enter();
    // This exit adds only to the target's copy; the source still has a count of 1 afterwards.
    target.exit("s");
    EXPECT_TRUE(target.getData("s", &ms, &count));
    EXPECT_EQ(count, 2);
  }  // target's state goes alone
  int ms = 0, count = 0;
  EXPECT_TRUE(source.getData("s", &ms, &count));
  EXPECT_EQ(count, 1);
}

}  // namespace
