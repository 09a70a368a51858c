/*
 * Tests ZnbThreadPool from outside: how start checks its arguments, how queued work is run,
 * counted, paused or dropped, and how copies of a pool share one started pool. Work wraps a test
 * lambda as a ZnbThreadPoolWork and counts each call the pool makes into it: runs, drops by reset
 * or destruction, and result() calls. The tests judge behaviour by those counters together with
 * getStats. Most tests follow start, enqueue, wait, then check, and the concurrency tests add
 * producer and observer threads around that same order.
 */
#include "znb/thread_pool.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Work whose run is a test function; counts what the pool called.
class Work : public ZnbThreadPoolWork {
 public:
  using Body = std::function<int(Work&, bool stopping, ZnbThreadPoolCallback*)>;
  // With a null body, run returns 0 and does nothing else, so a default Work only counts its runs.
  explicit Work(Body body = nullptr, int resultValue = 0) : body_(std::move(body)), resultValue_(resultValue) {}

  // runs is bumped before the body is called, so a body that throws still counts as run.
  int run(bool stopping, ZnbThreadPoolCallback* callback, intptr_t) override {
    runs.fetch_add(1);
    return body_ ? body_(*this, stopping, callback) : 0;
  }
  // The counter that moves shows whether reset (destroying false) or destruction of the pool
  // (destroying true) dropped the work. The arguments are OR-ed so one load shows whether both
  // were zero.
  void dropped(bool destroying, intptr_t a, intptr_t b) override {
    (destroying ? destroyDrops : resetDrops).fetch_add(1);
    droppedArgs.store(a | b);
  }
  // Counted so a test can tell when the pool asked result() and when it took run's return value
  // instead.
  int result() override {
    resultCalls.fetch_add(1);
    return resultValue_;
  }

  // Atomic because worker threads write these while the test thread reads them.
  std::atomic<int> runs{0}, resetDrops{0}, destroyDrops{0}, resultCalls{0};
  std::atomic<intptr_t> droppedArgs{0};

 private:
  Body body_;
  int resultValue_;
};

struct Stats {
  // Every field starts at -1, so an output that getStats left unwritten stands apart from a real
  // zero.
  int64_t completed = -1, failed = -1;
  int threads = -1, running = -1, queued = -1, maxQueued = -1, paused = -1, idle = -1;
};

Stats statsOf(ZnbThreadPool& pool) {
  Stats s;
  EXPECT_TRUE(pool.getStats(&s.completed, &s.failed, &s.threads, &s.running, &s.queued, &s.maxQueued,
                            &s.paused, &s.idle));
  return s;
}

TEST(ZnbThreadPool, NothingWorksBeforeStart) {
  ZnbThreadPool pool;
  Work work;
  EXPECT_FALSE(pool.enqueue(&work, false));
  EXPECT_FALSE(pool.wait());
  EXPECT_FALSE(pool.reset());
  pool.quiesce(true, true);  // no pool: nothing to wait for
  // Preset to 5 to show that a failing getStats leaves its outputs untouched.
  int64_t completed = 5;
  EXPECT_FALSE(pool.getStats(&completed, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(completed, 5);
  EXPECT_EQ(work.runs.load(), 0);
}

TEST(ZnbThreadPool, StartsOnceWithSoundArguments) {
  ZnbThreadPool pool;
  EXPECT_FALSE(pool.start(5000, 0, 0)) << "too many workers";
  EXPECT_FALSE(pool.start(2, -1, 0)) << "negative queue limit";
  EXPECT_FALSE(pool.start(2, 0, 0x80)) << "unknown flag";
  // Started paused with a queue limit of 7, so the two works stay queued and the stats can be read
  // while nothing runs.
  ASSERT_TRUE(pool.start(3, 7, ZnbThreadPool::kStartPaused));
  EXPECT_FALSE(pool.start(3, 7, 0)) << "already started";
  EXPECT_FALSE(pool.enqueue(nullptr, false));

  Work queued[2];
  for (Work& work : queued) ASSERT_TRUE(pool.enqueue(&work, false));
  Stats s = statsOf(pool);
  EXPECT_EQ(s.threads, 3);
  EXPECT_EQ(s.queued, 2);
  EXPECT_EQ(s.maxQueued, 7);
  EXPECT_EQ(s.paused, 1);
  EXPECT_EQ(s.running, 0);
  EXPECT_EQ(s.completed, 0);
  // Every output may be left out.
  EXPECT_TRUE(pool.getStats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(pool.wait()) << "paused with work queued";
  // Unpausing lets the next wait succeed and both works run once, where the wait above returned
  // false instead of blocking.
  pool.quiesce(false, false);
  EXPECT_TRUE(pool.wait());
  for (Work& work : queued) EXPECT_EQ(work.runs.load(), 1);
}

// The three ways a work object can end: without reporting (its result()
// counts), reporting done (run's result counts, result() is not asked), and
// reporting progress only (the bridge finishes it).
TEST(ZnbThreadPool, TheResultComesFromRunOnlyWhenWorkReportsDone) {
  struct Case {
    const char* what;
    Work::Body body;
    int resultValue;
    int expectFailed;
    int expectResultCalls;
  } cases[] = {
      {"silent, result 0", [](Work&, bool, ZnbThreadPoolCallback*) { return 9; }, 0, 0, 1},
      {"silent, result 4", [](Work&, bool, ZnbThreadPoolCallback*) { return 0; }, 4, 1, 1},
      {"done, run fails",
       [](Work&, bool, ZnbThreadPoolCallback* cb) {
         cb->done(true, 0, 0);
         return 3;
       },
       0, 1, 0},
      {"done, run succeeds",
       [](Work&, bool, ZnbThreadPoolCallback* cb) {
         cb->done(true, 1, 2);
         return 0;
       },
       6, 0, 0},
      {"progress only",
       [](Work&, bool, ZnbThreadPoolCallback* cb) {
         cb->done(false, 50, 100);
         return 8;
       },
       0, 0, 1},
      {"done, then progress",
       [](Work&, bool, ZnbThreadPoolCallback* cb) {
         cb->done(true, 0, 0);
         cb->done(false, 0, 0);
         return 8;
       },
       0, 0, 1},
  };
  // Each case gets its own one-worker pool, so completed is exactly 1 and no counts carry over.
  // The table shows that run's return value decides failure only while the last done call said
  // true. Otherwise result() decides: 9 from run is ignored when result() gives 0, and result 6 is
  // ignored after done(true) with run returning 0.
  for (Case& c : cases) {
    ZnbThreadPool pool;
    ASSERT_TRUE(pool.start(1, 0, 0));
    Work work(c.body, c.resultValue);
    ASSERT_TRUE(pool.enqueue(&work, false));
    ASSERT_TRUE(pool.wait());
    Stats s = statsOf(pool);
    EXPECT_EQ(s.completed, 1) << c.what;
    EXPECT_EQ(s.failed, c.expectFailed) << c.what;
    EXPECT_EQ(work.resultCalls.load(), c.expectResultCalls) << c.what;
  }
}

TEST(ZnbThreadPool, WorkThatThrowsCountsAsFailed) {
  ZnbThreadPool pool;
  ASSERT_TRUE(pool.start(1, 0, 0));
  // The exception does not stop the worker: the next queued work still runs, result() is never
  // asked, and the thrower is counted as failed.
  Work thrower([](Work&, bool, ZnbThreadPoolCallback*) -> int { throw std::runtime_error("work failed"); });
  Work after;
  ASSERT_TRUE(pool.enqueue(&thrower, false));
  ASSERT_TRUE(pool.enqueue(&after, false));
  ASSERT_TRUE(pool.wait());
  EXPECT_EQ(after.runs.load(), 1);
  EXPECT_EQ(thrower.resultCalls.load(), 0);
  Stats s = statsOf(pool);
  EXPECT_EQ(s.completed, 2);
  EXPECT_EQ(s.failed, 1);
}

// Reporting done hands the work object back: it may free itself in run.
class SelfDeleting : public ZnbThreadPoolWork {
 public:
  explicit SelfDeleting(std::atomic<int>* finished) : finished_(finished) {}
  int run(bool, ZnbThreadPoolCallback* callback, intptr_t) override {
    // The pointer is copied first because the member cannot be read once the object has deleted
    // itself.
    std::atomic<int>* finished = finished_;
    callback->done(true, 0, 0);
    delete this;
    finished->fetch_add(1);
    return 0;
  }

 private:
  std::atomic<int>* finished_;
};

TEST(ZnbThreadPool, WorkThatReportedDoneMayFreeItself) {
  ZnbThreadPool pool;
  ASSERT_TRUE(pool.start(2, 0, 0));
  std::atomic<int> finished{0};
  // Each object is allocated here and freed only by its own run.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(pool.enqueue(new SelfDeleting(&finished), false));
  ASSERT_TRUE(pool.wait());
  EXPECT_EQ(finished.load(), 100);
  EXPECT_EQ(statsOf(pool).completed, 100);
}

TEST(ZnbThreadPool, CallbackAnswersForThePool) {
  ZnbThreadPool pool;
  ASSERT_TRUE(pool.start(1, 0, 0));
  std::atomic<int> nullQueued{-1}, reservedQueued{-1}, stopping{-1};
  Work child;
  Work parent([&](Work&, bool, ZnbThreadPoolCallback* cb) {
    // Inside run, the callback refuses a null work and a work given a non-zero last argument, both
    // with 0, so child never runs. Asked whether the pool is stopping, it answers 0.
    nullQueued = cb->enqueue(nullptr, 0, 0);
    reservedQueued = cb->enqueue(&child, 0, 1);
    stopping = cb->ask(ZnbThreadPoolCallback::kAskStopping, 0, 0);
    return 0;
  });
  ASSERT_TRUE(pool.enqueue(&parent, false));
  ASSERT_TRUE(pool.wait());
  EXPECT_EQ(nullQueued.load(), 0);
  EXPECT_EQ(reservedQueued.load(), 0);
  EXPECT_EQ(stopping.load(), 0);
  EXPECT_EQ(child.runs.load(), 0);
  EXPECT_FALSE(pool.enqueue(nullptr, true));
}

TEST(ZnbThreadPool, RunningWorkMayQueueThroughThePoolButNotWaitForIt) {
  ZnbThreadPool pool;
  ASSERT_TRUE(pool.start(2, 0, 0));
  Work child;
  std::atomic<int> queued{-1}, waited{-1};
  Work parent([&](Work&, bool, ZnbThreadPoolCallback*) {
    // Enqueueing through the pool itself from a worker succeeds. wait from inside a worker returns
    // false rather than blocking on the running work.
    queued = pool.enqueue(&child, true);
    waited = pool.wait();  // would wait for itself
    return 0;
  });
  ASSERT_TRUE(pool.enqueue(&parent, false));
  ASSERT_TRUE(pool.wait());
  EXPECT_EQ(queued.load(), 1);
  EXPECT_EQ(waited.load(), 0);
  EXPECT_EQ(child.runs.load(), 1);
}

TEST(ZnbThreadPool, ResetAndDestructionDropQueuedWork) {
  Work dropOnReset, dropOnDestroy;
  {
    ZnbThreadPool pool;
    // Paused so neither work can run before it is dropped: reset drops the first with destroying
    // false and the end of the scope drops the second with destroying true.
    ASSERT_TRUE(pool.start(2, 0, ZnbThreadPool::kStartPaused));
    ASSERT_TRUE(pool.enqueue(&dropOnReset, false));
    ASSERT_TRUE(pool.reset());
    ASSERT_TRUE(pool.enqueue(&dropOnDestroy, false));
  }
  EXPECT_EQ(dropOnReset.resetDrops.load(), 1);
  EXPECT_EQ(dropOnReset.destroyDrops.load(), 0);
  EXPECT_EQ(dropOnDestroy.destroyDrops.load(), 1);
  EXPECT_EQ(dropOnReset.runs + dropOnDestroy.runs, 0);
  EXPECT_EQ(dropOnDestroy.droppedArgs.load(), 0);
}

TEST(ZnbThreadPool, CopiesShareOnePoolAndTheLastDestroysIt) {
  Work late;
  auto first = std::make_unique<ZnbThreadPool>();
  ASSERT_TRUE(first->start(2, 0, 0));
  ZnbThreadPool second;
  // Copy assignment shares the started pool, so start on the copy fails.
  second = *first;
  EXPECT_FALSE(second.start(1, 0, 0)) << "the copy holds a started pool";
  ZnbThreadPool third(second);
  third = second;  // the same pool again: no change
  first.reset();   // the pool lives on in its copies

  Work work;
  ASSERT_TRUE(second.enqueue(&work, false));
  ASSERT_TRUE(third.wait());
  EXPECT_EQ(work.runs.load(), 1);

  second = ZnbThreadPool();  // gives up its share
  EXPECT_FALSE(second.wait());
  // Paused so that late stays queued until the last share is given up, and is then dropped rather
  // than run.
  third.quiesce(true, true);
  ASSERT_TRUE(third.enqueue(&late, false));
  third = ZnbThreadPool();  // the last owner: the pool goes, its queue is dropped
  EXPECT_EQ(late.destroyDrops.load(), 1);
  EXPECT_EQ(late.runs.load(), 0);
}

// Sums a range by splitting it through the callback; pieces that cannot be
// queued are summed in place.
class SplitSum : public ZnbThreadPoolWork {
 public:
  SplitSum(int64_t low, int64_t high, std::atomic<int64_t>* total) : low_(low), high_(high), total_(total) {}

  int run(bool, ZnbThreadPoolCallback* callback, intptr_t) override {
    // Keeps the lower half and queues the upper while the range spans more than 100. For 0 to
    // 50000 the kept piece shrinks through 25000, 12500, 6250, 3125, 1562, 781, 390, 195 and 97,
    // and 0 to 97 is summed here. A half the queue refuses is deleted, and the whole remaining
    // range is summed in place.
    while (high_ - low_ > 100) {
      int64_t middle = low_ + (high_ - low_) / 2;
      auto* half = new SplitSum(middle, high_, total_);
      if (!callback->enqueue(half, 0, 0)) {
        delete half;
        break;
      }
      high_ = middle;
    }
    int64_t sum = 0;
    for (int64_t i = low_; i < high_; ++i) sum += i;
    total_->fetch_add(sum);
    // done comes before delete this, as in SelfDeleting.
    callback->done(true, 0, 0);
    delete this;
    return 0;
  }

 private:
  int64_t low_, high_;
  std::atomic<int64_t>* total_;
};

TEST(ZnbThreadPoolConcurrency, WorkQueuesMoreWorkThroughItsCallback) {
  // With limit 3, splitting meets a full queue, and refused pieces are summed in place, so the
  // total must match for both limits.
  for (int limit : {0, 3}) {  // with a small limit, splitting runs into a full queue
    ZnbThreadPool pool;
    ASSERT_TRUE(pool.start(4, limit, 0));
    constexpr int64_t kRange = 50000;
    std::atomic<int64_t> total{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
      producers.emplace_back([&] {
        for (int round = 0; round < 5; ++round) ASSERT_TRUE(pool.enqueue(new SplitSum(0, kRange, &total), true));
      });
    for (auto& producer : producers) producer.join();
    ASSERT_TRUE(pool.wait());
    // Three producers each queue five full ranges. Each range sums 0 to 49999, which is
    // 1249975000, so the expected total is 15 times that.
    EXPECT_EQ(total.load(), 15 * (kRange * (kRange - 1) / 2)) << "limit " << limit;
    Stats s = statsOf(pool);
    EXPECT_EQ(s.queued, 0);
    EXPECT_EQ(s.failed, 0);
  }
}

TEST(ZnbThreadPoolConcurrency, StatisticsAndPausingWhileWorkRuns) {
  ZnbThreadPool pool;
  ASSERT_TRUE(pool.start(3, 0, 0));
  std::vector<std::unique_ptr<Work>> works;
  for (int i = 0; i < 1000; ++i) works.push_back(std::make_unique<Work>());
  std::thread observer([&] {
    for (int round = 0; round < 100; ++round) {
      Stats s = statsOf(pool);
      EXPECT_GE(s.completed, 0);
      EXPECT_LE(s.running, 3);
      // The pause settings alternate while works are enqueued. The final unpause below must come
      // before wait, or wait would return false as it does in the paused test.
      pool.quiesce(round % 2 == 0, round % 4 == 0);
    }
    pool.quiesce(false, false);
  });
  for (auto& work : works) ASSERT_TRUE(pool.enqueue(work.get(), false));
  observer.join();
  ASSERT_TRUE(pool.wait());
  for (auto& work : works) EXPECT_EQ(work->runs.load(), 1);
  EXPECT_EQ(statsOf(pool).completed, 1000);
}

}  // namespace
