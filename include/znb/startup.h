// Start-up options: what a host hands to start-up before it runs.
//
//   znbStartupSetUserPath("/home/alice/.znb");   // before znbStartup
//
// Thread safety: the registration functions take the library's global mutex
// and so wait while start-up runs.

#ifndef ZNB_STARTUP_H_
#define ZNB_STARTUP_H_

#include "znb/export.h"

extern "C" {

// Sets the user's own configuration directory that the next start-up reads
// (empty or null: no user directory). A path longer than 259 bytes is not
// kept, since a cut path would name another directory: the user path is then
// cleared and a warning logged. Library initialisation clears it.
ZNB_CORE_API void znbStartupSetUserPath(const char* path);

// The user path; empty when there is none. The text stays valid until the
// next znbStartupSetUserPath.
ZNB_CORE_API const char* znbStartupGetUserPath();

}  // extern "C"

#endif  // ZNB_STARTUP_H_
