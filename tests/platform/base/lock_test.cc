/*
 * Exercises the runtime's synchronisation primitives through their C API: locks that nest for
 * their holder and may admit several shared holders, an atomic counter, events that stay posted
 * until cleared, per-thread ids and nested process initialisation. As the tests use it,
 * znLockGet's second argument asks for an exclusive (1) or shared (0) hold and its third waits (1)
 * or fails at once (0). A probe that must come from a non-holder goes through onOtherThread, and
 * it passes 0 so that a taken lock shows up as a nonzero result rather than a hang.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "znbb.h"

namespace {

// Runs `body` on another thread and returns its result.
template <typename F>
int onOtherThread(F body) {
  int result = -1;
  // Capturing result and body by reference is sound only because the thread is joined before
  // either goes out of scope.
  std::thread thread([&] { result = body(); });
  thread.join();
  return result;
}

TEST(Lock, ExclusiveExcludesOthersAndNestsForItsHolder) {
  ZnLock lock = znLockCreate(0, 0);
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(znLockGet(lock, 1, 1), 0);
  ASSERT_EQ(znLockGet(lock, 1, 1), 0);  // the holder may take it again
  EXPECT_NE(onOtherThread([&] { return znLockGet(lock, 1, 0); }), 0);
  EXPECT_EQ(znLockRelease(lock), 0);
  // The holder took the lock twice, so one release leaves it still held and the probe is refused.
  EXPECT_NE(onOtherThread([&] { return znLockGet(lock, 1, 0); }), 0);  // still held once
  EXPECT_EQ(znLockRelease(lock), 0);
  // The probe releases on its own thread, so the lock ends free and a failed release also fails
  // the expectation.
  EXPECT_EQ(onOtherThread([&] {
              int got = znLockGet(lock, 1, 0);
              return got == 0 ? znLockRelease(lock) : got;
            }),
            0);
  EXPECT_NE(znLockRelease(lock), 0) << "releasing a lock nobody holds";
  znLockDestroy(lock);
}

TEST(Lock, CreatedHeldBelongsToTheCreator) {
  ZnLock lock = znLockCreate(1, 1);
  ASSERT_NE(lock, nullptr);
  // Created held by this thread, so even a shared request from elsewhere is refused.
  EXPECT_NE(onOtherThread([&] { return znLockGet(lock, 0, 0); }), 0);
  EXPECT_EQ(znLockRelease(lock), 0);
  EXPECT_EQ(onOtherThread([&] { return znLockGet(lock, 0, 0) == 0 ? znLockRelease(lock) : 1; }), 0);
  znLockDestroy(lock);
}

TEST(Lock, ReadersShareAndExcludeWriters) {
  ZnLock lock = znLockCreate(0, 1);
  ASSERT_EQ(znLockGet(lock, 0, 1), 0);
  // A second reader joins while the first still holds.
  EXPECT_EQ(onOtherThread([&] { return znLockGet(lock, 0, 0) == 0 ? znLockRelease(lock) : 1; }), 0);
  EXPECT_NE(onOtherThread([&] { return znLockGet(lock, 1, 0); }), 0);
  EXPECT_EQ(znLockRelease(lock), 0);
  // The only shared hold is gone, so this thread can take the lock exclusively.
  ASSERT_EQ(znLockGet(lock, 1, 1), 0);
  EXPECT_NE(onOtherThread([&] { return znLockGet(lock, 0, 0); }), 0);
  EXPECT_EQ(znLockRelease(lock), 0);
  znLockDestroy(lock);
}

// A reader that finds a writer holding the lock is counted in for a moment
// and backed out: nothing of it may stay to keep a later writer out, and a
// waiting reader must be woken when the writer leaves.
TEST(Lock, ReaderTurnedAwayLeavesNoTrace) {
  ZnLock lock = znLockCreate(0, 1);
  ASSERT_EQ(znLockGet(lock, 1, 1), 0);
  // Three refusals in a row: if any refused reader left a count behind, the writer probe further
  // down would fail.
  for (int i = 0; i < 3; ++i) EXPECT_NE(onOtherThread([&] { return znLockGet(lock, 0, 0); }), 0);
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    if (znLockGet(lock, 0, 1) == 0) {
      readerIn = true;
      znLockRelease(lock);
    }
  });
  // Gives the reader time to block on the writer's hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(readerIn.load());
  EXPECT_EQ(znLockRelease(lock), 0);
  // Hangs if the writer's release did not wake the waiting reader.
  reader.join();
  EXPECT_TRUE(readerIn.load());
  // The writer gets in only if no refused reader is still counted.
  EXPECT_EQ(onOtherThread([&] { return znLockGet(lock, 1, 0) == 0 ? znLockRelease(lock) : 1; }), 0);
  EXPECT_NE(znLockRelease(lock), 0) << "no reader left to release";
  znLockDestroy(lock);
}

TEST(Lock, SharedRequestOnPlainLockIsExclusive) {
  ZnLock lock = znLockCreate(0, 0);
  // On a lock created without shared support, a shared request still keeps every other thread out.
  ASSERT_EQ(znLockGet(lock, 0, 1), 0);
  EXPECT_NE(onOtherThread([&] { return znLockGet(lock, 0, 0); }), 0);
  EXPECT_EQ(znLockRelease(lock), 0);
  znLockDestroy(lock);
}

TEST(Lock, NullHandleFails) {
  EXPECT_NE(znLockGet(nullptr, 1, 1), 0);
  EXPECT_NE(znLockRelease(nullptr), 0);
  // Destroying a null handle must simply return.
  znLockDestroy(nullptr);
}

TEST(LockConcurrency, WritersAndReadersSeeConsistentState) {
  ZnLock lock = znLockCreate(0, 1);
  // a and b are plain ints guarded only by the lock, so a reader that sees them differ proves a
  // writer overlapped it.
  int a = 0, b = 0;  // writers keep a == b; readers must never see otherwise
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Threads 0, 2 and 4 write, giving 3 * 2000 increments of a.
        if (t % 2 == 0) {
          znLockGet(lock, 1, 1);
          ++a;
          ++b;
          znLockRelease(lock);
        } else {
          znLockGet(lock, 0, 1);
          // Readers run together, so the tally must be atomic.
          if (a != b) torn.fetch_add(1);
          znLockRelease(lock);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, 3 * 2000);
  znLockDestroy(lock);
}

// Threads that find the lock taken sleep; each release that frees it must
// wake them: readers behind a writer, a writer behind the last reader, and
// a writer whose holds nest, shared ones among them.
TEST(LockConcurrency, SleepersWakeWhenTheHolderLeaves) {
  ZnLock lock = znLockCreate(1, 1);  // held by this thread
  // The writer also takes a shared hold inside its exclusive one, so two releases are needed to
  // free the lock.
  ASSERT_EQ(znLockGet(lock, 0, 1), 0);  // a nested shared hold of the writer
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Threads alternate per iteration, e.g. t=1, i=0 asks exclusively and t=0, i=0 shares.
        int exclusive = (t + i) % 2;
        // Leaving on failure keeps done below 4, so the final check catches it.
        if (znLockGet(lock, exclusive, 1) != 0) return;
        // A writer nests a shared hold and drops it first.
        if (exclusive != 0 && znLockGet(lock, 0, 1) == 0) znLockRelease(lock);
        znLockRelease(lock);
      }
      done.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(done.load(), 0) << "nobody passes while the writer holds";
  // The first release leaves the nested hold; the second frees the lock and must wake the
  // sleepers.
  EXPECT_EQ(znLockRelease(lock), 0);
  EXPECT_EQ(znLockRelease(lock), 0);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(znLockGet(lock, 1, 0), 0) << "free again";
  EXPECT_EQ(znLockRelease(lock), 0);
  znLockDestroy(lock);
}

TEST(LockConcurrency, WriterWakesWhenTheLastReaderLeaves) {
  ZnLock lock = znLockCreate(0, 1);
  ASSERT_EQ(znLockGet(lock, 0, 1), 0);
  ASSERT_EQ(znLockGet(lock, 0, 1), 0);  // two reader holds
  std::atomic<bool> got{false};
  std::thread writer([&] {
    // Blocks while any reader hold remains.
    znLockGet(lock, 1, 1);
    got = true;
    znLockRelease(lock);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(znLockRelease(lock), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load()) << "one reader still holds";
  // Only this last release frees the lock for the writer.
  EXPECT_EQ(znLockRelease(lock), 0);
  writer.join();  // hangs if the last reader's release woke nobody
  EXPECT_TRUE(got.load());
  znLockDestroy(lock);
}

TEST(Atom, CountsAndReportsTheLastRelease) {
  ZnAtom atom;
  znAtomInit(&atom, 1);
  // Add and Sub return the new value, so reaching 0 is visible to the caller.
  EXPECT_EQ(znAtomAdd(&atom), 2);
  EXPECT_EQ(znAtomGet(&atom), 2);
  EXPECT_EQ(znAtomSub(&atom), 1);
  EXPECT_EQ(znAtomSub(&atom), 0);
}

TEST(AtomConcurrency, NoIncrementIsLost) {
  ZnAtom atom;
  znAtomInit(&atom, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each iteration nets +1, so 4 threads * 10000 give 40000.
      for (int i = 0; i < 10000; ++i) {
        znAtomAdd(&atom);
        znAtomAdd(&atom);
        znAtomSub(&atom);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(znAtomGet(&atom), 40000);
}

TEST(Event, PostedStaysPostedUntilCleared) {
  ZnEvent event = znEventCreate(0);
  ASSERT_NE(event, nullptr);
  EXPECT_NE(znEventWait(event), 0) << "an event never posted times out";
  EXPECT_EQ(znEventPost(event), 0);
  // Waiting does not consume the post, so a second wait also succeeds.
  EXPECT_EQ(znEventWait(event), 0);
  EXPECT_EQ(znEventWait(event), 0);
  EXPECT_EQ(znEventClear(event), 0);
  EXPECT_NE(znEventWait(event), 0);
  znEventDestroy(event);

  ZnEvent posted = znEventCreate(1);
  EXPECT_EQ(znEventWait(posted), 0);
  znEventDestroy(posted);
}

TEST(EventConcurrency, PostWakesAWaiter) {
  ZnEvent event = znEventCreate(0);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    // Keep waiting across time-outs: only a post may end the loop.
    while (znEventWait(event) != 0) {
    }
    woke = true;
  });
  // The post may come before the waiter starts; since it stays posted, the wait still succeeds.
  znEventPost(event);
  waiter.join();
  EXPECT_TRUE(woke);
  znEventDestroy(event);
}

TEST(ThreadId, DistinctPerThreadStablePerThread) {
  int64_t mine = znThreadID();
  EXPECT_EQ(mine, znThreadID());
  // Neither stable within a thread nor distinct across threads may be -1.
  EXPECT_NE(mine, -1);
  int64_t other = 0;
  std::thread([&] { other = znThreadID(); }).join();
  EXPECT_NE(other, mine);
}

TEST(Process, InitializationNests) {
  char error[256];
  // Initialisation is counted: two starts need two terminates, and a third is ignored.
  EXPECT_EQ(znbbInitialize("prog", error, sizeof error), 0);
  EXPECT_EQ(znbbInitialize("prog", error, sizeof error), 0);
  znbbTerminate();
  znbbTerminate();
  znbbTerminate();  // one too many is ignored
  int handle = 0;
  EXPECT_EQ(znbbInitializeWithTK(&handle, error, sizeof error), 0);
  znbbTerminate();
  // A null handle fails and writes a non-empty explanation into error.
  EXPECT_NE(znbbInitializeWithTK(nullptr, error, sizeof error), 0);
  EXPECT_STRNE(error, "");
}

}  // namespace
