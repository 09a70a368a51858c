// Library lifecycle: initialisation and shutdown, the boot level, shutdown
// handlers and assertion reporting.
//
//   char* error;
//   if (znbInitialize(argv0FullPath, &error) != 0) { /* error: why */ }
//   ... znbStartup (znb/startup.h) ...
//   znbShutdown();
//
// Initialisation and shutdown are reference counted: only the first
// initialisation and the last shutdown do work. They are not thread-safe: a
// host calls them from one thread at a time (typically its main thread).
// Handlers are registered and assertions reported under the library's global
// mutex, so assertion handlers run one at a time; registering and reporting
// are safe from any thread, also before initialisation.

#ifndef ZNB_RUNTIME_H_
#define ZNB_RUNTIME_H_

#include "znb/export.h"

extern "C" {

// Brings the library up for a host whose executable is `exePath` (a full
// path; the companion libraries are loaded from its directory). Same as
// znbInitializeWithTK(exePath, nullptr, errorText).
ZNB_CORE_API int znbInitialize(const char* exePath, char** errorText);

// Returns 0 on success. On failure returns 1 and, when `errorText` is not
// null, points *errorText to a static 256-byte text that the next failed
// initialisation overwrites. A call while the library is already initialised
// only counts and returns 0 without touching *errorText. `toolkit`, when not
// null, is the host toolkit's handle, handed to the base runtime unchanged.
ZNB_CORE_API int znbInitializeWithTK(const char* exePath, void* toolkit, char** errorText);

// 0 not initialised, 1 initialised, 2 started (znbStartup succeeded).
ZNB_CORE_API int znbGetBootLevel();

// Undoes one initialisation; the last one tears everything down in a fixed
// order (dependency library, shutdown handlers, options stores, I/O library,
// memory pool, message catalog, mutexes, logging, base runtime). Without an
// initialisation it does nothing.
ZNB_CORE_API void znbShutdown();

typedef void (*ZnbAssertionHandler)(const char* message, const char* file, int line, void* data);
typedef void (*ZnbShutdownHandler)(void* data);

// Adds `handler` at the front of the shutdown handler list; the last
// znbShutdown calls every handler, newest first, with its `data`. Handlers
// stay registered across a full shutdown. Dropped silently when memory runs
// out.
ZNB_CORE_API void znbRegisterShutdownHandler(ZnbShutdownHandler handler, void* data);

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
