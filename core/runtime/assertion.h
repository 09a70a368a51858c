// Assertion handling internals of the core library. It exists purely as an
// implementation detail; tests reach it through the test export.

#ifndef ZNB_CORE_RUNTIME_ASSERTION_H_
#define ZNB_CORE_RUNTIME_ASSERTION_H_

#include "znb/export.h"

namespace znb::detail {

// Logs "ASSERT <file> <line>: <message>" at level 5 on logger "ZN.Base".
ZNB_CORE_TEST_API void defaultAssertionHandler(const char* message, const char* file, int line,
                                               void* data);

// Registers defaultAssertionHandler unless it is registered already;
// initialisation calls it every time.
ZNB_CORE_TEST_API void registerDefaultAssertionHandler();

}  // namespace znb::detail

#endif  // ZNB_CORE_RUNTIME_ASSERTION_H_
