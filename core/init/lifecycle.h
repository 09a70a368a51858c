// Process-wide state of the library lifecycle that start-up reads and
// changes. Internal to the core library; tests reach it through the test
// export.

#ifndef ZNB_CORE_INIT_LIFECYCLE_H_
#define ZNB_CORE_INIT_LIFECYCLE_H_

#include <cstddef>

#include "znb/export.h"

namespace znb::detail {

// Size of the start-up error text, terminator included.
inline constexpr size_t kStartupErrorSize = 2048;

// The directory part of the executable path given to initialisation (at most
// 260 bytes); empty before the first initialisation.
ZNB_CORE_TEST_API const char* executableDirectory();

// Sets the boot level; start-up moves it from 1 to 2.
void setBootLevel(int level);

// The start-up error text: a static buffer of kStartupErrorSize bytes that
// every start-up failure, and the dependency loader, write into.
ZNB_CORE_TEST_API char* startupErrorText();

// True when the latest first initialisation itself defined
// "ZENARO_ERROR_LOCATION" (from "ZNEXEC_HOME"), so that start-up may
// replace it.
ZNB_CORE_TEST_API bool errorLocationSetByInitialization();

// Loads the dependency library from the executable directory and resolves
// its three entry points; succeeds at once when it is loaded already. On
// failure the reason is in the start-up error text and nothing stays
// loaded. Called by initialisation and again by start-up; not thread-safe
// on its own (start-up calls it under the global mutex).
ZNB_CORE_TEST_API bool loadDependencyLibrary();

// True while the dependency library is loaded.
ZNB_CORE_TEST_API bool depsLoaded();

// The dependency library's start-up entry point, `int (const char* exePath)`
// returning 0 on success; null while the library is not loaded.
using DepsStartupFunction = int (*)(const char* exePath);
ZNB_CORE_TEST_API DepsStartupFunction depsStartupFunction();

}  // namespace znb::detail

#endif  // ZNB_CORE_INIT_LIFECYCLE_H_
