#include "alloc/heap_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gArmed{false};
std::atomic<long> gSuccessesLeft{0};
std::atomic<long> gRefused{0};

// True when this call may have memory.
bool allowed() {
  if (!gArmed.load(std::memory_order_relaxed)) return true;
  long left = gSuccessesLeft.load(std::memory_order_relaxed);
  while (left > 0) {
    if (gSuccessesLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  gRefused.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void* take(std::size_t size) noexcept {
  if (!allowed()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* takeAligned(std::size_t size, std::align_val_t align) noexcept {
  if (!allowed()) return nullptr;
  auto alignment = static_cast<std::size_t>(align);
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
