// The embedded directory: a SQLite file at "sqlite:///absolute/path.db".
//
// The file holds a versioned schema (PRAGMA user_version, this toolkit
// writes and reads version 1) marked as a directory by PRAGMA
// application_id. It runs in WAL mode so readers never wait for a writer;
// every change is one BEGIN IMMEDIATE transaction. A new file gets mode 0600:
// it holds password hashes and encoded credentials.
//
// Cost of new password hashes: the directory's settings, each overridden by
// the toolkit keys "TKN/SCRYPT_LOGN", "TKN/SCRYPT_R" and "TKN/SCRYPT_P"
// (dkSetKeyValue, decimal) when set to a value in range, so an installation
// can raise the cost without editing its directory. Stored hashes keep the
// cost they were made with.

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "directory_backend.h"

namespace hvtk {

// The factory registered for "sqlite".
bool makeSqliteDirectory(const std::string& location, bool create, const DkDirectorySettings& settings,
                         std::shared_ptr<DirectoryBackend>* backend, std::string* error);

}  // namespace hvtk

// ---- Test support ------------------------------------------------------------

// Replaces the clock of lockouts (seconds since the epoch); null restores the
// system clock.
HVTK_API void hvtkTestSetDirectoryClock(int64_t (*clock)());
// How long a directory connection waits for another's lock, in milliseconds,
// for connections opened afterwards (the default is 5000).
HVTK_API void hvtkTestSetDirectoryBusyTimeout(int milliseconds);
// How many password derivations (real or dummy) ran in this process.
HVTK_API uint64_t hvtkTestPasswordDerivations();
