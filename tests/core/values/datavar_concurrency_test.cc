/*
 * Checks ZnbDatavar copies used on several threads at once. The first test has threads copy,
 * reassign and convert copies of four shared originals, which must never change. The second builds
 * copies on the main thread, hands them to worker threads and releases them there. All threads
 * wait on one latch so they run at the same time. Mismatches go into one atomic counter that is
 * checked only after every thread has joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "testing/blob_temp.h"
#include "znb/blob.h"
#include "znb/datavar.h"

namespace {

using znb::testing::WithBlobTemp;

class DatavarConcurrency : public WithBlobTemp {};

// Used both as the thread count and as the latch count. The two must match, or arrive_and_wait
// never returns.
constexpr int kThreads = 8;

// Builds a ZnbReal from decimal text.
ZnbReal decimal(const char* text) {
  ZnbReal r;
  r.assign(text);
  return r;
}

// cStrSize counts the terminator, so one byte is dropped. A null string shows as "<null>" so that
// it differs from an empty string.
std::string str(const ZnbString& s) { return s.isNull() ? "<null>" : std::string(s.asCstr(), s.cStrSize() - 1); }

// Copies of one variant of each kind used on many threads at once: each
// thread reads its copies, writes and converts them in place, and the
// originals never change.
TEST_F(DatavarConcurrency, CopiesOfOneVariantOnManyThreads) {
  std::vector<ZnbDatavar> originals(4);
  originals[0].assign("shared \xE2\x82\xAC text that every thread copies");
  originals[1].assign(decimal("12345.678"));
  originals[2].assign(ZnbDate(2024, 3, 5, 7, 8, 9));
  originals[3].assign(int64_t{1} << 40);
  // The reference texts are taken on this thread before any worker starts, so every later
  // comparison is against a fixed value.
  std::vector<std::string> texts;
  for (const ZnbDatavar& v : originals) texts.push_back(str(v.asString()));

  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 3000; ++i) {
        // Offsetting by t puts threads on different originals at the same step. For example, at i
        // = 0 thread 1 uses k = 1 and thread 3 uses k = 3.
        const size_t k = static_cast<size_t>(i + t) % originals.size();
        ZnbDatavar copy(originals[k]);
        if (str(copy.asString()) != texts[k]) failures.fetch_add(1);
        // The second copy is taken before the first is changed, so it shows whether changing one
        // holder leaks into another holder of the same record.
        ZnbDatavar second;
        second = copy;
        // The four steps cycle through assigning an integer, converting to string and truncating,
        // converting to real, and assigning new text.
        switch (i % 4) {
          case 0:
            copy.assign(i);
            break;
          case 1:
            copy.setType(ZNB_TYPE_STRING);
            copy.truncate(3, -1);
            break;
          case 2:
            copy.setType(ZNB_TYPE_REAL);
            break;
          default:
            copy.assign("thread text");
            break;
        }
        if (str(second.asString()) != texts[k]) failures.fetch_add(1);
        // A zero compare means the original still equals the untouched second copy.
        if (originals[k].compare(second) != 0) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (size_t k = 0; k < originals.size(); ++k) EXPECT_EQ(str(originals[k].asString()), texts[k]);
}

// The last holder of a record may be on any thread: copies are handed to
// other threads and released there while the maker goes on writing its own.
TEST_F(DatavarConcurrency, LastHolderReleasesOnAnyThread) {
  // One vector per thread. They are filled on the main thread before any worker exists.
  std::vector<std::vector<ZnbDatavar>> handed(kThreads);
  {
    // The maker and the blob are scoped so that they are destroyed before the workers start. The
    // handed copies are then the only holders of each record.
    ZnbDatavar maker;
    ZnbBlob blob;
    ASSERT_TRUE(blob.append("bytes", 5));
    // The loop cycles through text of i, a real of i and the blob. Each of the 400 values is
    // pushed once into each of the eight vectors, in the same order.
    for (int i = 0; i < 400; ++i) {
      switch (i % 3) {
        case 0:
          maker.assign(std::to_string(i).c_str());
          break;
        case 1:
          maker.assign(ZnbReal(static_cast<int64_t>(i)));
          break;
        default:
          maker.assign(blob);
          break;
      }
      for (int t = 0; t < kThreads; ++t) handed[static_cast<size_t>(t)].push_back(maker);
    }
  }
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<ZnbDatavar> mine;
      // Swapping moves this thread's copies out of the shared vector before the latch is reached.
      // Each worker then touches only its own elements.
      mine.swap(handed[static_cast<size_t>(t)]);
      start.arrive_and_wait();
      for (size_t i = 0; i < mine.size(); ++i) {
        // The expected type repeats the maker's i % 3 cycle. The string and real cases were made
        // from i, so asInt must return i.
        const znbType expected = i % 3 == 0 ? ZNB_TYPE_STRING : (i % 3 == 1 ? ZNB_TYPE_REAL : ZNB_TYPE_BINARY);
        if (mine[i].type() != expected) failures.fetch_add(1);
        if (expected != ZNB_TYPE_BINARY && mine[i].asInt() != static_cast<int>(i)) failures.fetch_add(1);
        // Releases this holder. Whichever thread releases a record's last holder frees that
        // record.
        mine[i].setNull();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
