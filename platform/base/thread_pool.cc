#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "znbb.h"

// How the pool keeps its threads apart:
// - every worker owns a shard (a lock and a ring of items); producers spread
//   their items over the shards, so a lock is shared by about one producer
//   and one worker, and a worker with an empty shard takes from the others;
// - an idle worker first looks around a few times, then sleeps. Producers
//   wake a sleeper only when one is known to sleep (`sleepers`), so a busy
//   pool costs no wake-up calls;
// - counters for the statistics live with the worker or shard that changes
//   them; readers sum them up.
// Sleeping and waking rely on sequentially consistent pairs: a sleeper
// announces itself, then looks at the shard sizes; a producer publishes the
// size, then looks for sleepers. One of the two always sees the other.

namespace {

constexpr int kLookRounds = 64;
constexpr std::size_t kFirstRingSize = 64;

// A queue of items in a power-of-two ring that doubles when full.
class Ring {
 public:
  bool push(ZnTPItem* item) {
    if (count_ == slots_.size() && !grow()) return false;
    slots_[(head_ + count_) & (slots_.size() - 1)] = item;
    ++count_;
    return true;
  }
  ZnTPItem* pop() {
    ZnTPItem* item = slots_[head_];
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
    return item;
  }
  std::size_t size() const { return count_; }

 private:
  bool grow() {
    std::vector<ZnTPItem*> bigger;
    try {
      bigger.resize(slots_.empty() ? kFirstRingSize : slots_.size() * 2);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = slots_[(head_ + i) & (slots_.size() - 1)];
    slots_.swap(bigger);
    head_ = 0;
    return true;
  }

  std::vector<ZnTPItem*> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

struct alignas(64) Shard {
  std::mutex mutex;
  Ring items;                       // guarded by mutex
  int64_t enqueued = 0;             // guarded by mutex
  std::atomic<int32_t> size{0};     // items.size(), readable without the lock
};

struct alignas(64) Worker {
  std::thread thread;
  std::atomic<int> busy{0};         // looking for or running an item
  std::atomic<int> running{0};      // running an item
  std::atomic<int64_t> completed{0};  // changed by the worker only
  std::atomic<int64_t> failed{0};
};

}  // namespace

struct ZnTPRec {
  ZnTPRec(int threads, int maxQueued, bool startPaused)
      : shards(threads), workers(threads), capacity(maxQueued), paused(startPaused) {}

  int enqueue(ZnTPItem* item, int waitForRoom, int fromWorker);
  int wait();
  int quiesce(int pause, int waitForRunning);
  int reset();
  void stats(ZnTPStatsRec* out);
  void destroy();
  void work(int index);

  ZnTPItem* take(int index);
  bool anyQueued() const;
  bool noneBusy() const;
  bool reserveRoom(bool mayWait, int* error);
  void releaseRoom(int32_t count);
  void finishItems(int64_t count);
  void wakeWaiters();
  std::vector<ZnTPItem*> takeAll();
  int64_t sumCompleted() const;
  int64_t sumFailed() const;
  int64_t sumEnqueued();

  std::vector<Shard> shards;
  std::vector<Worker> workers;
  const int32_t capacity;

  std::atomic<bool> paused;
  std::atomic<bool> stopping{false};
  // Changed for every item: each on a cache line of its own, away from the
  // flags every worker reads.
  alignas(64) std::atomic<int64_t> outstanding{0};  // queued or running items
  alignas(64) std::atomic<int32_t> queuedTotal{0};  // kept only with a capacity
  alignas(64) std::atomic<int64_t> dropped{0};

  // Sleeping workers, producers waiting for room, and callers waiting for
  // the pool to settle all wait under idleMutex.
  std::mutex idleMutex;
  std::condition_variable workCv;
  std::condition_variable roomCv;
  std::condition_variable settledCv;
  std::atomic<int32_t> sleepers{0};
  std::atomic<int32_t> roomWaiters{0};
  std::atomic<int32_t> settleWaiters{0};

  // The counters' values at the last reset.
  std::mutex baseMutex;
  int64_t baseEnqueued = 0, baseDropped = 0, baseCompleted = 0, baseFailed = 0;
};

namespace {

// The pool and worker index of the calling thread, when it is a worker.
thread_local ZnTPRec* tlPool = nullptr;
thread_local int tlWorker = -1;

bool validItem(const ZnTPItem* item) {
  return item != nullptr && item->table != nullptr && item->table->run != nullptr;
}

// Adds one to a counter that only the calling thread changes.
void bump(std::atomic<int64_t>& ownCounter) {
  ownCounter.store(ownCounter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

class WorkerContext final : public ZnTPContext {
 public:
  WorkerContext(ZnTPRec* pool, int index) : pool_(pool), index_(index) {}

  int enqueue(ZnTPItem* item, int waitForRoom, intptr_t reserved) override {
    if (reserved != 0) return kZnTPBadArgument;
    return pool_->enqueue(item, waitForRoom, index_);
  }
  int ask(int question, intptr_t, intptr_t) override {
    switch (question) {
      case kZnTPAskStopping: return pool_->paused.load(std::memory_order_relaxed) ? 1 : 0;
      case kZnTPAskIdle: return pool_->sleepers.load(std::memory_order_relaxed) > 0 ? 1 : 0;
      default: return 0;
    }
  }
  void report(int finished, intptr_t, intptr_t) override {
    if (finished == 0 || reported) return;
    reported = true;
    bump(pool_->workers[index_].completed);
  }

  bool reported = false;

 private:
  ZnTPRec* pool_;
  int index_;
};

}  // namespace

namespace {

// An exception must not end the worker, and with it the process: an item
// that throws has failed.
int runItem(ZnTPItem* item, int stopping, ZnTPContext* context, int worker) {
  try {
    return item->table->run(item, stopping, context, worker);
  } catch (...) {
    return -1;
  }
}

void dropItem(ZnTPItem* item, int destroying) {
  if (item->table->drop == nullptr) return;
  try {
    item->table->drop(item, destroying, 0, 0);
  } catch (...) {  // the item is dropped all the same
  }
}

}  // namespace

bool ZnTPRec::anyQueued() const {
  for (const Shard& shard : shards)
    if (shard.size.load(std::memory_order_seq_cst) > 0) return true;
  return false;
}

bool ZnTPRec::noneBusy() const {
  for (const Worker& worker : workers)
    if (worker.busy.load(std::memory_order_seq_cst) != 0) return false;
  return true;
}

void ZnTPRec::wakeWaiters() {
  if (settleWaiters.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard<std::mutex> guard(idleMutex); }
  settledCv.notify_all();
}

void ZnTPRec::finishItems(int64_t count) {
  if (outstanding.fetch_sub(count, std::memory_order_seq_cst) == count) wakeWaiters();
}

bool ZnTPRec::reserveRoom(bool mayWait, int* error) {
  int32_t queued = queuedTotal.load(std::memory_order_relaxed);
  for (;;) {
    if (queued < capacity) {
      if (queuedTotal.compare_exchange_weak(queued, queued + 1, std::memory_order_relaxed)) return true;
      continue;
    }
    if (!mayWait) {
      *error = kZnTPFull;
      return false;
    }
    std::unique_lock<std::mutex> lock(idleMutex);
    roomWaiters.fetch_add(1, std::memory_order_seq_cst);
    roomCv.wait(lock, [this] {
      return stopping.load() || queuedTotal.load(std::memory_order_seq_cst) < capacity;
    });
    roomWaiters.fetch_sub(1, std::memory_order_relaxed);
    if (stopping.load()) {
      *error = kZnTPStopping;
      return false;
    }
    queued = queuedTotal.load(std::memory_order_relaxed);
  }
}

void ZnTPRec::releaseRoom(int32_t count) {
  if (capacity == 0 || count == 0) return;
  queuedTotal.fetch_sub(count, std::memory_order_seq_cst);
  if (roomWaiters.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard<std::mutex> guard(idleMutex); }
  roomCv.notify_all();
}

int ZnTPRec::enqueue(ZnTPItem* item, int waitForRoom, int fromWorker) {
  if (!validItem(item)) return kZnTPBadArgument;
  if (stopping.load(std::memory_order_relaxed)) return kZnTPStopping;
  int error = 0;
  // A worker never waits for room: the room it waits for may be its own.
  if (capacity > 0 && !reserveRoom(waitForRoom != 0 && fromWorker < 0, &error)) return error;

  // Counted before it is visible, so a worker finishing it never sees the
  // count fall below zero.
  outstanding.fetch_add(1, std::memory_order_relaxed);
  int index = fromWorker;
  if (index < 0) {
    thread_local unsigned next = static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()));
    index = static_cast<int>(next++ % shards.size());
  }
  Shard& shard = shards[index];
  bool pushed;
  {
    std::lock_guard<std::mutex> guard(shard.mutex);
    pushed = shard.items.push(item);
    if (pushed) {
      ++shard.enqueued;
      shard.size.store(static_cast<int32_t>(shard.items.size()), std::memory_order_seq_cst);
    }
  }
  if (!pushed) {
    releaseRoom(1);
    finishItems(1);
    return kZnTPFull;
  }
  if (sleepers.load(std::memory_order_seq_cst) > 0) {
    { std::lock_guard<std::mutex> guard(idleMutex); }
    workCv.notify_one();
  }
  return 0;
}

ZnTPItem* ZnTPRec::take(int index) {
  const std::size_t count = shards.size();
  for (std::size_t step = 0; step < count; ++step) {
    Shard& shard = shards[(index + step) % count];
    if (shard.size.load(std::memory_order_relaxed) == 0) continue;
    ZnTPItem* item = nullptr;
    {
      std::lock_guard<std::mutex> guard(shard.mutex);
      if (shard.items.size() == 0) continue;
      item = shard.items.pop();
      shard.size.store(static_cast<int32_t>(shard.items.size()), std::memory_order_relaxed);
    }
    releaseRoom(1);
    return item;
  }
  return nullptr;
}

void ZnTPRec::work(int index) {
  tlPool = this;
  tlWorker = index;
  WorkerContext context(this, index);
  Worker& self = workers[index];
  for (;;) {
    // Busy is raised before paused is read, so a caller that pauses and then
    // finds every worker not busy knows that none will start an item.
    self.busy.store(1, std::memory_order_seq_cst);
    ZnTPItem* item = paused.load(std::memory_order_seq_cst) ? nullptr : take(index);
    if (item != nullptr) {
      context.reported = false;
      self.running.store(1, std::memory_order_relaxed);
      int result = runItem(item, paused.load(std::memory_order_relaxed) ? 1 : 0, &context, index);
      self.running.store(0, std::memory_order_relaxed);
      if (!context.reported) bump(self.completed);
      if (result != 0) bump(self.failed);
      finishItems(1);
      continue;
    }
    self.busy.store(0, std::memory_order_seq_cst);
    wakeWaiters();
    if (stopping.load()) return;

    // Work often turns up again within a moment: look a few times before
    // sleeping, which costs the producer a wake-up call.
    bool found = false;
    for (int round = 0; round < kLookRounds && !found; ++round) {
      found = !paused.load(std::memory_order_relaxed) && anyQueued();
      if (!found) std::this_thread::yield();
    }
    if (found) continue;
    std::unique_lock<std::mutex> lock(idleMutex);
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    workCv.wait(lock, [this] { return stopping.load() || (!paused.load() && anyQueued()); });
    sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
}

int ZnTPRec::wait() {
  if (tlPool == this) return kZnTPOwnWorker;
  std::unique_lock<std::mutex> lock(idleMutex);
  settleWaiters.fetch_add(1, std::memory_order_seq_cst);
  int result = 0;
  settledCv.wait(lock, [this, &result] {
    if (outstanding.load(std::memory_order_seq_cst) == 0) return true;
    if (paused.load(std::memory_order_seq_cst) && noneBusy()) {
      result = kZnTPPaused;
      return true;
    }
    return false;
  });
  settleWaiters.fetch_sub(1, std::memory_order_relaxed);
  return result;
}

int ZnTPRec::quiesce(int pause, int waitForRunning) {
  paused.store(pause != 0, std::memory_order_seq_cst);
  {
    std::lock_guard<std::mutex> guard(idleMutex);
  }
  if (pause == 0) workCv.notify_all();
  // A waiter may now be done: paused with nothing running and no worker
  // awake to tell it so.
  settledCv.notify_all();
  if (waitForRunning == 0 || tlPool == this) return 0;
  std::unique_lock<std::mutex> lock(idleMutex);
  settleWaiters.fetch_add(1, std::memory_order_seq_cst);
  // Not busy is stricter than not running; with the pool paused the two
  // agree at once, and without it nothing new could be promised anyway.
  settledCv.wait(lock, [this] { return noneBusy(); });
  settleWaiters.fetch_sub(1, std::memory_order_relaxed);
  return 0;
}

std::vector<ZnTPItem*> ZnTPRec::takeAll() {
  std::vector<ZnTPItem*> items;
  for (Shard& shard : shards) {
    std::lock_guard<std::mutex> guard(shard.mutex);
    while (shard.items.size() > 0) items.push_back(shard.items.pop());
    shard.size.store(0, std::memory_order_relaxed);
  }
  return items;
}

int ZnTPRec::reset() {
  std::vector<ZnTPItem*> items = takeAll();
  for (ZnTPItem* item : items) dropItem(item, 0);
  dropped.fetch_add(static_cast<int64_t>(items.size()), std::memory_order_relaxed);
  releaseRoom(static_cast<int32_t>(items.size()));
  {
    std::lock_guard<std::mutex> guard(baseMutex);
    baseEnqueued = sumEnqueued();
    baseDropped = dropped.load(std::memory_order_relaxed);
    baseCompleted = sumCompleted();
    baseFailed = sumFailed();
  }
  if (!items.empty()) finishItems(static_cast<int64_t>(items.size()));
  return 0;
}

int64_t ZnTPRec::sumCompleted() const {
  int64_t sum = 0;
  for (const Worker& worker : workers) sum += worker.completed.load(std::memory_order_relaxed);
  return sum;
}

int64_t ZnTPRec::sumFailed() const {
  int64_t sum = 0;
  for (const Worker& worker : workers) sum += worker.failed.load(std::memory_order_relaxed);
  return sum;
}

int64_t ZnTPRec::sumEnqueued() {
  int64_t sum = 0;
  for (Shard& shard : shards) {
    std::lock_guard<std::mutex> guard(shard.mutex);
    sum += shard.enqueued;
  }
  return sum;
}

void ZnTPRec::stats(ZnTPStatsRec* out) {
  *out = ZnTPStatsRec{};
  {
    std::lock_guard<std::mutex> guard(baseMutex);
    out->enqueued = sumEnqueued() - baseEnqueued;
    out->dropped = dropped.load(std::memory_order_relaxed) - baseDropped;
    out->completed = sumCompleted() - baseCompleted;
    out->failed = sumFailed() - baseFailed;
  }
  out->threads = static_cast<int32_t>(workers.size());
  for (const Worker& worker : workers) out->running += worker.running.load(std::memory_order_relaxed);
  for (const Shard& shard : shards) out->queued += shard.size.load(std::memory_order_relaxed);
  out->maxQueued = capacity;
  out->paused = paused.load() ? 1 : 0;
  out->idle = sleepers.load(std::memory_order_relaxed);
}

void ZnTPRec::destroy() {
  paused.store(true);
  stopping.store(true);
  {
    std::lock_guard<std::mutex> guard(idleMutex);
  }
  workCv.notify_all();
  roomCv.notify_all();
  for (Worker& worker : workers)
    if (worker.thread.joinable()) worker.thread.join();
  for (ZnTPItem* item : takeAll()) dropItem(item, 1);
}

ZnTP znTPCreate(const ZnTPParams* params) {
  if (params == nullptr || params->tag != kZnTPParamsTag || params->reserved != 0) return nullptr;
  if (params->maxQueued < 0 || (params->flags & ~kZnTPStartPaused) != 0) return nullptr;
  int threads = params->threads;
  if (threads > kZnTPMaxThreads) return nullptr;
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  std::unique_ptr<ZnTPRec> pool;
  try {
    pool.reset(new ZnTPRec(threads, params->maxQueued, (params->flags & kZnTPStartPaused) != 0));
    for (int i = 0; i < threads; ++i)
      pool->workers[i].thread = std::thread([rec = pool.get(), i] { rec->work(i); });
  } catch (const std::exception&) {  // bad_alloc, or system_error from a thread
    if (pool) pool->destroy();
    return nullptr;
  }
  return pool.release();
}

int znTPEnqueue(ZnTP pool, ZnTPItem* item, int waitForRoom) {
  if (pool == nullptr) return kZnTPBadArgument;
  return pool->enqueue(item, waitForRoom, tlPool == pool ? tlWorker : -1);
}

int znTPWait(ZnTP pool) { return pool == nullptr ? kZnTPBadArgument : pool->wait(); }

int znTPQuiesce(ZnTP pool, int pause, int waitForRunning) {
  return pool == nullptr ? kZnTPBadArgument : pool->quiesce(pause, waitForRunning);
}

int znTPReset(ZnTP pool) { return pool == nullptr ? kZnTPBadArgument : pool->reset(); }

int znTPStats(ZnTP pool, ZnTPStatsRec* stats) {
  if (pool == nullptr || stats == nullptr) return kZnTPBadArgument;
  pool->stats(stats);
  return 0;
}

int znTPDestroy(ZnTP pool) {
  if (pool == nullptr) return 0;
  if (tlPool == pool) return kZnTPOwnWorker;
  pool->destroy();
  delete pool;
  return 0;
}
