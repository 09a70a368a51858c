// Fault injection for the shared buffers' row storage, for the core
// library's own tests. It exists purely as an implementation detail of the
// tests; hosts never call it.

#ifndef ZNB_CORE_UTIL_SHARED_BUFFER_FAULTS_H_
#define ZNB_CORE_UTIL_SHARED_BUFFER_FAULTS_H_

#include "znb/export.h"

namespace znb::testing {

// The next `count` attempts to allocate a buffer's row storage fail as if
// memory had run out; 0 ends the injection.
ZNB_CORE_TEST_API void setSharedBufferStorageFailures(int count);

}  // namespace znb::testing

#endif  // ZNB_CORE_UTIL_SHARED_BUFFER_FAULTS_H_
