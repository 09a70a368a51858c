// Process-wide state of the core library shared between its runtime files.
// It exists purely as an implementation detail of the core library.

#ifndef ZNB_CORE_RUNTIME_GLOBALS_H_
#define ZNB_CORE_RUNTIME_GLOBALS_H_

#include <cstdint>

#include "znb/string.h"
#include "znbb.h"

namespace znb::detail {

// The global mutex: guards the handler lists and serialises start-up. Null
// until library initialisation creates it.
extern ZnLock gGlobalMutex;

// The singleton mutex: guards the singleton table and its counts. Null until
// library initialisation creates it.
extern ZnLock gSingletonMutex;

// Holds the global mutex for a scope. Before initialisation (no global
// mutex yet) a process-lifetime fallback lock serialises the same callers,
// so registering or reporting early is still safe.
class GlobalGuard {
 public:
  GlobalGuard();
  ~GlobalGuard();
  GlobalGuard(const GlobalGuard&) = delete;
  GlobalGuard& operator=(const GlobalGuard&) = delete;

 private:
  ZnLock lock_;
};

// Holds the singleton mutex from construction until release() or the end of
// the scope. Without a singleton mutex (before initialisation, after the
// last shutdown) a process-lifetime fallback lock of its own stands in, so
// singletons work outside the library's life too.
class SingletonGuard {
 public:
  SingletonGuard();
  ~SingletonGuard() { release(); }
  SingletonGuard(const SingletonGuard&) = delete;
  SingletonGuard& operator=(const SingletonGuard&) = delete;

  // Releases early; later calls do nothing.
  void release();

 private:
  ZnLock lock_;
};

// Allocation failures the library has met in this process, from the memory
// pool and from operator new alike. Many steps shrug a failure off and go
// on (an option not stored, a file not read); a sequence of such steps that
// must not end with something silently missing (start-up) compares the count
// before and after.
void noteAllocationFailure();
uint64_t allocationFailureCount();

// For the error text of an operation known to have failed: true (and the
// failure noted) when it says memory ran out, message 444, or is null because
// not even the text could be made.
bool noteIfOutOfMemory(const ZnbString& error);

}  // namespace znb::detail

#endif  // ZNB_CORE_RUNTIME_GLOBALS_H_
