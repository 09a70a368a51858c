// Process-wide state of the core library shared between its runtime files.
// It exists purely as an implementation detail of the core library.

#ifndef ZNB_CORE_RUNTIME_GLOBALS_H_
#define ZNB_CORE_RUNTIME_GLOBALS_H_

#include "znbb.h"

namespace znb::detail {

// The global mutex: guards the handler lists and serialises start-up. Null
// until library initialisation creates it.
extern ZnLock gGlobalMutex;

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

}  // namespace znb::detail

#endif  // ZNB_CORE_RUNTIME_GLOBALS_H_
