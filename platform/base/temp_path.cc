// The runtime's temporary path: set once, forgotten by the last terminate.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "znbb.h"

namespace {

// Guards gTempPath; set, get and forget each hold it for the whole call, so they never interleave.
std::mutex gTempMutex;
std::string gTempPath;  // empty: not set

// Formats into the caller's buffer, cut to errorSize bytes and NUL-terminated; a null buffer or a
// size of zero or less makes it do nothing.
__attribute__((format(printf, 3, 4))) void report(char* errorText, int errorSize, const char* format, ...) {
  if (errorText == nullptr || errorSize <= 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(errorText, static_cast<size_t>(errorSize), format, args);
  va_end(args);
}

}  // namespace

namespace znbb_detail {

// Called by the last znbbTerminate.
void forgetTempPath() {
  std::lock_guard<std::mutex> hold(gTempMutex);
  gTempPath.clear();
  // Gives back the string's storage as well; the empty string then lets a later znbbSetTempPath
  // succeed again.
  gTempPath.shrink_to_fit();
}

}  // namespace znbb_detail

int znbbSetTempPath(const char* path, char* errorText, int errorSize) {
  if (errorText != nullptr && errorSize > 0) errorText[0] = '\0';
  if (path == nullptr || path[0] == '\0') {
    report(errorText, errorSize, "No temporary path was given.");
    return 1;
  }
  std::lock_guard<std::mutex> hold(gTempMutex);
  // Once set, the path stays: a second call returns -1 and puts the path already in force where
  // the error text would go.
  if (!gTempPath.empty()) {
    report(errorText, errorSize, "%s", gTempPath.c_str());
    return -1;
  }
  struct stat info;
  if (::stat(path, &info) != 0) {
    report(errorText, errorSize, "The directory '%s' does not exist.", path);
    return 1;
  }
  if (!S_ISDIR(info.st_mode)) {
    report(errorText, errorSize, "'%s' is not a directory.", path);
    return 1;
  }
  // Write and search permission are both needed to create entries in the directory.
  if (::access(path, W_OK | X_OK) != 0) {
    report(errorText, errorSize, "The directory '%s' is not writable.", path);
    return 1;
  }
  try {
    gTempPath = path;
  } catch (const std::bad_alloc&) {
    report(errorText, errorSize, "Not enough memory to keep the temporary path '%s'.", path);
    return 1;
  }
  return 0;
}

int znbbGetTempPath(char* buffer, int bufferSize) {
  std::lock_guard<std::mutex> hold(gTempMutex);
  if (gTempPath.empty()) return 1;
  const size_t needed = gTempPath.size() + 1;
  // A missing or short buffer gets the negative of the bytes needed, NUL included: for "/tmp" that
  // is 5, so a 4-byte buffer yields -5.
  if (buffer == nullptr || bufferSize < 0 || static_cast<size_t>(bufferSize) < needed) {
    return -static_cast<int>(needed);
  }
  std::memcpy(buffer, gTempPath.c_str(), needed);
  return 0;
}
