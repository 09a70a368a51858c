// Library lifecycle: assertion reporting.
//
// Thread safety: assertion handlers are registered and called under the
// library's global mutex, so they run one at a time.

#ifndef ZNB_RUNTIME_H_
#define ZNB_RUNTIME_H_

#include "znb/export.h"

extern "C" {

typedef void (*ZnbAssertionHandler)(const char* message, const char* file, int line, void* data);
typedef void (*ZnbShutdownHandler)(void* data);

// Adds `handler` at the front of the assertion handler list; it is called
// with `data` on every reported failure. Dropped silently when memory runs out.
ZNB_CORE_API void znbRegisterAssertionHandler(ZnbAssertionHandler handler, void* data);

// Reports a failed internal check to every assertion handler, newest first.
// A null `message` is reported as "FAILURE".
ZNB_CORE_API void znbAssertFailure(const char* message, const char* file, int line);

}  // extern "C"

// Reports `message` with the caller's source position.
#define ZNB_ASSERT_FAILURE(message) znbAssertFailure((message), __FILE__, __LINE__)

#endif  // ZNB_RUNTIME_H_
