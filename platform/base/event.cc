/*
 * Manual-reset events built from a flag guarded by a mutex and a condition variable: posting sets
 * the flag and wakes every waiter, clearing resets it, and waiting blocks at most
 * kZnEventWaitMillis. Each call given a null handle returns 1.
 */
#include "znbb.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

struct ZnEventRec {
  std::mutex mutex;
  std::condition_variable posted_cv;
  bool posted = false;
};

ZnEvent znEventCreate(int initiallyPosted) {
  auto* event = new (std::nothrow) ZnEventRec;
  if (event != nullptr) event->posted = initiallyPosted != 0;
  return event;
}

int znEventPost(ZnEvent event) {
  if (event == nullptr) return 1;
  {
    std::lock_guard<std::mutex> guard(event->mutex);
    event->posted = true;
  }
  // The flag was set under the mutex, so a waiter that checks it cannot miss the post.
  event->posted_cv.notify_all();
  return 0;
}

int znEventClear(ZnEvent event) {
  if (event == nullptr) return 1;
  std::lock_guard<std::mutex> guard(event->mutex);
  event->posted = false;
  return 0;
}

int znEventWait(ZnEvent event) {
  if (event == nullptr) return 1;
  std::unique_lock<std::mutex> lock(event->mutex);
  // The predicate is checked again after each wakeup; the result is its last value, so a post
  // landing at the timeout still returns 0.
  bool posted = event->posted_cv.wait_for(lock, std::chrono::milliseconds(kZnEventWaitMillis),
                                          [event] { return event->posted; });
  return posted ? 0 : 1;
}

void znEventDestroy(ZnEvent event) { delete event; }
