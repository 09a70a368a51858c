/*
 * Keeps a started flag and the executable path under one mutex, set by ZnbDepsStartup and cleared
 * by ZnbDepsShutdown. The status table handed out by ZnbDepsGetInterface reads them under the same
 * lock, and logging runs after the lock is released.
 */
#include "znbdeps.h"

#include <cstring>
#include <mutex>
#include <string>

#include "znlog.h"

namespace {

std::mutex gMutex;
bool gStarted = false;
std::string gExePath;

ZnLogger* depsLogger() { return znlogGetLogger("ZN.Deps"); }

int isStarted() {
  std::lock_guard<std::mutex> guard(gMutex);
  return gStarted ? 1 : 0;
}

// A 10-byte path with size 4 copies 3 bytes plus the terminator and returns 10; a null buffer or
// zero size copies nothing and still returns the length.
size_t getExePath(char* buffer, size_t size) {
  std::lock_guard<std::mutex> guard(gMutex);
  if (buffer != nullptr && size > 0) {
    const size_t length = gExePath.size() < size ? gExePath.size() : size - 1;
    std::memcpy(buffer, gExePath.data(), length);
    buffer[length] = '\0';
  }
  return gExePath.size();
}

ZnbDepsStatus gStatus{1, isStarted, getExePath};

}  // namespace

int ZnbDepsStartup(const char* exePath) {
  if (exePath == nullptr) return 1;
  {
    std::lock_guard<std::mutex> guard(gMutex);
    gExePath = exePath;
    gStarted = true;
  }
  // A second start-up only replaces the path.
  if (ZnLogger* log = depsLogger(); log != nullptr) ZN_LOG(log, kZnLogProgress, "Dependencies started for '%s'", exePath);
  return 0;
}

int ZnbDepsShutdown(void* /*reserved1*/, void* /*reserved2*/) {
  {
    std::lock_guard<std::mutex> guard(gMutex);
    if (!gStarted) return 0;
    gStarted = false;
    gExePath.clear();
  }
  if (ZnLogger* log = depsLogger(); log != nullptr) ZN_LOG(log, kZnLogProgress, "Dependencies stopped");
  return 0;
}

void* ZnbDepsGetInterface(const char* name) {
  if (name != nullptr && std::strcmp(name, kZnbDepsStatusInterface) == 0) return &gStatus;
  return nullptr;
}
