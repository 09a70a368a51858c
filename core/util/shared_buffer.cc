// Shared buffer pools: one lock guards the state of both pools; three
// manual-reset events of the base runtime wake the threads that wait.
//
// Lifetime. The manager counts references: its owner's, one per buffer out
// and one per wait in progress. release() drops the owner's after closing
// the manager, so a manager released while buffers are out or threads wait
// lives on until the last of them is done with it.
//
// Waking. Each event serves the waits that need the same kind of change:
// a forward buffer freed or a return buffer made ready (slot 1), a return
// buffer freed (waitReturnFree, waitReturnAllFree), a forward buffer made
// ready (waitForwardReady). Waiters count themselves per wish under the lock
// before they sleep, and every change that fulfils a counted wish posts the
// event, so no post is ever needed by a thread that is not yet counted. An
// event is cleared only under the lock and only when no counted waiter could
// get what it wants: a post that is cleared away that way wakes nobody who
// had anything to take, and the next change that matters posts again.
// Several waiters with one wish are thus all woken by one post and race for
// the buffer under the lock; the losers clear the event and sleep again.

#include "znb/shared_buffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <new>

#include "core/util/shared_buffer_faults.h"
#include "znbb.h"
#include "znlog.h"

namespace {

std::atomic<int> gStorageFailures{0};

// rows x columns values, or null when they cannot be had.
ZnbDatavar* allocateCells(size_t cells) {
  int failures = gStorageFailures.load(std::memory_order_relaxed);
  while (failures > 0 && !gStorageFailures.compare_exchange_weak(failures, failures - 1)) {
  }
  if (failures > 0) return nullptr;
  if (cells > std::numeric_limits<size_t>::max() / sizeof(ZnbDatavar) / 2) return nullptr;
  return new (std::nothrow) ZnbDatavar[cells];
}

}  // namespace

namespace znb::testing {

void setSharedBufferStorageFailures(int count) { gStorageFailures.store(count > 0 ? count : 0); }

}  // namespace znb::testing

class SharedBufferManagerImpl;

// Where a buffer is in its round. Changed by the manager under its lock.
enum class BufferState { kFree, kWriting, kReady, kReading };

class SharedBufferImpl final : public SharedBuffer {
 public:
  SharedBufferImpl(SharedBufferManagerImpl* manager, ZnLogger* log, bool forward, int rows, int columns)
      : manager_(manager), log_(log), forward_(forward), columns_(columns), requestedRows_(rows),
        capacity_(rows) {}
  ~SharedBufferImpl() { delete[] storage_; }
  SharedBufferImpl(const SharedBufferImpl&) = delete;
  SharedBufferImpl& operator=(const SharedBufferImpl&) = delete;

  int getColumnCount() override { return columns_; }
  int getRowCapacity() override { return capacity_; }
  int getRowCount() override { return writing_ ? filled_ : filled_ - row_; }

  ZnbDatavar* nextRow() override {
    if (storage_ == nullptr) return nullptr;
    if (writing_) {
      if (row_ >= capacity_) return nullptr;
      ZnbDatavar* row = rowAt(row_);
      // Rows a reader has not cleared (the buffer was prepared for writing
      // again without being read) are cleared as they are handed out.
      if (row_ < dirtyRows_) clearRow(row);
      filled_ = ++row_;
      if (dirtyRows_ < row_) dirtyRows_ = row_;
      return row;
    }
    if (row_ >= filled_) return nullptr;
    return rowAt(row_++);
  }

  void done() override;

  bool prepare(bool forWriting) override {
    if (storage_ == nullptr && !allocate()) return false;
    writing_ = forWriting;
    if (forWriting) filled_ = 0;
    row_ = 0;
    return true;
  }

  BufferState state() const { return state_; }
  void setState(BufferState state) { state_ = state; }

 private:
  ZnbDatavar* rowAt(int row) const { return storage_ + (columns_ == 0 ? 0 : static_cast<size_t>(row) * columns_); }
  void clearRow(ZnbDatavar* row) const {
    for (int c = 0; c < columns_; ++c) row[c].setNull();
  }
  // Sets every value written since the last clearing back to null, so that
  // the next writer starts from empty rows and the values' memory goes now.
  void clearWritten() {
    for (int r = 0; r < dirtyRows_; ++r) clearRow(rowAt(r));
    dirtyRows_ = 0;
  }

  // Allocates the storage at first use, a quarter of the rows at a time
  // when memory is short.
  bool allocate() {
    int rows = requestedRows_;
    for (;;) {
      const size_t cells = (rows == 0 || columns_ == 0) ? 1 : static_cast<size_t>(rows) * static_cast<size_t>(columns_);
      storage_ = allocateCells(cells);
      if (storage_ != nullptr) break;
      if (rows < 4) {
        if (log_ != nullptr) {
          ZN_LOG(log_, 5, "Out of memory for the storage of a shared buffer of %d rows of %d values.",
                 requestedRows_, columns_);
        }
        return false;
      }
      rows /= 4;
    }
    if (rows != requestedRows_ && log_ != nullptr) {
      ZN_LOG(log_, 4, "Memory for %d rows of %d values in a shared buffer could not be allocated; it holds %d rows.",
             requestedRows_, columns_, rows);
    }
    capacity_ = rows;
    return true;
  }

  SharedBufferManagerImpl* const manager_;
  ZnLogger* const log_;
  const bool forward_;
  const int columns_;
  const int requestedRows_;
  int capacity_;
  ZnbDatavar* storage_ = nullptr;
  int row_ = 0;        // the next row nextRow hands out
  int filled_ = 0;     // rows written
  int dirtyRows_ = 0;  // leading rows that may hold values
  bool writing_ = false;
  BufferState state_ = BufferState::kFree;
};

class SharedBufferManagerImpl final : public SharedBufferManager {
 public:
  static SharedBufferManagerImpl* create(int forwardCount, int forwardRows, int forwardColumns, int returnCount,
                                         int returnRows, int returnColumns);

  SharedBuffer* takeFreeForward() override;
  bool waitForwardFreeOrReturnReady(SharedBufferCheck* check, SharedBuffer** freeForward,
                                    SharedBuffer** readyReturn) override;
  SharedBuffer* waitReturnFree(SharedBufferCheck* check) override;
  SharedBuffer* waitForwardReady(SharedBufferCheck* check) override;
  SharedBuffer* takeReadyReturn() override;
  void getForwardCounts(int* ready, int* free) override { getCounts(forward_, ready, free); }
  void getReturnCounts(int* ready, int* free) override { getCounts(return_, ready, free); }
  void bufferDone(SharedBuffer* buffer, bool forwardPool, bool toFree) override;
  void release() override;
  bool waitReturnAllFree(SharedBufferCheck* check) override;

 private:
  // One pool: its buffers, and the ready ones queued in the order their
  // writers handed them in.
  struct Pool {
    int count = 0;
    SharedBufferImpl** buffers = nullptr;
    int* readyQueue = nullptr;  // buffer indices, a ring of `count`
    int readyHead = 0;
    int readyCount = 0;
    int freeCount = 0;
    int nextFree = 0;  // where the round-robin search for a free buffer starts
  };

  enum Event { kForwardFreeOrReturnReady = 0, kReturnFree = 1, kForwardReady = 2, kEventCount = 3 };

  // The outcome of one attempt of a wait to get what it needs.
  enum class Take { kGot, kNone, kFailed };

  SharedBufferManagerImpl()
      : log_(znlogGetLogger("ZN.ZNWSVC.SharedBuffer.Manager")),
        bufferLog_(znlogGetLogger("ZN.ZNWSVC.SharedBuffer.Buffer")) {}
  ~SharedBufferManagerImpl();

  bool makePool(Pool& pool, bool forward, int count, int rows, int columns);
  void getCounts(Pool& pool, int* ready, int* free);

  // Under the lock. Null when none is to be had; *failed set when a free
  // buffer was there but its storage could not be allocated.
  SharedBufferImpl* takeFree(Pool& pool, bool* failed);
  SharedBufferImpl* takeReady(Pool& pool);
  // Under the lock: whether some thread counted as waiting on `event` could
  // now get what it waits for.
  bool wanted(Event event) const;
  // Runs a wait: `attempt` (called under the lock) until it gets or fails,
  // the check cancels, or the manager is closed. `wish` and `otherWish`
  // (may be null) are the waiter counts this wait stands in while it sleeps.
  template <typename Attempt>
  bool waitFor(Event event, int* wish, int* otherWish, SharedBufferCheck* check, Attempt attempt);
  // Drops one reference; the last one destroys the manager.
  void dropRef() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  ZnLogger* const log_;
  ZnLogger* const bufferLog_;
  ZnLock lock_ = nullptr;
  ZnEvent events_[kEventCount] = {};
  Pool forward_;
  Pool return_;
  // Threads waiting, per wish.
  int waitForwardFree_ = 0;    // slot 1 with freeForward
  int waitReturnReady_ = 0;    // slot 1 with readyReturn
  int waitReturnFree_ = 0;     // waitReturnFree
  int waitReturnAllFree_ = 0;  // waitReturnAllFree
  int waitForwardReady_ = 0;   // waitForwardReady
  // Set by release(): nothing more is handed out and waits end.
  bool closed_ = false;
  // References: the owner's until release(), one per buffer out, one per
  // wait in progress. A thread drops its reference only once it is done
  // with the lock and the events (whose release may still touch them after
  // another thread could take them), so the last one may free everything.
  std::atomic<int> refs_{1};
};

// ---- SharedBufferImpl ------------------------------------------------------

void SharedBufferImpl::done() {
  // The manager may destroy this buffer before bufferDone returns.
  SharedBufferManagerImpl* manager = manager_;
  const bool forward = forward_;
  bool toFree;
  if (state_ == BufferState::kReading) {
    clearWritten();
    toFree = true;
  } else if (state_ == BufferState::kWriting) {
    toFree = false;
  } else {
    if (log_ != nullptr) ZN_LOG(log_, 5, "A shared buffer that is not taken was handed back; ignored.");
    return;
  }
  manager->bufferDone(this, forward, toFree);
}

// ---- SharedBufferManagerImpl -----------------------------------------------

SharedBufferManagerImpl* SharedBufferManagerImpl::create(int forwardCount, int forwardRows, int forwardColumns,
                                                         int returnCount, int returnRows, int returnColumns) {
  auto* manager = new (std::nothrow) SharedBufferManagerImpl;
  if (manager == nullptr) return nullptr;
  bool ok = (manager->lock_ = znLockCreate(0, 0)) != nullptr;
  for (ZnEvent& event : manager->events_) ok = ok && (event = znEventCreate(0)) != nullptr;
  ok = ok && manager->makePool(manager->forward_, true, forwardCount, forwardRows, forwardColumns) &&
       manager->makePool(manager->return_, false, returnCount, returnRows, returnColumns);
  if (!ok) {
    if (manager->log_ != nullptr) ZN_LOG(manager->log_, 5, "Out of memory while creating a shared buffer manager.");
    delete manager;
    return nullptr;
  }
  if (manager->log_ != nullptr) {
    ZN_LOG(manager->log_, 1, "Shared buffer manager created: %d forward buffers of %d x %d, %d return buffers of %d x %d.",
           manager->forward_.count, forwardRows, forwardColumns, manager->return_.count, returnRows, returnColumns);
  }
  return manager;
}

bool SharedBufferManagerImpl::makePool(Pool& pool, bool forward, int count, int rows, int columns) {
  if (count == 0) return true;
  pool.buffers = new (std::nothrow) SharedBufferImpl*[count];
  pool.readyQueue = new (std::nothrow) int[count];
  if (pool.buffers == nullptr || pool.readyQueue == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    pool.buffers[i] = new (std::nothrow) SharedBufferImpl(this, bufferLog_, forward, rows, columns);
    if (pool.buffers[i] == nullptr) {
      if (i == 0) return false;
      if (log_ != nullptr) {
        ZN_LOG(log_, 4, "Out of memory: %d of %d %s shared buffers were made.", i, count,
               forward ? "forward" : "return");
      }
      break;
    }
    pool.count = i + 1;
  }
  pool.freeCount = pool.count;
  return true;
}

SharedBufferManagerImpl::~SharedBufferManagerImpl() {
  for (Pool* pool : {&forward_, &return_}) {
    for (int i = 0; i < pool->count; ++i) delete pool->buffers[i];
    delete[] pool->buffers;
    delete[] pool->readyQueue;
  }
  for (ZnEvent event : events_) znEventDestroy(event);
  znLockDestroy(lock_);
}

void SharedBufferManagerImpl::getCounts(Pool& pool, int* ready, int* free) {
  znLockGet(lock_, 1, 1);
  if (ready != nullptr) *ready = pool.readyCount;
  if (free != nullptr) *free = pool.freeCount;
  znLockRelease(lock_);
}

SharedBufferImpl* SharedBufferManagerImpl::takeFree(Pool& pool, bool* failed) {
  if (pool.freeCount == 0) return nullptr;
  for (int n = 0; n < pool.count; ++n) {
    const int i = (pool.nextFree + n) % pool.count;
    SharedBufferImpl* buffer = pool.buffers[i];
    if (buffer->state() != BufferState::kFree) continue;
    if (!buffer->prepare(true)) {
      *failed = true;  // another free buffer may have its storage already
      continue;
    }
    buffer->setState(BufferState::kWriting);
    --pool.freeCount;
    refs_.fetch_add(1, std::memory_order_relaxed);
    pool.nextFree = (i + 1) % pool.count;
    return buffer;
  }
  return nullptr;
}

SharedBufferImpl* SharedBufferManagerImpl::takeReady(Pool& pool) {
  if (pool.readyCount == 0) return nullptr;
  SharedBufferImpl* buffer = pool.buffers[pool.readyQueue[pool.readyHead]];
  // A written buffer has its storage, so this does not fail.
  if (!buffer->prepare(false)) return nullptr;
  buffer->setState(BufferState::kReading);
  pool.readyHead = (pool.readyHead + 1) % pool.count;
  --pool.readyCount;
  refs_.fetch_add(1, std::memory_order_relaxed);
  return buffer;
}

bool SharedBufferManagerImpl::wanted(Event event) const {
  switch (event) {
    case kForwardFreeOrReturnReady:
      return (waitForwardFree_ > 0 && forward_.freeCount > 0) || (waitReturnReady_ > 0 && return_.readyCount > 0);
    case kReturnFree:
      return (waitReturnFree_ > 0 && return_.freeCount > 0) ||
             (waitReturnAllFree_ > 0 && return_.freeCount == return_.count);
    case kForwardReady:
      return waitForwardReady_ > 0 && forward_.readyCount > 0;
    case kEventCount:
      break;
  }
  return false;
}

template <typename Attempt>
bool SharedBufferManagerImpl::waitFor(Event event, int* wish, int* otherWish, SharedBufferCheck* check,
                                      Attempt attempt) {
  refs_.fetch_add(1, std::memory_order_relaxed);
  znLockGet(lock_, 1, 1);
  bool got = false;
  bool asked = false;  // the check was asked since the last sleep
  while (!closed_) {
    const Take take = attempt();
    if (take != Take::kNone) {
      got = take == Take::kGot;
      break;
    }
    if (check != nullptr && !asked) {
      // The caller's code never runs under the lock. What changed meanwhile
      // is seen by the next attempt.
      znLockRelease(lock_);
      const bool cancel = check->check() == 1;
      znLockGet(lock_, 1, 1);
      if (cancel) break;
      asked = true;
      continue;
    }
    asked = false;
    ++*wish;
    if (otherWish != nullptr) ++*otherWish;
    if (!wanted(event)) znEventClear(events_[event]);
    znLockRelease(lock_);
    // Returns when posted, or after 250 milliseconds so that the check is
    // asked again.
    znEventWait(events_[event]);
    znLockGet(lock_, 1, 1);
    --*wish;
    if (otherWish != nullptr) --*otherWish;
  }
  znLockRelease(lock_);
  dropRef();
  return got;
}

SharedBuffer* SharedBufferManagerImpl::takeFreeForward() {
  znLockGet(lock_, 1, 1);
  bool failed = false;
  SharedBuffer* buffer = closed_ ? nullptr : takeFree(forward_, &failed);
  znLockRelease(lock_);
  return buffer;
}

SharedBuffer* SharedBufferManagerImpl::takeReadyReturn() {
  znLockGet(lock_, 1, 1);
  SharedBuffer* buffer = closed_ ? nullptr : takeReady(return_);
  znLockRelease(lock_);
  return buffer;
}

bool SharedBufferManagerImpl::waitForwardFreeOrReturnReady(SharedBufferCheck* check, SharedBuffer** freeForward,
                                                           SharedBuffer** readyReturn) {
  if (freeForward != nullptr) *freeForward = nullptr;
  if (readyReturn != nullptr) *readyReturn = nullptr;
  // A wish its pool can never meet is no wish: waiting for it alone would
  // never end.
  const bool wantForward = freeForward != nullptr && forward_.count > 0;
  const bool wantReturn = readyReturn != nullptr && return_.count > 0;
  if (!wantForward && !wantReturn) return false;
  return waitFor(kForwardFreeOrReturnReady, wantForward ? &waitForwardFree_ : &waitReturnReady_,
                 wantForward && wantReturn ? &waitReturnReady_ : nullptr, check, [&] {
    bool failed = false;
    if (wantReturn) *readyReturn = takeReady(return_);
    if (wantForward) *freeForward = takeFree(forward_, &failed);
    if ((wantReturn && *readyReturn != nullptr) || (wantForward && *freeForward != nullptr)) return Take::kGot;
    return failed ? Take::kFailed : Take::kNone;
  });
}

SharedBuffer* SharedBufferManagerImpl::waitReturnFree(SharedBufferCheck* check) {
  if (return_.count == 0) return nullptr;
  SharedBuffer* buffer = nullptr;
  waitFor(kReturnFree, &waitReturnFree_, nullptr, check, [&] {
    bool failed = false;
    buffer = takeFree(return_, &failed);
    return buffer != nullptr ? Take::kGot : failed ? Take::kFailed : Take::kNone;
  });
  return buffer;
}

SharedBuffer* SharedBufferManagerImpl::waitForwardReady(SharedBufferCheck* check) {
  if (forward_.count == 0) return nullptr;
  SharedBuffer* buffer = nullptr;
  waitFor(kForwardReady, &waitForwardReady_, nullptr, check, [&] {
    buffer = takeReady(forward_);
    return buffer != nullptr ? Take::kGot : Take::kNone;
  });
  return buffer;
}

bool SharedBufferManagerImpl::waitReturnAllFree(SharedBufferCheck* check) {
  return waitFor(kReturnFree, &waitReturnAllFree_, nullptr, check,
                 [&] { return return_.freeCount == return_.count ? Take::kGot : Take::kNone; });
}

void SharedBufferManagerImpl::bufferDone(SharedBuffer* buffer, bool forwardPool, bool toFree) {
  if (buffer == nullptr) return;
  Pool& pool = forwardPool ? forward_ : return_;
  znLockGet(lock_, 1, 1);
  // Found by address, so that a buffer of another manager or pool is never
  // touched.
  int index = 0;
  while (index < pool.count && pool.buffers[index] != buffer) ++index;
  SharedBufferImpl* own = index < pool.count ? pool.buffers[index] : nullptr;
  if (own == nullptr || own->state() != (toFree ? BufferState::kReading : BufferState::kWriting)) {
    if (log_ != nullptr) {
      ZN_LOG(log_, 5, "A buffer that is not a %s buffer %s was handed back; ignored.",
             forwardPool ? "forward" : "return", toFree ? "being read" : "being written");
    }
    znLockRelease(lock_);
    return;
  }
  if (closed_ || toFree) {
    // Nobody reads a buffer written after the manager closed.
    own->setState(BufferState::kFree);
    ++pool.freeCount;
  } else {
    own->setState(BufferState::kReady);
    pool.readyQueue[(pool.readyHead + pool.readyCount) % pool.count] = index;
    ++pool.readyCount;
  }
  const Event event = forwardPool ? (toFree ? kForwardFreeOrReturnReady : kForwardReady)
                                  : (toFree ? kReturnFree : kForwardFreeOrReturnReady);
  const bool post = !closed_ && wanted(event);
  znLockRelease(lock_);
  // Posted outside the lock, so that the woken thread finds it free. A post
  // that comes late only wakes a waiter for nothing: an event is cleared only
  // when no counted waiter could take anything.
  if (post) znEventPost(events_[event]);
  dropRef();  // the buffer's
}

void SharedBufferManagerImpl::release() {
  znLockGet(lock_, 1, 1);
  if (closed_) {
    znLockRelease(lock_);
    return;
  }
  closed_ = true;
  const int users = refs_.load() - 1;
  if (users > 0) {
    if (log_ != nullptr) {
      ZN_LOG(log_, 3, "Shared buffer manager released while %d buffers are out or threads wait; it goes when they are done.",
             users);
    }
    for (ZnEvent event : events_) znEventPost(event);
  }
  znLockRelease(lock_);
  dropRef();  // the owner's
}

SharedBufferManager* ssSharedBufferManager(int forwardCount, int forwardRows, int forwardColumns, int returnCount,
                                           int returnRows, int returnColumns) {
  if (forwardCount < 0 || forwardRows < 0 || forwardColumns < 0 || returnCount < 0 || returnRows < 0 ||
      returnColumns < 0) {
    if (ZnLogger* log = znlogGetLogger("ZN.ZNWSVC.SharedBuffer.Manager")) {
      ZN_LOG(log, 5, "A shared buffer manager cannot have negative counts, rows or columns (%d, %d, %d, %d, %d, %d).",
             forwardCount, forwardRows, forwardColumns, returnCount, returnRows, returnColumns);
    }
    return nullptr;
  }
  return SharedBufferManagerImpl::create(forwardCount, forwardRows, forwardColumns, returnCount, returnRows,
                                         returnColumns);
}
