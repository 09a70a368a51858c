#include "znb/mempool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/runtime/mempool_faults.h"
#include "hvtk.h"
#include "znb/runtime.h"
#include "znbb.h"

// In AddressSanitizer builds the payload of every free pooled block is
// poisoned, so a use after free (or before the first hand-out) is reported
// like one of a heap block. The 16-byte header stays addressable: the
// free-block stack reads the link word, and freeBytes the owner word.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZNB_MEMPOOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZNB_MEMPOOL_ASAN)
#define ZNB_MEMPOOL_ASAN 1
#endif
#if defined(ZNB_MEMPOOL_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr unsigned kClassCount = 4;
constexpr uint32_t kBlocksPerChunk = 1024;
constexpr uint32_t kPayloadSizes[kClassCount] = {16, 64, 256, 1024};
constexpr unsigned kMaxPooledRequest = 1024;
// Link word and owner word in front of a pooled payload.
constexpr size_t kPooledHeader = 16;
// The zero word in front of an unmanaged payload.
constexpr size_t kUnmanagedHeader = 8;

struct ChunkRecord {
  char* memory;
  ChunkRecord* next;
};

// One size class. Each record fills a cache line of its own, and its request
// and free counters share that line with the stack head they are bumped next
// to, so threads working in different classes do not disturb each other and a
// thread working in one class touches one line.
struct alignas(64) SizeClass {
  DkAStack freeBlocks;
  std::atomic<uint32_t> requests;
  std::atomic<uint32_t> frees;
  std::atomic<uint32_t> chunkCount;  // chunk allocations attempted, failed ones included
  uint32_t blocksPerChunk;
  uint32_t payloadSize;
  ChunkRecord* chunkHead;
  ChunkRecord* chunkTail;
};

struct Pool {
  SizeClass classes[kClassCount];
  std::atomic<uint32_t> unmanagedRequests;
};

// initialize and terminate run serialised with everything else (library
// start-up and shutdown), so these need no synchronisation of their own.
Pool* gPool = nullptr;
ZnLock gLock = nullptr;
int gReferences = 0;

// Fault injection: the fast path reads only the armed flag.
std::atomic<bool> gFailArmed{false};
std::atomic<int> gFailSuccessesLeft{0};

char gStatsText[256];

// The counters are diagnostics: a lost increment under contention is
// acceptable, so a relaxed load and store (plain moves) stand in for an
// atomic read-modify-write.
inline void bump(std::atomic<uint32_t>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

inline unsigned long readCounter(const std::atomic<uint32_t>& counter) {
  return counter.load(std::memory_order_relaxed);
}

// Boundaries are inclusive: 16, 64 and 256 still belong to the smaller class.
inline unsigned classIndex(unsigned int len) {
  return static_cast<unsigned>(len > 16) + static_cast<unsigned>(len > 64) +
         static_cast<unsigned>(len > 256);
}

inline void poisonPayload([[maybe_unused]] char* block, [[maybe_unused]] uint32_t payload) {
#if defined(ZNB_MEMPOOL_ASAN)
  ASAN_POISON_MEMORY_REGION(block + kPooledHeader, payload);
#endif
}

// Only the requested bytes become addressable, so an overrun into the rest of
// the slot is reported just as one past a heap block would be.
inline void unpoisonPayload([[maybe_unused]] char* block, [[maybe_unused]] unsigned int len) {
#if defined(ZNB_MEMPOOL_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(block + kPooledHeader, len);
#endif
}

inline void unpoisonChunk([[maybe_unused]] char* memory, [[maybe_unused]] size_t bytes) {
#if defined(ZNB_MEMPOOL_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#endif
}

// Adds a chunk to `cls`: its slots are pushed in address order, so the last
// slot is the first to be handed out. When `reserved` is given, that last
// slot goes straight to the caller instead of onto the stack; a thread that
// grows the class therefore always gets a block, however quickly other
// threads drain the new chunk. Called with the pool lock held, or from
// initialize. Returns false (chunk count still advanced) when the heap fails.
bool addChunk(SizeClass& cls, char** reserved) {
  bump(cls.chunkCount);
  const size_t stride = cls.payloadSize + kPooledHeader;
  char* memory = static_cast<char*>(std::malloc(stride * cls.blocksPerChunk));
  if (memory == nullptr) return false;
  ChunkRecord* record = new (std::nothrow) ChunkRecord{memory, nullptr};
  if (record == nullptr) {
    std::free(memory);
    return false;
  }

  const uint32_t pushed = reserved != nullptr ? cls.blocksPerChunk - 1 : cls.blocksPerChunk;
  char* slot = memory;
  for (uint32_t i = 0; i < pushed; ++i, slot += stride) {
    reinterpret_cast<SizeClass**>(slot)[1] = &cls;
    poisonPayload(slot, cls.payloadSize);
    dkAStackPush(&cls.freeBlocks, slot);
  }
  if (reserved != nullptr) {
    reinterpret_cast<SizeClass**>(slot)[1] = &cls;
    poisonPayload(slot, cls.payloadSize);
    *reserved = slot;
  }

  if (cls.chunkTail == nullptr) {
    cls.chunkHead = record;
  } else {
    cls.chunkTail->next = record;
  }
  cls.chunkTail = record;
  return true;
}

// Forgets the class's free blocks and returns its chunks to the heap.
void destroyClass(SizeClass& cls) {
  dkAStackDestroy(&cls.freeBlocks);
  const size_t chunkBytes = size_t{cls.payloadSize + kPooledHeader} * cls.blocksPerChunk;
  for (ChunkRecord* record = cls.chunkHead; record != nullptr;) {
    ChunkRecord* next = record->next;
    unpoisonChunk(record->memory, chunkBytes);
    std::free(record->memory);
    delete record;
    record = next;
  }
  cls.chunkHead = cls.chunkTail = nullptr;
}

// The slow path of getBytes: the class's stack was empty. Under the pool lock
// the stack is tried again first, because another thread may have grown the
// class meanwhile; only then is a chunk added, so threads that find a class
// empty together add one chunk between them. Kept out of line so that the
// fast path of getBytes stays small.
[[gnu::noinline, gnu::cold]] char* refill(SizeClass& cls) {
  if (znLockGet(gLock, 1, 1) != 0) return nullptr;
  char* block = static_cast<char*>(dkAStackPop(&cls.freeBlocks));
  if (block == nullptr) addChunk(cls, &block);
  znLockRelease(gLock);
  return block;
}

// Counts down one injected success; false once none are left.
[[gnu::noinline, gnu::cold]] bool takeInjectedSuccess() {
  int left = gFailSuccessesLeft.load(std::memory_order_relaxed);
  while (left > 0) {
    if (gFailSuccessesLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// A request above the largest class: a heap block with a zero word in front.
[[gnu::noinline]] bool getUnmanaged(Pool& pool, unsigned int len, void** out) {
  // As for a real heap failure, a refused request is not counted.
  if (gFailArmed.load(std::memory_order_relaxed) && !takeInjectedSuccess()) return false;
  char* memory = static_cast<char*>(std::malloc(size_t{len} + kUnmanagedHeader));
  if (memory == nullptr) return false;
  *reinterpret_cast<uintptr_t*>(memory) = 0;
  bump(pool.unmanagedRequests);
  *out = memory + kUnmanagedHeader;
  return true;
}

// The class whose record `owner` is, or null. The owner word is only
// compared with the pool's record addresses, never followed: a stray pointer
// must be reported, not crash the process.
SizeClass* ownerClass(Pool* pool, uintptr_t owner) {
  if (pool == nullptr) return nullptr;
  const uintptr_t offset = owner - reinterpret_cast<uintptr_t>(&pool->classes[0]);
  if (offset >= sizeof pool->classes || offset % sizeof(SizeClass) != 0) return nullptr;
  return &pool->classes[offset / sizeof(SizeClass)];
}

}  // namespace

bool ZnbMemPool::getBytes(unsigned int len, void** out) {
  *out = nullptr;
  Pool* const pool = gPool;
  if (pool == nullptr) return false;
  if (len > kMaxPooledRequest) [[unlikely]] return getUnmanaged(*pool, len, out);

  SizeClass& cls = pool->classes[classIndex(len)];
  bump(cls.requests);
  // An injected failure looks like a heap failure while growing the class:
  // the request is counted, nothing is handed out.
  if (gFailArmed.load(std::memory_order_relaxed) && !takeInjectedSuccess()) [[unlikely]] {
    return false;
  }
  char* block = static_cast<char*>(dkAStackPop(&cls.freeBlocks));
  if (block == nullptr) [[unlikely]] {
    block = refill(cls);
    if (block == nullptr) return false;
  }
  unpoisonPayload(block, len);
  *out = block + kPooledHeader;
  return true;
}

void ZnbMemPool::freeBytes(void* p) {
  if (p == nullptr) return;
  char* const payload = static_cast<char*>(p);
  const uintptr_t owner = reinterpret_cast<const uintptr_t*>(payload)[-1];
  if (owner == 0) {
    std::free(payload - kUnmanagedHeader);
    return;
  }
  SizeClass* const cls = ownerClass(gPool, owner);
  if (cls == nullptr) [[unlikely]] {
    // Not ours (or already torn down): report it and leave the memory alone;
    // pushing it would hand a foreign block out later.
    ZNB_ASSERT_FAILURE("mempool free");
    return;
  }
  char* const block = payload - kPooledHeader;
  poisonPayload(block, cls->payloadSize);
  dkAStackPush(&cls->freeBlocks, block);
  bump(cls->frees);
}

char* ZnbMemPool::getStats() {
  unsigned long requests[kClassCount] = {};
  unsigned long chunks[kClassCount] = {};
  unsigned long unmanaged = 0;
  unsigned long frees = 0;
  if (const Pool* pool = gPool) {
    for (unsigned i = 0; i < kClassCount; ++i) {
      requests[i] = readCounter(pool->classes[i].requests);
      chunks[i] = readCounter(pool->classes[i].chunkCount);
      frees += readCounter(pool->classes[i].frees);
    }
    unmanaged = readCounter(pool->unmanagedRequests);
  }
  const unsigned long total = requests[0] + requests[1] + requests[2] + requests[3] + unmanaged;
  std::snprintf(gStatsText, sizeof gStatsText,
                "Tiny: %lu Small %lu Med: %lu Large: %lu Unmanaged: %lu Total: %lu Frees: %lu "
                "Chunk Alloc: Tiny: %lu Small %lu Med: %lu Large: %lu",
                requests[0], requests[1], requests[2], requests[3], unmanaged, total, frees,
                chunks[0], chunks[1], chunks[2], chunks[3]);
  return gStatsText;
}

bool ZnbMemPool::initialize() {
  if (gReferences > 0) {
    ++gReferences;
    return true;
  }
  ZnLock lock = znLockCreate(0, 0);
  if (lock == nullptr) return false;
  Pool* pool = new (std::nothrow) Pool{};
  if (pool == nullptr) {
    znLockDestroy(lock);
    return false;
  }

  unsigned ready = 0;  // classes whose stack exists and must be destroyed on failure
  bool ok = true;
  for (unsigned i = 0; i < kClassCount && ok; ++i) {
    SizeClass& cls = pool->classes[i];
    cls.blocksPerChunk = kBlocksPerChunk;
    cls.payloadSize = kPayloadSizes[i];
    if (dkAStackInit(&cls.freeBlocks) != 0) {
      ok = false;
      break;
    }
    ++ready;
    ok = addChunk(cls, nullptr);
  }
  if (!ok) {
    for (unsigned i = 0; i < ready; ++i) destroyClass(pool->classes[i]);
    delete pool;
    znLockDestroy(lock);
    return false;
  }

  gLock = lock;
  gPool = pool;
  gReferences = 1;
  return true;
}

void ZnbMemPool::terminate() {
  if (gReferences == 0) return;
  if (--gReferences > 0) return;
  Pool* pool = gPool;
  gPool = nullptr;
  znLockDestroy(gLock);
  gLock = nullptr;
  for (SizeClass& cls : pool->classes) destroyClass(cls);
  delete pool;
}

namespace znb::testing {

void setMemPoolFailAfter(int successes) {
  if (successes < 0) {
    gFailArmed.store(false, std::memory_order_relaxed);
    return;
  }
  gFailSuccessesLeft.store(successes, std::memory_order_relaxed);
  gFailArmed.store(true, std::memory_order_relaxed);
}

}  // namespace znb::testing
