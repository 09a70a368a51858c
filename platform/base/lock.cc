#include "znbb.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

// A recursive reader/writer lock. The writer is recorded by thread so that it
// can take the lock again (the library's callers nest holds, for example
// assertion reporting inside a section that holds the global mutex).
// Readers are only counted. New readers do not wait for queued writers; the
// one shared-capable lock guards short lookups, so writers are not starved in
// practice, and readers may nest without deadlocking behind a writer.
//
// Taking and releasing a free lock is one atomic operation on `state`; the
// mutex and condition are used only by threads that must sleep, and by the
// release that wakes them.
struct ZnLockRec {
  static constexpr uint64_t kWriter = uint64_t{1} << 63;  // below it: the readers

  std::atomic<uint64_t> state{0};
  // The holding writer's thread id, 0 when none. Only the holder stores its
  // own id here and clears it, so a thread that reads its own id holds the
  // lock, and any other thread reads something else.
  std::atomic<int64_t> owner{0};
  int ownerHolds = 0;  // gets by the writer, shared ones included; its own
  bool sharedCapable = false;

  std::mutex mutex;
  std::condition_variable released;
  std::atomic<int> sleepers{0};  // threads that may be waiting on `released`
};

namespace {

void wakeSleepers(ZnLockRec* lock);

// Takes one reader out of the count; the last one out wakes the waiting.
void leaveShared(ZnLockRec* lock) {
  if (lock->state.fetch_sub(1) == 1) wakeSleepers(lock);
}

// Whether the calling thread is the lock's writer. Only the writer stores
// its own id, so a lock without a writer (the common case) needs no look at
// the thread's id.
bool heldByCaller(const ZnLockRec* lock) {
  const int64_t owner = lock->owner.load(std::memory_order_relaxed);
  return owner != 0 && owner == znThreadID();
}

// One attempt to take the lock without waiting.
bool tryTake(ZnLockRec* lock, bool shared) {
  uint64_t s = lock->state.load();
  if (shared) {
    while ((s & ZnLockRec::kWriter) == 0) {
      if (lock->state.compare_exchange_weak(s, s + 1)) return true;
    }
    return false;
  }
  return s == 0 && lock->state.compare_exchange_strong(s, ZnLockRec::kWriter);
}

// The first attempt of a reader: counted in with one operation that never
// has to be retried when readers come at once, and backed out when a writer
// holds the lock. A writer that meets the passing count only waits for the
// back-out, which wakes it as a leaving reader would. Not for a thread that
// holds `mutex` (the back-out may take it).
bool tryEnterShared(ZnLockRec* lock) {
  if ((lock->state.fetch_add(1) & ZnLockRec::kWriter) == 0) return true;
  leaveShared(lock);
  return false;
}

// Wakes the threads that may sleep on the lock. A sleeper counts itself
// before its last attempt, and every operation on `state` and `sleepers` is
// sequentially consistent, so either the sleeper's attempt sees the release
// or this sees the sleeper; taking the mutex makes sure it is asleep by then.
void wakeSleepers(ZnLockRec* lock) {
  if (lock->sleepers.load() == 0) return;
  { std::lock_guard<std::mutex> guard(lock->mutex); }
  lock->released.notify_all();
}

}  // namespace

ZnLock znLockCreate(int createHeld, int sharedCapable) {
  auto* lock = new (std::nothrow) ZnLockRec;
  if (lock == nullptr) return nullptr;
  lock->sharedCapable = sharedCapable != 0;
  if (createHeld != 0) {
    lock->state.store(ZnLockRec::kWriter);
    lock->owner.store(znThreadID(), std::memory_order_relaxed);
    lock->ownerHolds = 1;
  }
  return lock;
}

int znLockGet(ZnLock lock, int exclusive, int wait) {
  if (lock == nullptr) return 1;
  if (heldByCaller(lock)) {
    ++lock->ownerHolds;
    return 0;
  }
  const bool shared = exclusive == 0 && lock->sharedCapable;
  if (shared ? !tryEnterShared(lock) : !tryTake(lock, false)) {
    if (wait == 0) return 1;
    std::unique_lock<std::mutex> guard(lock->mutex);
    lock->sleepers.fetch_add(1);
    while (!tryTake(lock, shared)) lock->released.wait(guard);
    lock->sleepers.fetch_sub(1);
  }
  if (!shared) {
    lock->owner.store(znThreadID(), std::memory_order_relaxed);
    lock->ownerHolds = 1;
  }
  return 0;
}

int znLockRelease(ZnLock lock) {
  if (lock == nullptr) return 1;
  if (heldByCaller(lock)) {
    if (--lock->ownerHolds > 0) return 0;
    lock->owner.store(0, std::memory_order_relaxed);
    lock->state.fetch_and(~ZnLockRec::kWriter);
    wakeSleepers(lock);
    return 0;
  }
  uint64_t s = lock->state.load();
  do {
    if ((s & ~ZnLockRec::kWriter) == 0) return 1;  // no reader to release
  } while (!lock->state.compare_exchange_weak(s, s - 1));
  // Only writers wait for readers, and only for the last one to leave.
  if (s == 1) wakeSleepers(lock);
  return 0;
}

void znLockDestroy(ZnLock lock) { delete lock; }
