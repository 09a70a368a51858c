// The start-up options a host records before znbStartup.

#include "znb/startup.h"

#include <cstring>

#include "core/runtime/globals.h"
#include "znlog.h"

namespace {

// At most 259 bytes of text and the terminator.
constexpr size_t kUserPathSize = 260;
char gUserPath[kUserPathSize] = "";

}  // namespace

void znbStartupSetUserPath(const char* path) {
  if (path == nullptr) path = "";
  const size_t length = std::strlen(path);
  znb::detail::GlobalGuard guard;
  if (length >= kUserPathSize) {
    gUserPath[0] = '\0';
    if (ZnLogger* log = znlogGetLogger("ZN.Base"); log != nullptr) {
      ZN_LOG(log, kZnLogWarning, "User path exceeds maximum path length, ignored: %s", path);
    }
    return;
  }
  std::memcpy(gUserPath, path, length + 1);
}

const char* znbStartupGetUserPath() { return gUserPath; }
