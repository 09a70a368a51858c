#include "znbb.h"

#include <atomic>

// Ids are handed out from a process-wide sequence on a thread's first call,
// so they are small, never -1 and never reused within a run.
int64_t znThreadID() {
  static std::atomic<int64_t> next{1};
  thread_local int64_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}
