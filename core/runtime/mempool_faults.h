// Fault injection for the memory pool, for the core library's own tests.
// It exists purely as an implementation detail of the tests; hosts never
// call it.

#ifndef ZNB_CORE_RUNTIME_MEMPOOL_FAULTS_H_
#define ZNB_CORE_RUNTIME_MEMPOOL_FAULTS_H_

#include "znb/export.h"

namespace znb::testing {

// From now on ZnbMemPool::getBytes succeeds `successes` more times and then
// fails (as if memory had run out) until this is called again, or with
// `once` just that one time. -1 (the initial state) never fails.
ZNB_CORE_TEST_API void setMemPoolFailAfter(int successes, bool once = false);

// Requests refused by the injection since the last setMemPoolFailAfter:
// pooled ones (which getStats still counts as requests, as it would a real
// failure while growing a class) and larger ones (not counted there).
struct MemPoolRefusals {
  int pooled;
  int unmanaged;
};
ZNB_CORE_TEST_API MemPoolRefusals memPoolRefusals();

}  // namespace znb::testing

#endif  // ZNB_CORE_RUNTIME_MEMPOOL_FAULTS_H_
