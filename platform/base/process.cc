#include "znbb.h"

#include <cstdio>
#include <mutex>

namespace znbb_detail {
void forgetTempPath();
}  // namespace znbb_detail

namespace {

// Initialisation nests; the runtime keeps no per-process resources beyond the
// count today, but the count lets callers pair their calls honestly.
std::mutex gInitMutex;
int gInitCount = 0;
void* gToolkit = nullptr;

int initialize(void* toolkit, char* errorText, int errorSize) {
  std::lock_guard<std::mutex> guard(gInitMutex);
  if (gInitCount == 0) gToolkit = toolkit;
  ++gInitCount;
  if (errorText != nullptr && errorSize > 0) errorText[0] = '\0';
  return 0;
}

}  // namespace

int znbbInitialize(const char* /*programName*/, char* errorText, int errorSize) {
  return initialize(nullptr, errorText, errorSize);
}

int znbbInitializeWithTK(void* toolkit, char* errorText, int errorSize) {
  if (toolkit == nullptr) {
    if (errorText != nullptr && errorSize > 0) {
      std::snprintf(errorText, static_cast<size_t>(errorSize), "No toolkit handle was given.");
    }
    return 1;
  }
  return initialize(toolkit, errorText, errorSize);
}

void znbbTerminate() {
  std::lock_guard<std::mutex> guard(gInitMutex);
  if (gInitCount == 0) return;
  if (--gInitCount == 0) {
    gToolkit = nullptr;
    znbb_detail::forgetTempPath();
  }
}
