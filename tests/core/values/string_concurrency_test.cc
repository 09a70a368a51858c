/*
 * Stresses ZnbString's shared records from several threads at once: many copies taken from one
 * string, several holders letting go of one record together, and copies of borrowed text. Workers
 * never assert; each mismatch adds to an atomic failures counter. The main thread joins every
 * worker before it checks that counter and the source string, so all gtest assertions run on the
 * main thread.
 */
#include "znb/string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "testing/concat.h"

namespace {

using znb::testing::concat;

constexpr int kThreads = 8;

// Text without its terminator: cStrSize() counts the terminating byte, so one is dropped.
std::string str(const ZnbString& s) { return std::string(s.asCstr(), s.cStrSize() - 1); }

std::string makeText(size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "shared \xE2\x82\xAC text ";
  return text;
}

// Many threads copy one string at once and write their copies; each writer
// gets its own record and the original never changes.
TEST(StringConcurrency, CopiesWrittenByManyThreads) {
  const std::string text = makeText(300);
  const ZnbString original(text.c_str(), false);
  const unsigned int chars = original.length();
  // All workers wait here so that their copying overlaps as much as possible.
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const std::string suffix = concat("#", t);
      for (int i = 0; i < 2000; ++i) {
        ZnbString copy(original);
        ZnbString second;
        second = copy;
        // Starts true, so an append that never clears the flag is counted as a failure.
        bool error = true;
        second.append(suffix.c_str(), &error);
        if (error || str(second) != text + suffix) failures.fetch_add(1);
        // The writes cycle through truncation, case mapping, trimming and nulling with a wipe,
        // each on the thread's own copy of the shared record.
        switch (i % 4) {
          case 0:
            copy.truncate(5);
            if (str(copy) != text.substr(0, 5)) failures.fetch_add(1);
            break;
          case 1:
            copy.uppercase();
            break;
          case 2:
            copy.trimChar(' ', false, true);
            // The text ends in exactly one space, so trimming the right side removes just that
            // space.
            if (str(copy) + " " != text) failures.fetch_add(1);
            break;
          default:
            copy.setNull(true);
            break;
        }
        // The source is checked after every write, so a write that reached the shared record shows
        // up in the round that made it.
        if (str(original) != text || original.length() != chars) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(str(original), text);
}

// Holders of one record let go of it from different threads at the same
// moment, while some of them write first; the last one frees it, once.
TEST(StringConcurrency, LastHolderFreesTheRecord) {
  constexpr int kRounds = 500;
  std::vector<ZnbString> holders(kThreads);
  // The main thread is the extra party; each round takes two waits, one after the holders are
  // filled and one after every worker has let go.
  std::barrier sync(kThreads + 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();  // holders filled
        // Each thread touches only its own slot; the main thread writes the slots only between the
        // two waits.
        ZnbString& mine = holders[static_cast<size_t>(t)];
        const std::string expected = "round " + std::to_string(round);
        if (str(mine) != expected) failures.fetch_add(1);
        // Half the holders write first, so some let go of a private copy and some of the shared
        // record.
        if ((t + round) % 2 == 0) {
          bool error = true;
          mine.append("+", &error);
          if (error || str(mine) != expected + "+") failures.fetch_add(1);
        }
        // Wiping on every third case makes some releases overwrite text while other holders still
        // read the same record.
        mine.setNull((t + round) % 3 == 0);
        sync.arrive_and_wait();  // all let go
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    ZnbString source;
    source.assign(("round " + std::to_string(round)).c_str());
    for (ZnbString& holder : holders) holder = source;
    source.setNull(false);  // the threads hold the only references
    sync.arrive_and_wait();
    sync.arrive_and_wait();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Borrowed text is read by all threads in place; their writes never reach it.
TEST(StringConcurrency, BorrowedTextSharedWithoutCount) {
  // Static, so the address stays valid for every thread and can be compared with the copies'
  // pointers.
  static const char kLiteral[] = "BASE/BLOB/PAGESIZE";
  const ZnbString key(kLiteral, true);
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 5000; ++i) {
        ZnbString copy(key);
        // A copy of borrowed text must point at the literal itself, not at a copy of it.
        if (copy.asCstr() != kLiteral) failures.fetch_add(1);
        // Case mapping has to build new text; the final check shows the literal was never written.
        copy.lowercase();
        if (str(copy) != "base/blob/pagesize") failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_STREQ(kLiteral, "BASE/BLOB/PAGESIZE");
}

}  // namespace
