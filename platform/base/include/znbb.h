// Base runtime: process set-up, locks, atomic counters, events, thread ids.
//
// This is the only door through which the znb libraries reach threads and
// synchronisation. Every function here may be called from any thread unless
// its comment says otherwise.
//
//   ZnLock lock = znLockCreate(0, 0);
//   znLockGet(lock, 1, 1);
//   ... critical section ...
//   znLockRelease(lock);
//   znLockDestroy(lock);

#ifndef ZNB_PLATFORM_ZNBB_H_
#define ZNB_PLATFORM_ZNBB_H_

#include <atomic>
#include <cstdint>

#define ZNBB_API __attribute__((visibility("default")))

// ---- Process set-up ------------------------------------------------------

// Sets up the runtime for a program. `programName` is the host's executable
// path (may be null). Returns 0 on success; otherwise non-zero with a
// terminated text in `errorText` (at most `errorSize` bytes). Calls nest: each
// successful call must be matched by one znbbTerminate.
ZNBB_API int znbbInitialize(const char* programName, char* errorText, int errorSize);

// As znbbInitialize, for hosts that hand over their toolkit handle instead of
// a program name. The handle is kept as given and never dereferenced.
ZNBB_API int znbbInitializeWithTK(void* toolkit, char* errorText, int errorSize);

// Undoes one successful initialisation; the last one releases the runtime.
ZNBB_API void znbbTerminate();

// ---- Temporary path ------------------------------------------------------

// Sets the directory the runtime and its users (sort work files, the blob
// page file) put temporary files in. The path can be set once: the last
// znbbTerminate forgets it. `errorText` receives a terminated text of at most
// `errorSize` bytes (may be null / 0). Returns
//   0   set;
//   < 0 a path is already set (kept unchanged): the text is that path;
//   > 0 not set: the path is null or empty, is not an existing directory,
//       or is not writable; the text says why.
ZNBB_API int znbbSetTempPath(const char* path, char* errorText, int errorSize);

// Copies the temporary path, terminated, into `buffer`. Returns 0 when
// copied; 1 when no path is set; -n when `buffer` is null or smaller than n,
// the path's size in bytes with its terminator.
ZNBB_API int znbbGetTempPath(char* buffer, int bufferSize);

// ---- Locks ---------------------------------------------------------------

// An opaque lock. Holds are recursive per thread: a thread that holds a lock
// exclusively may get it again (exclusively or shared) and must release it
// once per get.
typedef struct ZnLockRec* ZnLock;

// Creates a lock. `createHeld` 1: the calling thread holds it exclusively on
// return. `sharedCapable` 1: the lock may also be taken in shared mode.
// Returns null when it cannot be created.
ZNBB_API ZnLock znLockCreate(int createHeld, int sharedCapable);

// Takes the lock: `exclusive` 1 as a writer, 0 as a shared reader (only for
// shared-capable locks; on others it is taken exclusively). `wait` 1 blocks
// until held; `wait` 0 returns at once. Returns 0 when the lock is held, non-zero
// when it is not (bad handle, or busy without waiting).
// Readers share the lock with each other; a writer excludes everyone. A thread
// holding shared must not ask for exclusive: that would wait for itself.
ZNBB_API int znLockGet(ZnLock lock, int exclusive, int wait);

// Releases one hold of the calling thread. Returns 0, or non-zero when the
// calling thread holds nothing.
ZNBB_API int znLockRelease(ZnLock lock);

// Frees the lock. REQUIRES: no thread holds or waits for it. Null is ignored.
ZNBB_API void znLockDestroy(ZnLock lock);

// ---- Atomic counters -----------------------------------------------------

// Counters shared between threads. They are inline: reference counts sit on
// the hot paths of the value types (every string copy raises one), where a
// call into this library would cost more than the atomic operation itself.
//
// Reference counts need acquire-release ordering when they drop: the thread
// that sees the count fall below 1 must see every write the other holders
// made before they let go. Raising a count needs no ordering, since the
// caller already holds a reference.
typedef std::atomic<int32_t> ZnAtom;

inline void znAtomInit(ZnAtom* atom, int32_t value) { atom->store(value, std::memory_order_relaxed); }
// Adds one and returns the value after the addition.
inline int32_t znAtomAdd(ZnAtom* atom) { return atom->fetch_add(1, std::memory_order_relaxed) + 1; }
// Subtracts one and returns the value after the subtraction; a result below 1
// tells the caller it let go of the last reference.
inline int32_t znAtomSub(ZnAtom* atom) { return atom->fetch_sub(1, std::memory_order_acq_rel) - 1; }
inline int32_t znAtomGet(const ZnAtom* atom) { return atom->load(std::memory_order_acquire); }

// ---- Events --------------------------------------------------------------

// A manual-reset event: once posted it stays posted, waking every waiter,
// until cleared.
typedef struct ZnEventRec* ZnEvent;

// Creates an event, posted at once when `initiallyPosted` is 1. Null on failure.
ZNBB_API ZnEvent znEventCreate(int initiallyPosted);
ZNBB_API int znEventPost(ZnEvent event);
ZNBB_API int znEventClear(ZnEvent event);
// Waits at most kZnEventWaitMillis for the event. Returns 0 when the event
// was posted within that time, non-zero otherwise.
ZNBB_API int znEventWait(ZnEvent event);
ZNBB_API void znEventDestroy(ZnEvent event);

inline constexpr int kZnEventWaitMillis = 250;

// ---- Threads -------------------------------------------------------------

// An identifier of the calling thread, unique among live threads, never -1.
ZNBB_API int64_t znThreadID();

// ---- Thread pool ---------------------------------------------------------

// A fixed set of worker threads running queued work items.
//
//   ZnTPParams params = {4, 0, 0, 0, kZnTPParamsTag};   // 4 workers, no limit
//   ZnTP pool = znTPCreate(&params);
//   znTPEnqueue(pool, &item, 0);                        // item.table->run runs on a worker
//   znTPWait(pool);                                     // everything queued has run
//   znTPDestroy(pool);
//
// Each worker has a queue of its own; an item enqueued from outside goes to
// the queues in turn, one enqueued by a running item to its worker's queue,
// and an idle worker takes from the other queues. Producers and workers thus
// rarely meet on one lock. Items start in the order they were queued within
// one queue; across queues there is no order.
//
// Results: 0 success, or one of the ZnTPError values. Every function may be
// called from any thread, except that znTPDestroy needs all other calls on
// the handle to have returned.

typedef struct ZnTPRec* ZnTP;
struct ZnTPItem;

enum ZnTPError {
  kZnTPBadArgument = 1,  // null handle or item, item without a run function
  kZnTPFull = 2,         // the queue holds its limit of items and the caller did not
                         // wait, or memory for the queue ran out
  kZnTPStopping = 3,     // the pool is being destroyed
  kZnTPOwnWorker = 4,    // called from a worker of this pool where that would wait for itself
  kZnTPPaused = 5,       // znTPWait: the pool is paused with items still queued
};

// What a running item may ask of its pool: handed to the item's run function,
// valid during that call only and on the worker's thread. The functions'
// order is fixed.
class ZnTPContext {
 public:
  // Queues another item, as znTPEnqueue does, on this worker's queue. A
  // running item never waits for room: with a full queue it gets kZnTPFull
  // and can do the work itself. `reserved` must be 0.
  virtual int enqueue(ZnTPItem* item, int waitForRoom, intptr_t reserved) = 0;
  // Answers a question (kZnTPAsk...); `a` and `b` are reserved, 0. Non-zero
  // means yes.
  virtual int ask(int question, intptr_t a, intptr_t b) = 0;
  // `finished` 1: the item has done its work; the pool counts it completed
  // now rather than when the run function returns (once per run: later
  // reports are ignored). `finished` 0 is a progress report and changes
  // nothing. `a` and `b` are the item's own and are not kept.
  virtual void report(int finished, intptr_t a, intptr_t b) = 0;

 protected:
  ~ZnTPContext() = default;
};

// Questions for ZnTPContext::ask.
enum ZnTPQuestion {
  kZnTPAskStopping = 1,  // the pool is paused or being destroyed: finish early
  kZnTPAskIdle = 2,      // some worker is idle: splitting the work further pays
};

// An item's functions. Neither is called with a pool lock held.
struct ZnTPItemTable {
  // Called instead of run for an item the pool drops before it started:
  // `destroying` 1 when znTPDestroy drops it, 0 for znTPReset. `a` and `b`
  // are 0. After this the pool no longer touches the item.
  void (*drop)(ZnTPItem* item, int destroying, intptr_t a, intptr_t b);
  // Runs the item on a worker. `stopping` 1 when the pool is already paused
  // or being destroyed, `worker` the worker's index (0 .. threads-1). A
  // non-zero result, or an exception, counts the item as failed. After the
  // call returns the pool no longer touches the item, so the function may
  // free it.
  int (*run)(ZnTPItem* item, int stopping, ZnTPContext* context, intptr_t worker);
};

// A work item as the pool sees it: the caller's record, which stays valid
// and unmoved from enqueue until run or drop is called.
struct ZnTPItem {
  const ZnTPItemTable* table;
  void* owner;  // the caller's; the pool never reads it
};

// The record znTPCreate reads: five 32-bit fields, 20 bytes.
struct ZnTPParams {
  int32_t threads;   // number of workers; 0 or less: one per processor
  int32_t maxQueued; // most items queued (not yet started) at once; 0: no limit
  int32_t reserved;  // must be 0
  uint32_t flags;    // kZnTPStartPaused, or 0
  uint32_t tag;      // kZnTPParamsTag: marks a record of this layout
};
static_assert(sizeof(ZnTPParams) == 20, "the parameter record is 20 bytes");

inline constexpr uint32_t kZnTPParamsTag = 0x40000000;
// The pool starts paused: items queue up until znTPQuiesce(pool, 0, ...).
inline constexpr uint32_t kZnTPStartPaused = 1;
// The most workers a pool may have.
inline constexpr int32_t kZnTPMaxThreads = 1024;

// The record znTPStats fills: 56 bytes. Counters marked "since reset" start
// at 0 when the pool is created and again at each znTPReset.
struct ZnTPStatsRec {
  int64_t enqueued;   // items accepted, since reset
  int64_t dropped;    // items dropped without running, since reset
  int64_t completed;  // items that finished running, since reset
  int64_t failed;     // of those, items whose run function returned non-zero
  int32_t threads;    // workers
  int32_t running;    // items running now
  int32_t queued;     // items waiting now
  int32_t maxQueued;  // the queue limit, 0 for none
  int32_t paused;     // 1 while paused
  int32_t idle;       // workers asleep for want of work
};
static_assert(sizeof(ZnTPStatsRec) == 56, "the statistics record is 56 bytes");

// Starts a pool as `params` says. Null when the record is null, its tag or
// reserved field is wrong, it asks for more than kZnTPMaxThreads workers, a
// negative limit or unknown flags, or a thread cannot be started.
ZNBB_API ZnTP znTPCreate(const ZnTPParams* params);

// Queues `item`. With a queue limit and a full queue: `waitForRoom` 1 waits
// until an item leaves the queue, 0 fails with kZnTPFull. Items are accepted
// while the pool is paused. From a running item of this pool this behaves as
// ZnTPContext::enqueue.
ZNBB_API int znTPEnqueue(ZnTP pool, ZnTPItem* item, int waitForRoom);

// Waits until every item queued so far, and every item those items queue,
// has finished. When the pool is paused, returns once nothing runs:
// kZnTPPaused if items are still queued. kZnTPOwnWorker from a worker of
// this pool.
ZNBB_API int znTPWait(ZnTP pool);

// `pause` 1: workers finish the items they run and start no others; 0:
// resumes. `waitForRunning` 1: returns once no item runs (ignored from a
// worker of this pool, which would wait for itself).
ZNBB_API int znTPQuiesce(ZnTP pool, int pause, int waitForRunning);

// Drops every queued item (each gets its drop call) and sets the counters
// kept since reset to 0. Items already running go on.
ZNBB_API int znTPReset(ZnTP pool);

// Fills `stats`. The figures are read without stopping the pool, so they are
// a snapshot only while it is idle.
ZNBB_API int znTPStats(ZnTP pool, ZnTPStatsRec* stats);

// Lets running items finish, drops queued ones (destroying 1), stops the
// workers and frees the pool. kZnTPOwnWorker, and nothing done, when called
// from a worker of this pool. Null is ignored (0).
ZNBB_API int znTPDestroy(ZnTP pool);

#endif  // ZNB_PLATFORM_ZNBB_H_
