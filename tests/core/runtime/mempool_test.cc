#include "znb/mempool.h"

#include <gtest/gtest.h>

#include "testing/fresh_mempool.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/mempool_faults.h"
#include "znb/runtime.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZNB_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZNB_TEST_ASAN)
#define ZNB_TEST_ASAN 1
#endif

namespace {

enum SizeClassIndex { kTiny = 0, kSmall = 1, kMed = 2, kLarge = 3, kUnmanaged = 4 };
constexpr const char* kClassNames[] = {"Tiny", "Small", "Med", "Large", "Unmanaged"};
constexpr unsigned kPayloads[] = {16, 64, 256, 1024};

// The counters of getStats, read back from its text.
struct Stats {
  unsigned long requests[5] = {};
  unsigned long total = 0;
  unsigned long frees = 0;
  unsigned long chunks[4] = {};
};

Stats readStats() {
  Stats s;
  const int fields =
      std::sscanf(ZnbMemPool::getStats(),
                  "Tiny: %lu Small %lu Med: %lu Large: %lu Unmanaged: %lu Total: %lu Frees: %lu "
                  "Chunk Alloc: Tiny: %lu Small %lu Med: %lu Large: %lu",
                  &s.requests[0], &s.requests[1], &s.requests[2], &s.requests[3], &s.requests[4],
                  &s.total, &s.frees, &s.chunks[0], &s.chunks[1], &s.chunks[2], &s.chunks[3]);
  EXPECT_EQ(fields, 11) << ZnbMemPool::getStats();
  return s;
}

// Allocates `len` bytes and fails the test when the pool refuses.
void* mustGet(unsigned len) {
  void* p = nullptr;
  EXPECT_TRUE(ZnbMemPool::getBytes(len, &p)) << "len " << len;
  EXPECT_NE(p, nullptr);
  return p;
}

uintptr_t ownerWord(const void* p) { return static_cast<const uintptr_t*>(p)[-1]; }

// These tests restart the pool (see testing/fresh_mempool.h).
class MemPoolFreshTest : public znb::testing::FreshMemPoolTest {};

TEST_F(MemPoolFreshTest, FreshPoolReportsOneChunkPerClassAndNoTraffic) {
  EXPECT_STREQ(ZnbMemPool::getStats(),
               "Tiny: 0 Small 0 Med: 0 Large: 0 Unmanaged: 0 Total: 0 Frees: 0 "
               "Chunk Alloc: Tiny: 1 Small 1 Med: 1 Large: 1");
}

TEST_F(MemPoolFreshTest, WithoutPoolNothingIsHandedOut) {
  ZnbMemPool::terminate();
  for (unsigned len : {0u, 16u, 1024u, 1025u}) {
    SCOPED_TRACE(len);
    void* p = &p;
    EXPECT_FALSE(ZnbMemPool::getBytes(len, &p));
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_STREQ(ZnbMemPool::getStats(),
               "Tiny: 0 Small 0 Med: 0 Large: 0 Unmanaged: 0 Total: 0 Frees: 0 "
               "Chunk Alloc: Tiny: 0 Small 0 Med: 0 Large: 0");
  // A further terminate without a reference is harmless, and the pool can be
  // created again.
  ZnbMemPool::terminate();
  ASSERT_TRUE(ZnbMemPool::initialize());
  ZnbMemPool::freeBytes(mustGet(16));
}

TEST_F(MemPoolFreshTest, NestedInitializeOnlyCounts) {
  void* first = mustGet(40);
  ZnbMemPool::freeBytes(first);
  const std::string before = ZnbMemPool::getStats();

  ASSERT_TRUE(ZnbMemPool::initialize());
  EXPECT_EQ(ZnbMemPool::getStats(), before) << "a nested initialize must not rebuild the pool";
  ZnbMemPool::terminate();

  // Still the same pool: the block freed above is the next one handed out.
  void* again = mustGet(40);
  EXPECT_EQ(again, first);
  ZnbMemPool::freeBytes(again);
}

TEST_F(MemPoolFreshTest, ChunkIsHandedOutFromItsLastSlot) {
  // Slots lie back to back, payload plus a 16-byte header apart, and the last
  // one carved is the first handed out.
  for (unsigned c = kTiny; c <= kLarge; ++c) {
    SCOPED_TRACE(kClassNames[c]);
    char* a = static_cast<char*>(mustGet(kPayloads[c]));
    char* b = static_cast<char*>(mustGet(kPayloads[c]));
    char* d = static_cast<char*>(mustGet(kPayloads[c]));
    EXPECT_EQ(a - b, static_cast<std::ptrdiff_t>(kPayloads[c] + 16));
    EXPECT_EQ(b - d, static_cast<std::ptrdiff_t>(kPayloads[c] + 16));
    for (void* p : {d, b, a}) ZnbMemPool::freeBytes(p);
  }
}

TEST_F(MemPoolFreshTest, ChunkGrowsOnlyWhenTheClassIsExhausted) {
  std::vector<void*> held;
  std::set<void*> distinct;
  auto take = [&] {
    void* p = mustGet(8);
    held.push_back(p);
    distinct.insert(p);
  };
  for (int i = 0; i < 1024; ++i) take();
  EXPECT_EQ(readStats().chunks[kTiny], 1u) << "the first chunk holds 1024 blocks";
  take();
  EXPECT_EQ(readStats().chunks[kTiny], 2u) << "the 1025th block needs a second chunk";
  for (int i = 0; i < 1023; ++i) take();
  EXPECT_EQ(readStats().chunks[kTiny], 2u) << "the second chunk yields all its 1024 blocks";
  take();
  EXPECT_EQ(readStats().chunks[kTiny], 3u);
  EXPECT_EQ(distinct.size(), held.size()) << "a block was handed out twice";

  for (void* p : held) ZnbMemPool::freeBytes(p);
  const Stats s = readStats();
  EXPECT_EQ(s.frees, held.size());
  EXPECT_EQ(s.requests[kTiny], held.size());
  EXPECT_EQ(s.chunks[kSmall] + s.chunks[kMed] + s.chunks[kLarge], 3u);

  // Every freed block can be had again, the last freed first, whether the
  // thread kept it or passed it on to the shared stack: the three chunks
  // serve as many requests without a fourth.
  void* const lastFreed = held.back();
  held.clear();
  distinct.clear();
  take();
  EXPECT_EQ(held[0], lastFreed);
  for (int i = 1; i < 3 * 1024; ++i) take();
  EXPECT_EQ(readStats().chunks[kTiny], 3u);
  EXPECT_EQ(distinct.size(), held.size()) << "a block was handed out twice";
  for (void* p : held) ZnbMemPool::freeBytes(p);
}

TEST(MemPoolTest, RequestSizesPickTheirClass) {
  struct Row {
    unsigned len;
    SizeClassIndex cls;
  };
  const Row rows[] = {
      {0, kTiny},     {1, kTiny},         {16, kTiny},         {17, kSmall},
      {64, kSmall},   {65, kMed},         {256, kMed},         {257, kLarge},
      {1024, kLarge}, {1025, kUnmanaged}, {70000, kUnmanaged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.len << " bytes, expected " << kClassNames[row.cls]);
    const Stats before = readStats();
    void* p = mustGet(row.len);
    ASSERT_NE(p, nullptr);
    const Stats got = readStats();
    for (unsigned c = kTiny; c <= kUnmanaged; ++c) {
      EXPECT_EQ(got.requests[c], before.requests[c] + (c == row.cls ? 1 : 0)) << kClassNames[c];
    }
    EXPECT_EQ(got.total, before.total + 1);

    const unsigned alignment = row.cls == kUnmanaged ? 8 : 16;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    std::memset(p, 0xA5, row.len);  // the whole request is usable

    ZnbMemPool::freeBytes(p);
    // Only blocks going back to a class count as frees.
    EXPECT_EQ(readStats().frees, before.frees + (row.cls == kUnmanaged ? 0 : 1));
  }
}

TEST(MemPoolTest, FreedBlocksComeBackLastInFirstOut) {
  void* a = mustGet(16);
  void* b = mustGet(16);
  ZnbMemPool::freeBytes(a);
  ZnbMemPool::freeBytes(b);
  EXPECT_EQ(mustGet(1), b);
  EXPECT_EQ(mustGet(0), a) << "any size of the class takes the class's newest free block";

  void* small = mustGet(64);
  ZnbMemPool::freeBytes(small);
  void* tiny = mustGet(16);
  EXPECT_NE(tiny, small) << "a freed Small block must not serve a Tiny request";
  EXPECT_EQ(mustGet(17), small);

  for (void* p : {a, b, tiny, small}) ZnbMemPool::freeBytes(p);
}

TEST(MemPoolTest, FreeingNullChangesNothing) {
  const std::string before = ZnbMemPool::getStats();
  ZnbMemPool::freeBytes(nullptr);
  EXPECT_EQ(ZnbMemPool::getStats(), before);
}

struct AssertionReport {
  std::string message;
  std::string file;
  int line;
};

// Assertion handlers stay registered for the life of the process, so one
// recorder is registered once and kept.
std::vector<AssertionReport>& recordedAssertions() {
  static std::mutex* mutex = new std::mutex;
  static auto* reports = new std::vector<AssertionReport>;
  static const bool registered = [] {
    znbRegisterAssertionHandler(
        [](const char* message, const char* file, int line, void*) {
          std::lock_guard<std::mutex> lock(*mutex);
          reports->push_back({message, file, line});
        },
        nullptr);
    return true;
  }();
  (void)registered;
  return *reports;
}

TEST(MemPoolTest, ForeignBlockIsReportedAndNeverHandedOut) {
  std::vector<AssertionReport>& reports = recordedAssertions();

  // Two real blocks reveal where the Tiny and Small class records lie.
  void* tiny = mustGet(16);
  void* small = mustGet(64);
  const uintptr_t tinyOwner = ownerWord(tiny);
  const uintptr_t recordSpan = ownerWord(small) - tinyOwner;
  ZnbMemPool::freeBytes(tiny);
  ZnbMemPool::freeBytes(small);
  ASSERT_GT(recordSpan, 0u);

  struct Row {
    const char* name;
    uintptr_t owner;
  };
  alignas(16) uintptr_t someWord = 0;
  const Row rows[] = {
      // Followed, this would crash: the pool must only compare it.
      {"unmapped address", 0x10},
      {"unrelated memory", reinterpret_cast<uintptr_t>(&someWord)},
      {"inside the Tiny record", tinyOwner + 8},
      {"one record before Tiny", tinyOwner - recordSpan},
      {"one record after Large", tinyOwner + 4 * recordSpan},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    alignas(16) uintptr_t fake[2 + 128 / sizeof(uintptr_t)] = {0, row.owner};
    void* payload = &fake[2];
    const size_t reportsBefore = reports.size();
    const unsigned long freesBefore = readStats().frees;

    ZnbMemPool::freeBytes(payload);

    ASSERT_EQ(reports.size(), reportsBefore + 1);
    const AssertionReport& report = reports.back();
    EXPECT_EQ(report.message, "mempool free");
    EXPECT_NE(report.file.find("mempool.cc"), std::string::npos) << report.file;
    EXPECT_GT(report.line, 0);
    EXPECT_EQ(readStats().frees, freesBefore);

    for (unsigned len : kPayloads) {
      void* p = mustGet(len);
      EXPECT_NE(p, payload) << "the foreign block was put on the " << len << "-byte class";
      ZnbMemPool::freeBytes(p);
    }
  }
}

// Restores the never-failing state however the test ends.
struct FaultReset {
  ~FaultReset() { znb::testing::setMemPoolFailAfter(-1); }
};

TEST(MemPoolTest, InjectedFailuresFollowTheCountdown) {
  FaultReset reset;
  znb::testing::setMemPoolFailAfter(2);
  void* pooled = mustGet(32);
  void* unmanaged = mustGet(5000);
  const Stats before = readStats();
  for (unsigned len : {32u, 5000u}) {
    SCOPED_TRACE(len);
    void* p = &p;
    EXPECT_FALSE(ZnbMemPool::getBytes(len, &p));
    EXPECT_EQ(p, nullptr);
  }
  // Refused as by a failing heap: the pooled request is counted, the
  // unmanaged one is not.
  const Stats after = readStats();
  EXPECT_EQ(after.requests[kSmall], before.requests[kSmall] + 1);
  EXPECT_EQ(after.requests[kUnmanaged], before.requests[kUnmanaged]);
  ZnbMemPool::freeBytes(pooled);
  ZnbMemPool::freeBytes(unmanaged);

  znb::testing::setMemPoolFailAfter(0);
  void* p = &p;
  EXPECT_FALSE(ZnbMemPool::getBytes(1, &p));
  EXPECT_EQ(p, nullptr);

  znb::testing::setMemPoolFailAfter(-1);
  for (int i = 0; i < 3; ++i) ZnbMemPool::freeBytes(mustGet(1));
}

TEST(MemPoolDeathTest, UseOfFreedOrUnrequestedBytesIsCaught) {
#if defined(ZNB_TEST_ASAN)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  volatile char* freed = static_cast<volatile char*>(mustGet(64));
  ZnbMemPool::freeBytes(const_cast<char*>(freed));
  EXPECT_DEATH(freed[10] = 1, "AddressSanitizer: use-after-poison");

  // Of a 20-byte request in a 64-byte slot, only the 20 bytes may be touched,
  // as with a heap block.
  volatile char* used = static_cast<volatile char*>(mustGet(20));
  used[0] = 1;
  used[19] = 1;
  EXPECT_DEATH(used[20] = 1, "AddressSanitizer: use-after-poison");
  ZnbMemPool::freeBytes(const_cast<char*>(used));
#else
  GTEST_SKIP() << "freed pooled blocks are poisoned only in AddressSanitizer builds";
#endif
}

}  // namespace
