/*
 * Holds the core library's global and singleton mutex handles and an allocation-failure counter;
 * GlobalGuard and SingletonGuard lock whichever mutex exists, or a fallback lock while it is still
 * null.
 */
#include "core/runtime/globals.h"

#include <atomic>

namespace znb::detail {

ZnLock gGlobalMutex = nullptr;
ZnLock gSingletonMutex = nullptr;

namespace {

std::atomic<uint64_t> gAllocationFailures{0};

// Created once and never destroyed, so they outlive every caller.
ZnLock globalFallbackLock() {
  static const ZnLock lock = znLockCreate(0, 0);
  return lock;
}

ZnLock singletonFallbackLock() {
  static const ZnLock lock = znLockCreate(0, 0);
  return lock;
}

}  // namespace

// The lock is chosen once, at construction, so the destructor releases the same lock even if the
// global mutex is set in the meantime.
GlobalGuard::GlobalGuard() : lock_(gGlobalMutex != nullptr ? gGlobalMutex : globalFallbackLock()) {
  znLockGet(lock_, 1, 1);
}

GlobalGuard::~GlobalGuard() { znLockRelease(lock_); }

SingletonGuard::SingletonGuard()
    : lock_(gSingletonMutex != nullptr ? gSingletonMutex : singletonFallbackLock()) {
  znLockGet(lock_, 1, 1);
}

void noteAllocationFailure() { gAllocationFailures.fetch_add(1, std::memory_order_relaxed); }

uint64_t allocationFailureCount() { return gAllocationFailures.load(std::memory_order_relaxed); }

void SingletonGuard::release() {
  // Null marks a guard already released, so the destructor's call does nothing.
  if (lock_ == nullptr) return;
  znLockRelease(lock_);
  lock_ = nullptr;
}

}  // namespace znb::detail
