/*
 * Exercises a C thread pool through its public znTP calls: creating from a parameter record,
 * queuing items, waiting, pausing and resuming with quiesce, resetting, destroying and reading
 * stats. Each queued item is a ZnTPItem header whose table holds a drop and a run callback. The
 * Item helper points the header's owner back at itself so the static callbacks can find it and
 * count runs and drops. Gate holds running items until a test opens it, so a test can act while
 * work is in flight. SplitSum has items queue further items through the context. Every test builds
 * its own pool and destroys it before returning.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "znbb.h"

namespace {

// An item whose run and drop are test functions; it counts its calls.
struct Item {
  using Body = std::function<int(Item&, int stopping, ZnTPContext*, intptr_t worker)>;

  // Setting owner here lets the static run and drop callbacks recover the Item from the bare
  // header pointer. The atomic members make Item neither copyable nor movable, so that pointer
  // stays valid for the Item's lifetime.
  explicit Item(Body body = nullptr) : body(std::move(body)) { header.owner = this; }

  // The pool's run callback. It counts the call before running the body, so runs grows even when
  // the body throws. With no body it returns 0, so a default Item always succeeds. The tests treat
  // a nonzero result as a failure in stats.failed.
  static int run(ZnTPItem* header, int stopping, ZnTPContext* context, intptr_t worker) {
    Item& self = *static_cast<Item*>(header->owner);
    self.runs.fetch_add(1);
    return self.body ? self.body(self, stopping, context, worker) : 0;
  }
  // Drops are counted separately for the two cases. A nonzero destroying flag means znTPDestroy
  // dropped the item; otherwise znTPReset did. The last two arguments are not used.
  static void drop(ZnTPItem* header, int destroying, intptr_t, intptr_t) {
    Item& self = *static_cast<Item*>(header->owner);
    (destroying ? self.destroyDrops : self.resetDrops).fetch_add(1);
  }
  // The table lists drop first and run second, the same order as noRun in NullArgumentsAreRefused.
  static constexpr ZnTPItemTable kTable = {drop, run};

  // The owner starts null and the constructor fills it in, because `this` cannot appear in this
  // default member initializer.
  ZnTPItem header{&kTable, nullptr};
  Body body;
  // These counters are atomic because workers write them while the test thread reads them.
  std::atomic<int> runs{0}, resetDrops{0}, destroyDrops{0};
};

// The record's fields are, in order: threads, queue limit, a reserved field that must be 0, flags
// and the tag. A maxQueued of 0 sets no limit, which is why 500 items queue at once in
// RunsEveryItemOnceAndCountsFailures. The function returns null when the record is refused.
ZnTP makePool(int threads, int maxQueued = 0, uint32_t flags = 0) {
  ZnTPParams params = {threads, maxQueued, 0, flags, kZnTPParamsTag};
  return znTPCreate(&params);
}

// EXPECT rather than ASSERT lets a test go on after a failed stats call, though the record is then
// left unset.
ZnTPStatsRec statsOf(ZnTP pool) {
  ZnTPStatsRec stats;
  EXPECT_EQ(znTPStats(pool, &stats), 0);
  return stats;
}

// A gate that running items wait at until the test opens it.
struct Gate {
  std::promise<void> opened;
  // A shared_future lets several holders wait on one promise, so a single set_value releases all
  // of them at once.
  std::shared_future<void> open = opened.get_future().share();
  std::atomic<int> arrived{0};
  // The returned body captures this, so the Gate must outlive every item still running that body.
  Item::Body holder() {
    return [this](Item&, int, ZnTPContext*, intptr_t) {
      arrived.fetch_add(1);
      open.wait();
      return 0;
    };
  }
  // This polls every millisecond until count bodies have started. A test then knows the item is
  // running and not merely queued.
  void awaitArrivals(int count) {
    while (arrived.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Each case breaks exactly one field of an otherwise valid record. A null record is refused as
// well.
TEST(ZnTP, CreateRefusesMalformedRecords) {
  struct Case {
    const char* what;
    ZnTPParams params;
  } cases[] = {
      {"wrong tag", {2, 0, 0, 0, 0}},
      {"tag with extra bits", {2, 0, 0, 0, kZnTPParamsTag | 1}},
      {"reserved field set", {2, 0, 1, 0, kZnTPParamsTag}},
      {"negative queue limit", {2, -1, 0, 0, kZnTPParamsTag}},
      {"unknown flag", {2, 0, 0, 2, kZnTPParamsTag}},
      {"too many workers", {kZnTPMaxThreads + 1, 0, 0, 0, kZnTPParamsTag}},
  };
  for (const Case& c : cases) EXPECT_EQ(znTPCreate(&c.params), nullptr) << c.what;
  EXPECT_EQ(znTPCreate(nullptr), nullptr);

  for (int threads : {0, -5}) {  // one worker per processor
    ZnTP pool = makePool(threads);
    ASSERT_NE(pool, nullptr);
    // The worker count for zero or negative threads depends on the machine, so only a lower bound
    // is checked.
    EXPECT_GE(statsOf(pool).threads, 1);
    EXPECT_EQ(znTPDestroy(pool), 0);
  }
}

// A missing run callback or a missing table is refused. A missing drop callback is not, since
// SplitSum's table has none. Destroying a null pool returns 0.
TEST(ZnTP, NullArgumentsAreRefused) {
  ZnTP pool = makePool(1);
  ASSERT_NE(pool, nullptr);
  Item item;
  ZnTPItemTable noRun = {Item::drop, nullptr};
  ZnTPItem withoutRun{&noRun, &item};
  ZnTPItem withoutTable{nullptr, &item};
  EXPECT_EQ(znTPEnqueue(nullptr, &item.header, 0), kZnTPBadArgument);
  EXPECT_EQ(znTPEnqueue(pool, nullptr, 0), kZnTPBadArgument);
  EXPECT_EQ(znTPEnqueue(pool, &withoutRun, 0), kZnTPBadArgument);
  EXPECT_EQ(znTPEnqueue(pool, &withoutTable, 0), kZnTPBadArgument);
  EXPECT_EQ(znTPWait(nullptr), kZnTPBadArgument);
  EXPECT_EQ(znTPQuiesce(nullptr, 1, 1), kZnTPBadArgument);
  EXPECT_EQ(znTPReset(nullptr), kZnTPBadArgument);
  EXPECT_EQ(znTPStats(nullptr, nullptr), kZnTPBadArgument);
  EXPECT_EQ(znTPStats(pool, nullptr), kZnTPBadArgument);
  EXPECT_EQ(znTPDestroy(nullptr), 0);
  EXPECT_EQ(statsOf(pool).enqueued, 0) << "nothing refused was counted";
  EXPECT_EQ(znTPDestroy(pool), 0);
}

TEST(ZnTP, RunsEveryItemOnceAndCountsFailures) {
  ZnTP pool = makePool(3);
  ASSERT_NE(pool, nullptr);
  std::vector<std::unique_ptr<Item>> items;
  std::atomic<int> badWorker{0};
  for (int i = 0; i < 500; ++i)
    items.push_back(std::make_unique<Item>([i, &badWorker](Item&, int stopping, ZnTPContext*, intptr_t worker) {
      if (worker < 0 || worker >= 3 || stopping != 0) badWorker.fetch_add(1);
      return i % 5 == 0 ? 7 : 0;  // every fifth item fails
    }));
  for (auto& item : items) ASSERT_EQ(znTPEnqueue(pool, &item->header, 0), 0);
  // Wait returns 0 once nothing is queued and nothing runs.
  ASSERT_EQ(znTPWait(pool), 0);
  for (auto& item : items) EXPECT_EQ(item->runs.load(), 1);
  EXPECT_EQ(badWorker.load(), 0);
  ZnTPStatsRec stats = statsOf(pool);
  EXPECT_EQ(stats.enqueued, 500);
  EXPECT_EQ(stats.completed, 500);
  // Items 0, 5, …, 495 fail: 500 / 5 = 100.
  EXPECT_EQ(stats.failed, 100);
  EXPECT_EQ(stats.dropped, 0);
  EXPECT_EQ(stats.threads, 3);
  EXPECT_EQ(stats.queued, 0);
  EXPECT_EQ(stats.running, 0);
  EXPECT_EQ(stats.paused, 0);
  EXPECT_EQ(znTPWait(pool), 0) << "waiting on an idle pool returns at once";
  EXPECT_EQ(znTPDestroy(pool), 0);
}

// With one worker, the second item can run only if that same worker survived the exception. The
// thrown item still counts as completed, and as failed.
TEST(ZnTP, AnItemThatThrowsFailsWithoutEndingItsWorker) {
  ZnTP pool = makePool(1);
  ASSERT_NE(pool, nullptr);
  Item thrower([](Item&, int, ZnTPContext*, intptr_t) -> int { throw std::runtime_error("item failed"); });
  Item after;
  ASSERT_EQ(znTPEnqueue(pool, &thrower.header, 0), 0);
  ASSERT_EQ(znTPEnqueue(pool, &after.header, 0), 0);
  ASSERT_EQ(znTPWait(pool), 0);
  EXPECT_EQ(after.runs.load(), 1);
  ZnTPStatsRec stats = statsOf(pool);
  EXPECT_EQ(stats.completed, 2);
  EXPECT_EQ(stats.failed, 1);
  EXPECT_EQ(znTPDestroy(pool), 0);
}

// The single worker is held at the gate while a second item waits in the queue. Wait is running on
// another thread when the pool is paused. It must stay blocked while the held item runs, then
// return kZnTPPaused instead of running the queued item.
TEST(ZnTP, PausingReleasesAWaiterOnceNothingRuns) {
  ZnTP pool = makePool(1);
  ASSERT_NE(pool, nullptr);
  Gate gate;
  Item blocker(gate.holder());
  Item queued;
  ASSERT_EQ(znTPEnqueue(pool, &blocker.header, 0), 0);
  gate.awaitArrivals(1);
  ASSERT_EQ(znTPEnqueue(pool, &queued.header, 0), 0);
  auto waited = std::async(std::launch::async, [pool] { return znTPWait(pool); });
  // A third argument of 0 pauses without waiting for running items. Waiting here would deadlock,
  // because the gate opens only below.
  ASSERT_EQ(znTPQuiesce(pool, 1, 0), 0);
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
      << "an item still runs";
  gate.opened.set_value();
  EXPECT_EQ(waited.get(), kZnTPPaused);
  EXPECT_EQ(queued.runs.load(), 0);
  EXPECT_EQ(znTPDestroy(pool), 0);
  // The item that never ran is dropped by destroy, so the destroying flag was nonzero.
  EXPECT_EQ(queued.destroyDrops.load(), 1);
}

// kZnTPStartPaused creates the pool paused. Wait then returns kZnTPPaused at once even though
// items are queued, and quiesce with 0, 0 resumes the pool.
TEST(ZnTP, PausedPoolQueuesUntilResumed) {
  ZnTP pool = makePool(2, 0, kZnTPStartPaused);
  ASSERT_NE(pool, nullptr);
  Item items[4];
  for (Item& item : items) ASSERT_EQ(znTPEnqueue(pool, &item.header, 0), 0);
  EXPECT_EQ(znTPWait(pool), kZnTPPaused);
  ZnTPStatsRec stats = statsOf(pool);
  EXPECT_EQ(stats.queued, 4);
  EXPECT_EQ(stats.paused, 1);
  for (Item& item : items) EXPECT_EQ(item.runs.load(), 0);

  ASSERT_EQ(znTPQuiesce(pool, 0, 0), 0);
  ASSERT_EQ(znTPWait(pool), 0);
  for (Item& item : items) EXPECT_EQ(item.runs.load(), 1);
  EXPECT_EQ(statsOf(pool).paused, 0);
  EXPECT_EQ(znTPDestroy(pool), 0);
}

TEST(ZnTP, QuiesceWaitsForRunningItemsAndTellsThemToStop) {
  ZnTP pool = makePool(2);
  ASSERT_NE(pool, nullptr);
  std::atomic<bool> sawStop{false}, finished{false};
  std::atomic<bool> started{false};
  // The item spins until the context reports that it should stop. It sets finished only 20 ms
  // after seeing that, so the test can tell whether quiesce waited for it.
  Item running([&](Item&, int, ZnTPContext* context, intptr_t) {
    started = true;
    while (context->ask(kZnTPAskStopping, 0, 0) == 0) std::this_thread::yield();
    sawStop = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished = true;
    return 0;
  });
  Item later;
  ASSERT_EQ(znTPEnqueue(pool, &running.header, 0), 0);
  while (!started) std::this_thread::yield();
  // A pause request with the third argument set returns only after running items finish. Those
  // items see kZnTPAskStopping become nonzero.
  ASSERT_EQ(znTPQuiesce(pool, 1, 1), 0);
  EXPECT_TRUE(finished.load()) << "quiesce returned while an item ran";
  EXPECT_TRUE(sawStop.load());

  ASSERT_EQ(znTPEnqueue(pool, &later.header, 0), 0);
  // This 20 ms sleep is a timing check that the paused pool does not start the newly queued item.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(later.runs.load(), 0) << "a paused pool started an item";
  ASSERT_EQ(znTPQuiesce(pool, 0, 0), 0);
  ASSERT_EQ(znTPWait(pool), 0);
  EXPECT_EQ(later.runs.load(), 1);
  EXPECT_EQ(znTPDestroy(pool), 0);
}

TEST(ZnTP, ResetDropsQueuedItemsAndClearsCounters) {
  ZnTP pool = makePool(1);
  ASSERT_NE(pool, nullptr);
  Item first;
  ASSERT_EQ(znTPEnqueue(pool, &first.header, 0), 0);
  // Running one item first makes the counters nonzero, so the reset below visibly clears them.
  ASSERT_EQ(znTPWait(pool), 0);

  Gate gate;
  Item blocker(gate.holder());
  Item queued[3];
  ASSERT_EQ(znTPEnqueue(pool, &blocker.header, 0), 0);
  gate.awaitArrivals(1);
  for (Item& item : queued) ASSERT_EQ(znTPEnqueue(pool, &item.header, 0), 0);
  // Reset drops the three queued items with a zero destroying flag, so they land in resetDrops.
  ASSERT_EQ(znTPReset(pool), 0);
  for (Item& item : queued) {
    EXPECT_EQ(item.resetDrops.load(), 1);
    EXPECT_EQ(item.runs.load(), 0);
  }
  ZnTPStatsRec stats = statsOf(pool);
  EXPECT_EQ(stats.enqueued, 0);
  EXPECT_EQ(stats.completed, 0);
  EXPECT_EQ(stats.dropped, 0);
  EXPECT_EQ(stats.queued, 0);
  EXPECT_EQ(stats.running, 1) << "the running item goes on";

  gate.opened.set_value();
  ASSERT_EQ(znTPWait(pool), 0);
  EXPECT_EQ(blocker.runs.load(), 1);
  // The count is 1 because only the held item's completion after the reset is counted.
  EXPECT_EQ(statsOf(pool).completed, 1);
  EXPECT_EQ(znTPDestroy(pool), 0);
}

// Destroy waits for the running item and then drops the queued ones with the destroying flag set.
TEST(ZnTP, DestroyFinishesRunningItemsAndDropsQueuedOnes) {
  ZnTP pool = makePool(1);
  ASSERT_NE(pool, nullptr);
  std::atomic<bool> finished{false};
  std::atomic<bool> started{false};
  Item running([&](Item&, int, ZnTPContext*, intptr_t) {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    finished = true;
    return 0;
  });
  Item queued[2];
  ASSERT_EQ(znTPEnqueue(pool, &running.header, 0), 0);
  while (!started) std::this_thread::yield();
  for (Item& item : queued) ASSERT_EQ(znTPEnqueue(pool, &item.header, 0), 0);
  EXPECT_EQ(znTPDestroy(pool), 0);
  EXPECT_TRUE(finished.load());
  for (Item& item : queued) {
    EXPECT_EQ(item.runs.load(), 0);
    EXPECT_EQ(item.destroyDrops.load(), 1);
  }
}

TEST(ZnTP, FullQueueFailsOrWaitsForRoom) {
  // The limit is 2 and the pool starts paused, so nothing leaves the queue until it is resumed.
  ZnTP pool = makePool(1, 2, kZnTPStartPaused);
  ASSERT_NE(pool, nullptr);
  Item items[4];
  ASSERT_EQ(znTPEnqueue(pool, &items[0].header, 0), 0);
  ASSERT_EQ(znTPEnqueue(pool, &items[1].header, 1), 0);
  // A third argument of 0 makes a full queue fail at once, and items[2] is never queued. Item 1
  // asked to wait, but room was free, so it was queued at once.
  EXPECT_EQ(znTPEnqueue(pool, &items[2].header, 0), kZnTPFull);
  EXPECT_EQ(statsOf(pool).maxQueued, 2);

  std::atomic<bool> queued{false};
  std::thread producer([&] {
    // A nonzero third argument blocks this producer until resuming drains a slot.
    EXPECT_EQ(znTPEnqueue(pool, &items[3].header, 1), 0);
    queued = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(queued.load()) << "enqueue did not wait for room";
  ASSERT_EQ(znTPQuiesce(pool, 0, 0), 0);
  producer.join();
  ASSERT_EQ(znTPWait(pool), 0);
  // Items 0, 1 and 3 run once each and item 2 never does: 1 + 1 + 0 + 1 = 3.
  EXPECT_EQ(items[0].runs + items[1].runs + items[2].runs + items[3].runs, 3);
  EXPECT_EQ(items[2].runs.load(), 0);
  EXPECT_EQ(znTPDestroy(pool), 0);
}

TEST(ZnTP, WorkersCannotWaitForOrDestroyTheirOwnPool) {
  ZnTP pool = makePool(2);
  ASSERT_NE(pool, nullptr);
  std::atomic<int> waitResult{-1}, destroyResult{-1}, quiesceResult{-1};
  // Wait and destroy called from one of the pool's own workers return kZnTPOwnWorker instead of
  // blocking on themselves. The quiesce call resumes the pool, so the outer wait can still return
  // 0.
  Item item([&](Item&, int, ZnTPContext*, intptr_t) {
    waitResult = znTPWait(pool);
    quiesceResult = znTPQuiesce(pool, 0, 1);  // would wait for itself: does not wait
    destroyResult = znTPDestroy(pool);
    return 0;
  });
  ASSERT_EQ(znTPEnqueue(pool, &item.header, 0), 0);
  ASSERT_EQ(znTPWait(pool), 0);
  EXPECT_EQ(waitResult.load(), kZnTPOwnWorker);
  EXPECT_EQ(quiesceResult.load(), 0);
  EXPECT_EQ(destroyResult.load(), kZnTPOwnWorker);
  EXPECT_EQ(znTPDestroy(pool), 0);
}

TEST(ZnTP, ItemsReportCompletionOncePerRun) {
  ZnTP pool = makePool(1);
  ASSERT_NE(pool, nullptr);
  std::atomic<int64_t> completedSeenInside{-1};
  // A nonzero first argument to report marks the item finished. Completed reads 1 both inside the
  // body and after the wait, so the second report and the normal return add nothing.
  Item item([&](Item&, int, ZnTPContext* context, intptr_t) {
    context->report(0, 1, 2);  // progress only
    context->report(1, 0, 0);
    context->report(1, 0, 0);
    ZnTPStatsRec stats;
    znTPStats(pool, &stats);
    completedSeenInside = stats.completed;
    return 0;
  });
  ASSERT_EQ(znTPEnqueue(pool, &item.header, 0), 0);
  ASSERT_EQ(znTPWait(pool), 0);
  EXPECT_EQ(completedSeenInside.load(), 1) << "a finished report counts at once";
  EXPECT_EQ(statsOf(pool).completed, 1) << "and only once";
  EXPECT_EQ(znTPDestroy(pool), 0);
}

TEST(ZnTP, ItemsQueuedFromAFullQueueAreRefusedNotWaitedFor) {
  // One worker and a queue limit of 1. The parent is running, not queued, so the queue starts
  // empty.
  ZnTP pool = makePool(1, 1);
  ASSERT_NE(pool, nullptr);
  Item children[2];
  std::atomic<int> first{-1}, second{-1};
  Item parent([&](Item&, int, ZnTPContext* context, intptr_t) {
    // The first child fills the only slot. The second would have to wait for a worker to take the
    // first child, but the sole worker is busy running this parent. Enqueue through the context
    // therefore returns kZnTPFull instead of blocking.
    first = context->enqueue(&children[0].header, 1, 0);
    second = context->enqueue(&children[1].header, 1, 0);  // the only worker is this one
    return 0;
  });
  ASSERT_EQ(znTPEnqueue(pool, &parent.header, 0), 0);
  ASSERT_EQ(znTPWait(pool), 0);
  EXPECT_EQ(first.load(), 0);
  EXPECT_EQ(second.load(), kZnTPFull);
  EXPECT_EQ(children[0].runs.load(), 1);
  EXPECT_EQ(children[1].runs.load(), 0);
  EXPECT_EQ(znTPDestroy(pool), 0);
}

// Splits a range in halves through the context until pieces are small, and
// sums the pieces; wait must cover every descendant.
struct SplitSum {
  ZnTPItem header;
  int64_t low, high;
  std::atomic<int64_t>* total;
  std::atomic<int64_t>* pieces;

  // The unique_ptr deletes the item when run returns. While the range is wider than 64, the item
  // queues its upper half as a new item and keeps the lower half. If queuing fails, it sums the
  // whole remaining range itself. For example, 0..20000 keeps 0..10000, 0..5000 and so on down to
  // 0..39, then sums those 39 values.
  static int run(ZnTPItem* item, int, ZnTPContext* context, intptr_t) {
    std::unique_ptr<SplitSum> self(static_cast<SplitSum*>(item->owner));
    while (self->high - self->low > 64) {
      // Taking the midpoint from low keeps it inside [low, high) for any low, not only for low 0.
      int64_t middle = self->low + (self->high - self->low) / 2;
      auto* half = make(middle, self->high, self->total, self->pieces);
      if (context->enqueue(&half->header, 0, 0) != 0) {
        delete half;
        break;  // not queued: sum it here
      }
      self->high = middle;
    }
    int64_t sum = 0;
    for (int64_t i = self->low; i < self->high; ++i) sum += i;
    self->total->fetch_add(sum);
    // Every item that runs ends here exactly once, so pieces equals the number of items run. That
    // includes halves queued from inside other items.
    self->pieces->fetch_add(1);
    return 0;
  }
  // The owner is set after construction because the object's address is not known inside its own
  // aggregate initializer.
  static SplitSum* make(int64_t low, int64_t high, std::atomic<int64_t>* total, std::atomic<int64_t>* pieces) {
    auto* item = new SplitSum{{&kTable, nullptr}, low, high, total, pieces};
    item->header.owner = item;
    return item;
  }
  // The table has no drop callback, so these tests always wait for every piece to run rather than
  // reset or destroy with pieces queued.
  static constexpr ZnTPItemTable kTable = {nullptr, run};
};

// Four threads each queue 10 whole ranges. Each range sums to 20000 × 19999 / 2 = 199,990,000, and
// 40 ranges give 7,999,600,000. That needs 64 bits.
TEST(ZnTPConcurrency, ItemsQueueMoreItemsFromManyProducers) {
  ZnTP pool = makePool(4);
  ASSERT_NE(pool, nullptr);
  constexpr int kProducers = 4;
  constexpr int64_t kRange = 20000;
  std::atomic<int64_t> total{0}, pieces{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&] {
      for (int round = 0; round < 10; ++round)
        ASSERT_EQ(znTPEnqueue(pool, &SplitSum::make(0, kRange, &total, &pieces)->header, 0), 0);
    });
  for (auto& producer : producers) producer.join();
  // Wait returning 0 means the halves queued by running items have run as well, not only the 40
  // roots.
  ASSERT_EQ(znTPWait(pool), 0);
  EXPECT_EQ(total.load(), int64_t{kProducers} * 10 * (kRange * (kRange - 1) / 2));
  ZnTPStatsRec stats = statsOf(pool);
  // Completed and enqueued both match pieces because every split half was queued through the pool
  // and ran once.
  EXPECT_EQ(stats.completed, pieces.load());
  EXPECT_EQ(stats.enqueued, pieces.load());
  EXPECT_EQ(stats.queued, 0);
  EXPECT_EQ(znTPDestroy(pool), 0);
}

TEST(ZnTPConcurrency, WaitersPausersAndResettersMeetRunningWork) {
  ZnTP pool = makePool(3);
  ASSERT_NE(pool, nullptr);
  constexpr int kItems = 2000;
  std::vector<std::unique_ptr<Item>> items;
  for (int i = 0; i < kItems; ++i) items.push_back(std::make_unique<Item>());
  std::atomic<bool> done{false};
  std::thread pauser([&] {
    // The loop runs at least 50 rounds and keeps going until the main thread has finished waiting.
    for (int round = 0; !done || round < 50; ++round) {
      // After a quiesce that waits, no item may be running. Any later stats reading of running
      // above 0 counts as a failure.
      znTPQuiesce(pool, 1, 1);
      ZnTPStatsRec stats;
      znTPStats(pool, &stats);
      EXPECT_EQ(stats.running, 0) << "an item ran after quiesce returned";
      znTPQuiesce(pool, 0, 0);
      std::this_thread::yield();
    }
  });
  for (auto& item : items) ASSERT_EQ(znTPEnqueue(pool, &item->header, 0), 0);
  int waited;
  while ((waited = znTPWait(pool)) == kZnTPPaused) std::this_thread::yield();
  // Wait returns kZnTPPaused whenever it finds the pool paused, so the loop above retries until it
  // gets another result.
  done = true;
  pauser.join();
  // Resuming here means the wait below meets an unpaused pool whatever state the pauser left.
  znTPQuiesce(pool, 0, 0);
  ASSERT_EQ(znTPWait(pool), 0);
  ASSERT_EQ(znTPReset(pool), 0);  // nothing queued by now: drops nothing
  for (auto& item : items) {
    // Each item either ran or was dropped by the reset, and never both.
    EXPECT_EQ(item->runs.load() + item->resetDrops.load(), 1);
  }
  EXPECT_EQ(znTPDestroy(pool), 0);
}

}  // namespace
