/*
 * Replaces the global operator new forms below with versions over malloc and posix_memalign, each
 * asking allowed() whether this call may have memory. setNewFailAfter arms a shared countdown:
 * while armed, each call takes one from gSuccessesLeft, and the first call that finds it at zero
 * is refused, counted in gRefused and disarms it, unless its stack passes through the logging
 * library. The throwing forms turn a refusal into std::bad_alloc, the nothrow forms return null,
 * and every delete form is a plain free.
 */
#include "alloc/heap_faults.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Relaxed atomics, since any thread may allocate; they hold no other data that needs ordering.
std::atomic<bool> gArmed{false};
std::atomic<long> gSuccessesLeft{0};
std::atomic<long> gRefused{0};

// Whether the call comes from inside the logging back end. Its objects
// allocate in their destructors, so a failure there while it unwinds from
// another ends the process whatever its caller does; such a call is let
// through and the failure goes to the next call instead.
bool fromSparedLibrary() {
  void* frames[128];
  // At most 128 frames are looked at; a logging call deeper than that is not spared.
  const int count = backtrace(frames, 128);
  for (int i = 0; i < count; ++i) {
    Dl_info info;
    // Frames that dladdr cannot map to a file are skipped.
    if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
    if (std::strstr(info.dli_fname, "log4cxx") != nullptr) return true;
  }
  return false;
}

// True when this call may have memory. The refused call disarms: exactly
// one call fails per arming.
bool allowed() {
  if (!gArmed.load(std::memory_order_relaxed)) return true;
  long left = gSuccessesLeft.load(std::memory_order_relaxed);
  // On a failed exchange `left` is reloaded, so two threads never both take the last success.
  while (left > 0) {
    if (gSuccessesLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  // The stack is walked only once the countdown is used up, so only the call that would be refused
  // pays for it.
  if (fromSparedLibrary()) return true;
  bool armed = true;
  // Only the thread that turns gArmed from true to false refuses; others that reach zero at the
  // same time are let through.
  if (!gArmed.compare_exchange_strong(armed, false, std::memory_order_relaxed)) return true;
  gRefused.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void* take(std::size_t size) noexcept {
  if (!allowed()) return nullptr;
  // A zero-size request asks for 1 byte, so new still returns a distinct non-null pointer.
  return std::malloc(size == 0 ? 1 : size);
}

void* takeAligned(std::size_t size, std::align_val_t align) noexcept {
  if (!allowed()) return nullptr;
  auto alignment = static_cast<std::size_t>(align);
  // posix_memalign needs a multiple of sizeof(void*), so smaller alignments are raised to it.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  return posix_memalign(&p, alignment, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

void* orThrow(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace znb_test {

// setNewFailAfter(2) lets two calls succeed and refuses the third; a negative value sets no
// successes and leaves it disarmed. Arming is stored last, after the countdown is set.
void setNewFailAfter(long successes) {
  gRefused.store(0, std::memory_order_relaxed);
  gSuccessesLeft.store(successes < 0 ? 0 : successes, std::memory_order_relaxed);
  gArmed.store(successes >= 0, std::memory_order_relaxed);
}

long newRefusals() { return gRefused.load(std::memory_order_relaxed); }

}  // namespace znb_test

void* operator new(std::size_t size) { return orThrow(take(size)); }
void* operator new[](std::size_t size) { return orThrow(take(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new(std::size_t size, std::align_val_t align) { return orThrow(takeAligned(size, align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return orThrow(takeAligned(size, align)); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return takeAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return takeAligned(size, align);
}

// All memory comes from malloc or posix_memalign, so free releases each form, whatever size or
// alignment it is given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
