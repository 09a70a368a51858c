#include "core/runtime/globals.h"

namespace znb::detail {

ZnLock gGlobalMutex = nullptr;

namespace {

ZnLock fallbackLock() {
  // Created once and never destroyed, so it outlives every caller.
  static const ZnLock lock = znLockCreate(0, 0);
  return lock;
}

}  // namespace

GlobalGuard::GlobalGuard() : lock_(gGlobalMutex != nullptr ? gGlobalMutex : fallbackLock()) {
  znLockGet(lock_, 1, 1);
}

GlobalGuard::~GlobalGuard() { znLockRelease(lock_); }

}  // namespace znb::detail
