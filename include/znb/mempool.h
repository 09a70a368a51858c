// The process-wide small-block allocator behind strings, variants, blobs and
// conversion buffers.
//
// Requests of up to 1024 bytes are served from four size classes (16, 64, 256
// and 1024 bytes of payload) whose free blocks sit on lock-free stacks shared
// by all threads. In front of those stacks each thread keeps a short private
// list of free blocks per class: freeBytes puts a block there, and getBytes
// takes the most recently freed block of the class from there first. So the
// common allocate/free pair takes no lock, no atomic read-modify-write and no
// heap call, and threads allocating at once do not contend for a stack head. A
// thread turns to the shared stack only when its list is empty (it then takes
// a few blocks at once) or has passed 64 blocks (it then hands the older half
// back), and its list goes back to the shared stacks when the thread exits.
// Until then the free blocks a thread keeps are not available to others.
// Larger requests go to the heap. The pool is created by library
// initialisation and destroyed by the last shutdown; every block must be freed
// before then.
//
//   void* p;
//   if (ZnbMemPool::getBytes(100, &p)) {
//     ...
//     ZnbMemPool::freeBytes(p);
//   }
//
// Thread safety: getBytes, freeBytes and getStats may be called from any
// thread at any time; a block may be freed by a thread other than the one that
// allocated it, and then joins the freeing thread's list. initialize and
// terminate may not run concurrently with anything; a thread's list from
// before a terminate is forgotten, never handed out.

#ifndef ZNB_MEMPOOL_H_
#define ZNB_MEMPOOL_H_

#include "znb/export.h"

class ZNB_CORE_API ZnbMemPool {
 public:
  ZnbMemPool() = delete;

  // Sets `*out` to null, then to `len` bytes of uninitialised memory. Pooled
  // blocks are 16-byte aligned, larger ones 8-byte aligned. A pooled request
  // gets the block of its class that the calling thread freed last, if any.
  // Returns false (with `*out` null) when no memory could be had or the pool
  // is not initialised.
  [[nodiscard]] static bool getBytes(unsigned int len, void** out);

  // Returns memory obtained from getBytes. Null is ignored. A pointer the pool
  // did not hand out is reported as the assertion "mempool free" and dropped.
  static void freeBytes(void* p);

  // The request, free and chunk counters as one text in a static buffer that
  // each call overwrites:
  // "Tiny: 0 Small 0 Med: 0 Large: 0 Unmanaged: 0 Total: 0 Frees: 0 Chunk
  // Alloc: Tiny: 1 Small 1 Med: 1 Large: 1" (one line). Without a pool the
  // counters read 0.
  static char* getStats();

  // Library-internal: reference-counted creation and destruction of the pool.
  // initialize returns false when the pool cannot be set up.
  static bool initialize();
  static void terminate();
};

#endif  // ZNB_MEMPOOL_H_
