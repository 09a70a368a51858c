// The dependency library: outside components that a host's programs need
// started after the core library's own start-up, loaded by the core library
// by name ("znbdeps" + version, libznbdeps311.so) from the executable's
// directory. The core library resolves the three entry points below, calls
// ZnbDepsStartup at the end of znbStartup and ZnbDepsShutdown(nullptr,
// nullptr) first in the last znbShutdown.
//
// This stand-in starts nothing of its own: it records that it was started
// and with which executable directory, logs both events on logger "ZN.Deps"
// (level 2), and reports its state through the "ZnbDepsStatus" interface.
//
// Thread safety: every function may be called from any thread.

#ifndef ZNB_PLATFORM_ZNBDEPS_H_
#define ZNB_PLATFORM_ZNBDEPS_H_

#include <cstddef>

#define ZNBDEPS_API __attribute__((visibility("default")))

extern "C" {

// Starts the dependencies for a host whose executable directory is
// `exePath`. 0 on success (also when started already: the path is updated);
// 1 for a null path.
ZNBDEPS_API int ZnbDepsStartup(const char* exePath);

// Stops what ZnbDepsStartup started; nothing when not started. Both
// arguments are reserved (the core library passes null) and ignored.
// Returns 0.
ZNBDEPS_API int ZnbDepsShutdown(void* reserved1, void* reserved2);

// The interface of that name, or null for a name the library does not know
// (and for null). Known: kZnbDepsStatusInterface.
ZNBDEPS_API void* ZnbDepsGetInterface(const char* name);

}  // extern "C"

inline constexpr char kZnbDepsStatusInterface[] = "ZnbDepsStatus";

// What ZnbDepsGetInterface("ZnbDepsStatus") points to; valid while the
// library is loaded.
struct ZnbDepsStatus {
  int version;  // 1
  // 1 between a successful ZnbDepsStartup and ZnbDepsShutdown, else 0.
  int (*isStarted)();
  // Copies the path of the last successful start-up (empty when stopped)
  // into `buffer` of `size` bytes, cut to fit with its terminator; returns
  // its full length in bytes.
  size_t (*getExePath)(char* buffer, size_t size);
};

#endif  // ZNB_PLATFORM_ZNBDEPS_H_
