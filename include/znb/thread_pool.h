// ZnbThreadPool: the base runtime's pool of worker threads as an object, and
// work items as objects.
//
//   class Sum : public ZnbThreadPoolWork {
//     int run(bool, ZnbThreadPoolCallback*, intptr_t) override { ...; return 0; }
//   };
//   ZnbThreadPool pool;
//   pool.start(4, 0, 0);          // 4 workers, no queue limit, running at once
//   Sum a, b;
//   pool.enqueue(&a, false);
//   pool.enqueue(&b, false);
//   pool.wait();                  // a and b have run
//
// Workers take items from per-worker queues; an item queued from outside
// may run on any worker, in no particular order against other items.
//
// Thread safety: enqueue, wait, quiesce, reset and getStats may be called
// from any thread, enqueue also from a running item (better through its
// callback). start, assignment and destruction belong to one owning thread,
// with no other call in progress.

#ifndef ZNB_THREAD_POOL_H_
#define ZNB_THREAD_POOL_H_

#include <cstdint>

#include "znb/export.h"

class ZnbThreadPoolWork;

// What a running work object may ask of its pool. Valid during run only, on
// the thread that runs it.
class ZNB_CORE_API ZnbThreadPoolCallback {
 public:
  // Questions for ask.
  static constexpr int kAskStopping = 1;  // the pool is paused or closing: finish early
  static constexpr int kAskIdle = 2;      // a worker is idle: splitting the work pays

  // Reports progress (`finished` false) or that the work is done (true):
  // the pool counts it completed now. Once done is reported, the pool takes
  // run's result as the work's result and does not touch the work object
  // after run returns, so run may then free it. `a` and `b` are the work's own.
  virtual void done(bool finished, intptr_t a, intptr_t b) = 0;
  // Queues `work` on this worker's queue, as ZnbThreadPool::enqueue does,
  // except that it never waits for room in a full queue: false then, and
  // the caller can do the work itself. `reserved` must be 0.
  virtual bool enqueue(ZnbThreadPoolWork* work, int waitForRoom, intptr_t reserved) = 0;
  // True when the answer to `question` (kAsk...) is yes; `a`, `b` reserved, 0.
  virtual bool ask(int question, intptr_t a, intptr_t b) = 0;

 protected:
  ~ZnbThreadPoolCallback() = default;
};

// A unit of work. Derive from it and implement run. The object must stay
// valid and unmoved from enqueue until the pool has finished with it: after
// run returns (or, when run reported done, once it did), or after dropped.
// A work object is queued at most once at a time.
class ZNB_CORE_API ZnbThreadPoolWork {
 public:
  ZnbThreadPoolWork();
  ZnbThreadPoolWork(const ZnbThreadPoolWork& other);
  ZnbThreadPoolWork& operator=(const ZnbThreadPoolWork& other);

  // Does the work on a worker thread. `stopping`: the pool is already paused
  // or closing. `worker`: the worker's index, 0 .. threads-1. A non-zero
  // result counts the work as failed in the statistics.
  virtual int run(bool stopping, ZnbThreadPoolCallback* callback, intptr_t worker) = 0;
  // Called instead of run when the pool drops the work before it started:
  // `destroying` true when the pool is destroyed, false on reset. `a` and `b`
  // are 0. Does nothing unless overridden.
  virtual void dropped(bool destroying, intptr_t a, intptr_t b);
  // The work's result when run returned without reporting done through its
  // callback; asked right after run returns. 0 unless overridden.
  virtual int result();

  virtual ~ZnbThreadPoolWork();

 private:
  friend class ZnbThreadPool;
  // The record the base runtime reads: the bridge's function table, then
  // this object. Filled by each enqueue; storage only until then.
  alignas(void*) unsigned char header_[2 * sizeof(void*)];
};

class ZNB_CORE_API ZnbThreadPool {
 public:
  // Flag for start's third argument: the pool starts paused.
  static constexpr unsigned int kStartPaused = 1;

  // No pool.
  ZnbThreadPool();
  // Copies share the pool; the last of them to go destroys it.
  ZnbThreadPool(const ZnbThreadPool& other);
  ZnbThreadPool& operator=(const ZnbThreadPool& other);
  // Destroys the pool when this is its last owner: running work finishes,
  // queued work is dropped (dropped(true, 0, 0)).
  ~ZnbThreadPool();

  // Starts `threads` workers (0 or less: one per processor, at most 1024)
  // with a queue of at most `maxQueued` waiting items (0: no limit) and
  // `flags` (kStartPaused or 0). False when already started or the pool
  // cannot be created (bad arguments, no threads).
  bool start(int threads, int maxQueued, unsigned int flags);
  // Queues `work`. With a full queue, `waitForRoom` true waits for room,
  // false fails. False when not started, `work` is null, or not queued.
  bool enqueue(ZnbThreadPoolWork* work, bool waitForRoom);
  // Waits until all queued work, and the work it queues, has run. False when
  // not started, called from one of the pool's own workers, or the pool is
  // paused with work still queued (then it returns once nothing runs).
  bool wait();
  // `pause` true: workers finish what they run and start nothing new; false:
  // resumes. `waitForRunning` true: returns once nothing runs (not from a
  // worker of this pool). Nothing when not started.
  void quiesce(bool pause, bool waitForRunning);
  // Drops all queued work (dropped(false, 0, 0)) and sets the counters to 0;
  // running work goes on. False when not started.
  bool reset();
  // Statistics, each to its non-null pointer: work completed and failed
  // since start or reset; workers; work running now; work queued now; the
  // queue limit; 1 when paused; idle workers. False when not started.
  bool getStats(int64_t* completed, int64_t* failed, int* threads, int* running, int* queued,
                int* maxQueued, int* paused, int* idle);

 private:
  friend class ThreadPoolCB;
  struct Shared;
  // Fills the work's header and returns it as the runtime's work item; null
  // for null work.
  static void* prepare(ZnbThreadPoolWork* work);
  void release();

  Shared* pool_;
};

#endif  // ZNB_THREAD_POOL_H_
