#include "znbb.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

// A recursive reader/writer lock. The writer is recorded by thread so that it
// can take the lock again (the library's callers nest holds, for example
// assertion reporting inside a section that holds the global mutex).
// Readers are only counted. New readers do not wait for queued writers; the
// one shared-capable lock guards short lookups, so writers are not starved in
// practice, and readers may nest without deadlocking behind a writer.
struct ZnLockRec {
  std::mutex mutex;
  std::condition_variable released;
  bool sharedCapable = false;
  std::thread::id owner;  // default id: no writer
  int ownerHolds = 0;     // gets by the writer, shared ones included
  int readers = 0;
};

namespace {

bool heldBy(const ZnLockRec* lock, std::thread::id self) {
  return lock->ownerHolds > 0 && lock->owner == self;
}

}  // namespace

ZnLock znLockCreate(int createHeld, int sharedCapable) {
  auto* lock = new (std::nothrow) ZnLockRec;
  if (lock == nullptr) return nullptr;
  lock->sharedCapable = sharedCapable != 0;
  if (createHeld != 0) {
    lock->owner = std::this_thread::get_id();
    lock->ownerHolds = 1;
  }
  return lock;
}

int znLockGet(ZnLock lock, int exclusive, int wait) {
  if (lock == nullptr) return 1;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(lock->mutex);
  if (heldBy(lock, self)) {
    ++lock->ownerHolds;
    return 0;
  }
  if (exclusive == 0 && lock->sharedCapable) {
    auto free = [lock] { return lock->ownerHolds == 0; };
    if (!free()) {
      if (wait == 0) return 1;
      lock->released.wait(guard, free);
    }
    ++lock->readers;
    return 0;
  }
  auto free = [lock] { return lock->ownerHolds == 0 && lock->readers == 0; };
  if (!free()) {
    if (wait == 0) return 1;
    lock->released.wait(guard, free);
  }
  lock->owner = self;
  lock->ownerHolds = 1;
  return 0;
}

int znLockRelease(ZnLock lock) {
  if (lock == nullptr) return 1;
  const std::thread::id self = std::this_thread::get_id();
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(lock->mutex);
    if (heldBy(lock, self)) {
      wake = --lock->ownerHolds == 0;
      if (wake) lock->owner = std::thread::id();
    } else if (lock->readers > 0) {
      wake = --lock->readers == 0;
    } else {
      return 1;
    }
  }
  if (wake) lock->released.notify_all();
  return 0;
}

void znLockDestroy(ZnLock lock) { delete lock; }
