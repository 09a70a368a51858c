#include "znb/mempool.h"

#include <gtest/gtest.h>

#include "testing/fresh_mempool.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <barrier>
#include <latch>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kThreads = 8;
constexpr const char* kClassNames[] = {"Tiny", "Small", "Med", "Large"};
constexpr unsigned kPayloads[] = {16, 64, 256, 1024};
// The most free blocks a thread keeps to itself per class before handing the
// older half back to the shared stack.
constexpr unsigned kCacheHighMark = 64;

unsigned long tinyToLargeChunks(unsigned index) {
  unsigned long chunks[4] = {};
  unsigned long ignored = 0;
  const int fields =
      std::sscanf(ZnbMemPool::getStats(),
                  "Tiny: %lu Small %lu Med: %lu Large: %lu Unmanaged: %lu Total: %lu Frees: %lu "
                  "Chunk Alloc: Tiny: %lu Small %lu Med: %lu Large: %lu",
                  &ignored, &ignored, &ignored, &ignored, &ignored, &ignored, &ignored, &chunks[0],
                  &chunks[1], &chunks[2], &chunks[3]);
  EXPECT_EQ(fields, 11);
  return chunks[index];
}

// Allocates `len` bytes and fails the test when the pool refuses.
void* mustGet(unsigned len) {
  void* p = nullptr;
  EXPECT_TRUE(ZnbMemPool::getBytes(len, &p)) << "len " << len;
  EXPECT_NE(p, nullptr);
  return p;
}

// A block in flight, with the tag its contents were written from.
struct Block {
  unsigned char* data;
  unsigned len;
  uint64_t tag;
};

// Every byte depends on the tag and its position, so a block that two owners
// write is caught when either checks it.
unsigned char patternByte(uint64_t tag, unsigned i) {
  return static_cast<unsigned char>((tag >> (i % 7 * 8)) + i);
}

void fill(const Block& b) {
  for (unsigned i = 0; i < b.len; ++i) b.data[i] = patternByte(b.tag, i);
}

bool intact(const Block& b) {
  for (unsigned i = 0; i < b.len; ++i) {
    if (b.data[i] != patternByte(b.tag, i)) return false;
  }
  return true;
}

// Blocks handed from one thread to another.
class Handoff {
 public:
  void put(const Block& b) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(b);
  }
  bool take(Block* b) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocks_.empty()) return false;
    *b = blocks_.front();
    blocks_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<Block> blocks_;
};

TEST(MemPoolConcurrencyTest, BlocksStayIntactUnderCrossThreadTraffic) {
  constexpr int kRounds = 20000;
  constexpr size_t kMaxHeld = 48;
  Handoff handoff;
  std::atomic<int> corrupted{0};
  std::atomic<int> refused{0};
  std::latch start(kThreads);

  auto release = [&](const Block& b) {
    if (!intact(b)) corrupted.fetch_add(1, std::memory_order_relaxed);
    ZnbMemPool::freeBytes(b.data);
  };

  auto worker = [&](unsigned id) {
    std::mt19937 random(id + 1);
    // Mostly the class boundaries, otherwise any size up to a little past
    // the largest class.
    const unsigned edges[] = {0, 1, 16, 17, 64, 65, 256, 257, 1024, 1025};
    std::vector<Block> held;
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      const unsigned pick = random() % 20;
      const unsigned len = pick < 10 ? edges[pick] : random() % 1200;
      void* p = nullptr;
      if (!ZnbMemPool::getBytes(len, &p)) {
        refused.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      const Block b{static_cast<unsigned char*>(p), len,
                    (uint64_t{id} << 56) ^ (uint64_t(round) * 0x9E3779B97F4A7C15u)};
      fill(b);
      if (round % 3 == 0) {
        handoff.put(b);
      } else {
        held.push_back(b);
      }
      Block other;
      if (handoff.take(&other)) release(other);
      if (held.size() > kMaxHeld) {
        const size_t victim = random() % held.size();
        release(held[victim]);
        held[victim] = held.back();
        held.pop_back();
      }
    }
    for (const Block& b : held) release(b);
  };

  std::vector<std::thread> threads;
  for (unsigned id = 0; id < kThreads; ++id) threads.emplace_back(worker, id);
  for (std::thread& t : threads) t.join();
  Block rest;
  while (handoff.take(&rest)) release(rest);

  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(corrupted.load(), 0) << "a block was handed to two owners at once";
}

TEST(MemPoolConcurrencyTest, ThreadsExhaustingAClassAddOnlyTheChunksNeeded) {
  // Each thread holds one and a half chunks' worth, so the class runs dry
  // several times while every thread is allocating. The threads move in
  // lockstep bursts so that they really do meet at an empty class, even on a
  // machine with few cores.
  constexpr unsigned kPerThread = 1536;
  constexpr unsigned kBurst = 16;
  constexpr unsigned kLive = kThreads * kPerThread;
  // Free blocks that threads keep to themselves are not on the shared stack,
  // so a class may grow while some sit in other threads' lists: here in the
  // main thread's (left by earlier tests) and in the workers' (the rest of a
  // batch taken from the shared stack).
  constexpr unsigned kParked = (kThreads + 1) * kCacheHighMark;

  for (unsigned c = 0; c < 4; ++c) {
    SCOPED_TRACE(kClassNames[c]);
    const unsigned long chunksBefore = tinyToLargeChunks(c);
    std::vector<std::vector<void*>> held(kThreads);
    std::atomic<int> refused{0};
    std::barrier step(kThreads);
    std::vector<std::thread> threads;
    for (unsigned id = 0; id < kThreads; ++id) {
      threads.emplace_back([&, id] {
        held[id].reserve(kPerThread);
        for (unsigned i = 0; i < kPerThread; ++i) {
          if (i % kBurst == 0) step.arrive_and_wait();
          void* p = nullptr;
          if (!ZnbMemPool::getBytes(kPayloads[c], &p)) {
            refused.fetch_add(1, std::memory_order_relaxed);
            continue;
          }
          // Stamp the block with its owner and index.
          const unsigned index = static_cast<unsigned>(held[id].size());
          std::memcpy(p, &id, sizeof id);
          std::memcpy(static_cast<char*>(p) + sizeof id, &index, sizeof index);
          held[id].push_back(p);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refused.load(), 0);

    // A chunk is added only when the shared stack is empty under the pool
    // lock, and then every block handed out earlier is live or parked; so
    // the growth cannot exceed what those need, however many threads raced
    // for it.
    const unsigned long grown = tinyToLargeChunks(c) - chunksBefore;
    EXPECT_LE(grown, (kLive + kParked + 1023) / 1024);

    std::set<void*> distinct;
    bool stampsIntact = true;
    for (unsigned id = 0; id < kThreads; ++id) {
      for (unsigned i = 0; i < held[id].size(); ++i) {
        unsigned owner = 0;
        unsigned index = 0;
        std::memcpy(&owner, held[id][i], sizeof owner);
        std::memcpy(&index, static_cast<char*>(held[id][i]) + sizeof owner, sizeof index);
        stampsIntact = stampsIntact && owner == id && index == i;
        distinct.insert(held[id][i]);
      }
    }
    EXPECT_TRUE(stampsIntact) << "a block was handed to two threads";
    EXPECT_EQ(distinct.size(), size_t{kLive});
    for (const std::vector<void*>& blocks : held) {
      for (void* p : blocks) ZnbMemPool::freeBytes(p);
    }
  }
}

TEST(MemPoolConcurrencyTest, BlockFreedByAnotherThreadGoesBackToThatThreadFirst) {
  void* block = mustGet(64);
  void* again = nullptr;
  std::latch freed(1);
  std::latch checked(1);
  std::thread other([&] {
    ZnbMemPool::freeBytes(block);
    freed.count_down();
    checked.wait();
    again = mustGet(64);
  });
  freed.wait();
  void* mine = mustGet(64);
  EXPECT_NE(mine, block) << "the allocating thread got back a block another thread freed";
  checked.count_down();
  other.join();
  EXPECT_EQ(again, block) << "the freeing thread's next block of the class is not the one it freed";
  ZnbMemPool::freeBytes(mine);
  ZnbMemPool::freeBytes(again);
}

// These tests restart the pool (see testing/fresh_mempool.h).
class MemPoolCacheConcurrencyTest : public znb::testing::FreshMemPoolTest {};

TEST_F(MemPoolCacheConcurrencyTest, ExitingThreadReturnsTheBlocksItKept) {
  // A worker takes and frees a whole chunk of each class, then exits. Had
  // it kept any of those blocks, the chunk would no longer cover it all.
  std::thread worker([] {
    std::vector<void*> blocks(1024);
    for (unsigned len : kPayloads) {
      for (void*& p : blocks) p = mustGet(len);
      for (void* p : blocks) ZnbMemPool::freeBytes(p);
    }
  });
  worker.join();
  for (unsigned c = 0; c < 4; ++c) {
    SCOPED_TRACE(kClassNames[c]);
    std::vector<void*> blocks(1024);
    for (void*& p : blocks) p = mustGet(kPayloads[c]);
    EXPECT_EQ(tinyToLargeChunks(c), 1u) << "a block the exited thread had kept was lost";
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
    for (void* p : blocks) ZnbMemPool::freeBytes(p);
  }
}

TEST_F(MemPoolCacheConcurrencyTest, BlocksKeptFromAnEarlierPoolAreNeverHandedOut) {
  // A worker keeps free blocks of the pool, which is then torn down and
  // created anew. The main thread takes the whole first Tiny chunk of the new
  // pool, so the worker's blocks must come from a second chunk: a block kept
  // from before lies in freed memory, and either is one of the main thread's
  // or leaves the chunk count at 1 (AddressSanitizer builds report the read).
  for (const bool freesFirst : {false, true}) {
    SCOPED_TRACE(freesFirst ? "the worker first frees a block of the new pool"
                            : "the worker first allocates");
    std::latch kept(1);
    std::latch restarted(1);
    void* handed = nullptr;
    void* got[2] = {};
    std::thread worker([&] {
      void* old[3];
      for (void*& p : old) p = mustGet(16);
      for (void* p : old) ZnbMemPool::freeBytes(p);
      kept.count_down();
      restarted.wait();
      if (freesFirst) ZnbMemPool::freeBytes(handed);
      for (void*& p : got) p = mustGet(16);
    });
    kept.wait();
    ZnbMemPool::terminate();
    EXPECT_TRUE(ZnbMemPool::initialize());
    std::vector<void*> held(1024);
    for (void*& p : held) p = mustGet(16);
    if (freesFirst) {
      handed = held.back();
      held.pop_back();
    }
    restarted.count_down();
    worker.join();

    const std::set<void*> heldSet(held.begin(), held.end());
    EXPECT_EQ(tinyToLargeChunks(0), 2u);
    for (unsigned i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      if (freesFirst && i == 0) {
        EXPECT_EQ(got[i], handed) << "the block the worker freed last is its next";
      } else {
        EXPECT_EQ(heldSet.count(got[i]), 0u) << "a block was handed out twice";
      }
    }
    for (void* p : got) ZnbMemPool::freeBytes(p);
    for (void* p : held) ZnbMemPool::freeBytes(p);
  }
}

}  // namespace
