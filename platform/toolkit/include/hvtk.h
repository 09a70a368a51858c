// Authentication toolkit: for now, the lock-free stack that the memory pool
// keeps its free blocks on.
//
// A DkAStack is a LIFO of memory blocks. While a block is on the stack its
// first word (8 bytes, suitably aligned) holds the link to the next block; the
// rest of the block is untouched. Push and pop take no lock and are safe
// against the ABA problem: the head carries a counter that every pop changes,
// and head and counter are swapped together with one double-width
// compare-and-swap.
//
// Thread safety: push and pop may be called from any number of threads at
// once; init and destroy may not run concurrently with anything else.

#ifndef ZNB_PLATFORM_HVTK_H_
#define ZNB_PLATFORM_HVTK_H_

#include <cstdint>

#define HVTK_API __attribute__((visibility("default")))

// The stack header; its storage belongs to the caller (the memory pool keeps
// it inside its size-class records). Treat the fields as private.
struct alignas(16) DkAStack {
  void* top;
  uint64_t tag;
};

// Makes `stack` an empty stack. Returns 0 on success.
HVTK_API int dkAStackInit(DkAStack* stack);
// Pushes `block` (non-null, 8-byte aligned, at least 8 bytes).
HVTK_API void dkAStackPush(DkAStack* stack, void* block);
// Pops the most recently pushed block, or returns null when the stack is empty.
HVTK_API void* dkAStackPop(DkAStack* stack);
// Forgets every block on the stack; the blocks themselves are the caller's.
HVTK_API void dkAStackDestroy(DkAStack* stack);

#endif  // ZNB_PLATFORM_HVTK_H_
