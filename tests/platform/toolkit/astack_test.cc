#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hvtk.h"

namespace {

struct alignas(16) Block {
  void* link;
  uint64_t payload;
};

TEST(AStack, LastInFirstOutAndEmptyPopsNull) {
  DkAStack stack;
  ASSERT_EQ(dkAStackInit(&stack), 0);
  EXPECT_EQ(dkAStackPop(&stack), nullptr);
  Block blocks[3];
  for (auto& block : blocks) dkAStackPush(&stack, &block);
  EXPECT_EQ(dkAStackPop(&stack), &blocks[2]);
  EXPECT_EQ(dkAStackPop(&stack), &blocks[1]);
  dkAStackPush(&stack, &blocks[2]);
  EXPECT_EQ(dkAStackPop(&stack), &blocks[2]);
  EXPECT_EQ(dkAStackPop(&stack), &blocks[0]);
  EXPECT_EQ(dkAStackPop(&stack), nullptr);
  dkAStackDestroy(&stack);
}

TEST(AStack, LeavesAllButTheFirstWordAlone) {
  DkAStack stack;
  dkAStackInit(&stack);
  Block block{nullptr, 0x1234};
  dkAStackPush(&stack, &block);
  EXPECT_EQ(block.payload, 0x1234u);
  EXPECT_EQ(dkAStackPop(&stack), &block);
}

// Threads pop and push the same few blocks as fast as they can, the pattern
// that breaks an untagged stack (ABA): afterwards every block must be on the
// stack exactly once, and no block may have been held by two threads at once.
TEST(AStackConcurrency, BlocksAreNeverLostOrDuplicated) {
  constexpr int kBlocks = 8;
  constexpr int kThreads = 4;
  DkAStack stack;
  dkAStackInit(&stack);
  std::vector<Block> blocks(kBlocks);
  std::vector<std::atomic<int>> holders(kBlocks);
  for (auto& block : blocks) dkAStackPush(&stack, &block);

  std::atomic<int> doubleHeld{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        void* got = dkAStackPop(&stack);
        if (got == nullptr) continue;
        size_t index = static_cast<Block*>(got) - blocks.data();
        if (holders[index].fetch_add(1) != 0) doubleHeld.fetch_add(1);
        holders[index].fetch_sub(1);
        dkAStackPush(&stack, got);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(doubleHeld.load(), 0);

  std::set<void*> seen;
  while (void* got = dkAStackPop(&stack)) EXPECT_TRUE(seen.insert(got).second);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kBlocks));
}

}  // namespace
