#include "znb/mempool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/runtime/globals.h"
#include "core/runtime/mempool_faults.h"
#include "core/runtime/mempool_grow.h"
#include "hvtk.h"
#include "znb/runtime.h"
#include "znbb.h"

// Free blocks live in two tiers. Each thread keeps a short private list of
// free blocks per size class; freeBytes puts a block there and getBytes takes
// from there first, with plain loads and stores. Only when a thread's list is
// empty does getBytes go to the class's shared lock-free stack (taking a
// batch of kCacheBatch blocks), and only when a list grows past
// kCacheHighMark does freeBytes move its older half back there. The shared
// stack costs a locked double-width compare-and-swap per block, on a cache
// line that every thread working in the class writes; the private lists
// spare the common allocate/free pair both, and keep a thread's most recently
// freed (cache-warm) blocks for its own next allocations.
//
// A thread goes to the shared stack only with an empty list, so one thread
// allocating without freeing sees exactly the blocks, and the chunk growth,
// that the stack alone would give it. Across threads a class may grow while
// free blocks sit in other threads' lists: at most kCacheHighMark per thread
// and class. A thread's lists go back to the shared stacks when the thread
// exits. Each initialize that creates a pool starts a new generation; lists
// made under an earlier generation point into chunks that terminate has
// freed, so they are forgotten without being read.
//
// The request and free counters are bumped on every call, so they are spread
// over shards, each on a cache line of its own; a thread bumps the shard it
// was given on first use, and getStats adds the shards up.
//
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

// A thread's private list of a class holds at most this many blocks; past it,
// all but the newest kCacheKeep go back to the shared stack. Small enough that
// few blocks are parked per thread, large enough that a thread alternating
// bursts of frees and allocations rarely touches the shared stack.
constexpr uint32_t kCacheHighMark = 64;
constexpr uint32_t kCacheKeep = kCacheHighMark / 2;
// How many blocks a thread takes from the shared stack when its list is empty.
constexpr uint32_t kCacheBatch = 8;

// Threads are given shards in turn, so up to this many threads bump counters
// without sharing a cache line.
constexpr unsigned kCounterShards = 16;

struct ChunkRecord {
  char* memory;
  ChunkRecord* next;
};

// One size class. Each record fills a cache line of its own, so threads
// growing or draining different classes do not disturb each other.
struct alignas(64) SizeClass {
  DkAStack freeBlocks;
  std::atomic<uint32_t> chunkCount;  // chunk allocations attempted, failed ones included
  uint32_t blocksPerChunk;
  uint32_t payloadSize;
  ChunkRecord* chunkHead;
  ChunkRecord* chunkTail;
};

// One share of the request and free counters, on a cache line of its own.
struct alignas(64) CounterShard {
  std::atomic<uint32_t> requests[kClassCount];
  std::atomic<uint32_t> frees[kClassCount];
  std::atomic<uint32_t> unmanagedRequests;
};

struct Pool {
  SizeClass classes[kClassCount];
  CounterShard counters[kCounterShards];
};

// initialize and terminate run serialised with everything else (library
// start-up and shutdown), so these need no synchronisation of their own.
Pool* gPool = nullptr;
// Advanced by each initialize that creates a pool; never 0 while a pool
// exists, and never repeated, so it names one pool for good.
uint64_t gGeneration = 0;
ZnLock gLock = nullptr;
int gReferences = 0;

// Hands threads their counter shards in turn.
std::atomic<unsigned> gNextShard{0};

// Fault injection: the fast path reads only the armed flag.
std::atomic<bool> gFailArmed{false};
std::atomic<int> gFailSuccessesLeft{0};
std::atomic<bool> gFailOnce{false};
std::atomic<int> gRefusedPooled{0};
std::atomic<int> gRefusedUnmanaged{0};

char gStatsText[256];

// A generation no pool ever has: the thread is exiting and has handed its
// lists back, so whatever it frees from now on goes to the shared stacks.
constexpr uint64_t kThreadExiting = UINT64_MAX;

// A thread's private free lists. Trivially destructible and constant
// initialised, so that reaching it is a single thread-pointer-relative access
// with no guard; initial-exec is possible because hosts link the core library
// at start-up, and the struct is small enough for the static TLS reserve
// should it be loaded later. The lists link blocks through their first word,
// as the shared stack does.
struct ThreadCache {
  // The pool generation the lists belong to; 0 before first use.
  uint64_t generation;
  char* heads[kClassCount];
  uint32_t counts[kClassCount];
  unsigned shard;
};
static_assert(std::is_trivially_destructible_v<ThreadCache>);

constinit thread_local ThreadCache tCache __attribute__((tls_model("initial-exec"))) = {};

// Returns the thread's lists to the shared stacks when the thread exits. Kept
// apart from ThreadCache because a thread_local with a destructor is reached
// through a guarded wrapper; it is touched only when a thread takes up the
// current generation, which registers the destructor once per thread.
struct CacheReturn {
  bool registered = false;
  ~CacheReturn();
};

thread_local CacheReturn tCacheReturn;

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

// The link word of a free block. A private list is only ever used by its
// thread, but another thread's pop from the shared stack may still read the
// link of a block it saw on top a moment ago (and then discard what it read),
// so the word is accessed atomically; relaxed access compiles to plain moves.
inline char* nextOf(char* block) {
  return __atomic_load_n(reinterpret_cast<char**>(block), __ATOMIC_RELAXED);
}

inline void setNext(char* block, char* next) {
  __atomic_store_n(reinterpret_cast<char**>(block), next, __ATOMIC_RELAXED);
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

// Pushes the blocks of a private list, from `block` on, onto the class's
// shared stack. Each link is read before its block is pushed: from then on
// another thread may pop the block and reuse the word.
void pushList(SizeClass& cls, char* block) {
  while (block != nullptr) {
    char* const next = nextOf(block);
    dkAStackPush(&cls.freeBlocks, block);
    block = next;
  }
}

// Makes the thread's lists belong to the current pool: lists of an earlier
// pool are forgotten unread (their chunks are gone). On a thread's first use
// it is also given its counter shard and its lists are set to go back at
// exit. An exiting thread keeps no lists.
[[gnu::noinline, gnu::cold]] void adoptGeneration(ThreadCache& cache) {
  if (cache.generation == kThreadExiting) return;
  if (cache.generation == 0) {
    cache.shard = gNextShard.fetch_add(1, std::memory_order_relaxed) % kCounterShards;
  }
  cache.generation = gGeneration;
  for (unsigned c = 0; c < kClassCount; ++c) {
    cache.heads[c] = nullptr;
    cache.counts[c] = 0;
  }
  tCacheReturn.registered = true;
}

CacheReturn::~CacheReturn() {
  ThreadCache& cache = tCache;
  if (Pool* const pool = gPool; pool != nullptr && cache.generation == gGeneration) {
    for (unsigned c = 0; c < kClassCount; ++c) pushList(pool->classes[c], cache.heads[c]);
  }
  cache.generation = kThreadExiting;
  for (unsigned c = 0; c < kClassCount; ++c) {
    cache.heads[c] = nullptr;
    cache.counts[c] = 0;
  }
}

// The slow path of getBytes: under the pool lock the stack is tried again
// first, because another thread may have grown the class meanwhile; only then
// is a chunk added, so threads that find a class empty together add one chunk
// between them.
char* refill(SizeClass& cls) {
  if (znLockGet(gLock, 1, 1) != 0) return nullptr;
  char* block = static_cast<char*>(dkAStackPop(&cls.freeBlocks));
  if (block == nullptr) addChunk(cls, &block);
  znLockRelease(gLock);
  return block;
}

// getBytes found the thread's list of the class empty (or made for an earlier
// pool): take a block from the shared stack, growing the class if need be,
// and up to kCacheBatch - 1 more for the list, kept in stack order so that a
// thread sees the same sequence of blocks as if it took them one by one.
// Neighbouring slots come off the stack together, so a thread works in a run
// of its own instead of in slots interleaved with another thread's, which
// would share cache lines (two Tiny slots fit in one) and make both threads'
// plain stores to their link words fight over them. Kept out of line so that
// the fast path of getBytes stays small.
[[gnu::noinline, gnu::cold]] char* takeShared(Pool& pool, unsigned c) {
  ThreadCache& cache = tCache;
  if (cache.generation != gGeneration) adoptGeneration(cache);
  SizeClass& cls = pool.classes[c];
  char* const block = static_cast<char*>(dkAStackPop(&cls.freeBlocks));
  if (block == nullptr) return refill(cls);
  if (cache.generation == kThreadExiting) return block;

  // The list is empty here: either it ran dry or adoptGeneration cleared it.
  char* tail = nullptr;
  uint32_t taken = 0;
  while (taken < kCacheBatch - 1) {
    char* const extra = static_cast<char*>(dkAStackPop(&cls.freeBlocks));
    if (extra == nullptr) break;
    if (tail == nullptr) {
      cache.heads[c] = extra;
    } else {
      setNext(tail, extra);
    }
    tail = extra;
    ++taken;
  }
  if (tail != nullptr) setNext(tail, nullptr);
  cache.counts[c] = taken;
  return block;
}

// The thread's list of class `c` has passed the high mark: keep its newest
// kCacheKeep blocks (the ones most likely still in the processor's cache, and
// the last freed one first, as LIFO order promises) and return the rest.
[[gnu::noinline, gnu::cold]] void spill(Pool& pool, ThreadCache& cache, unsigned c) {
  char* last = cache.heads[c];
  for (uint32_t i = 1; i < kCacheKeep; ++i) last = nextOf(last);
  char* const rest = nextOf(last);
  setNext(last, nullptr);
  cache.counts[c] = kCacheKeep;
  pushList(pool.classes[c], rest);
}

// freeBytes found the thread's lists made for another generation (or none
// yet): take up the current one and keep the block, or, on an exiting thread,
// put it straight on the shared stack.
[[gnu::noinline, gnu::cold]] void freeUncached(Pool& pool, unsigned c, char* block) {
  ThreadCache& cache = tCache;
  adoptGeneration(cache);
  if (cache.generation == kThreadExiting) {
    dkAStackPush(&pool.classes[c].freeBlocks, block);
    return;
  }
  setNext(block, nullptr);
  cache.heads[c] = block;
  cache.counts[c] = 1;
}

// Counts down one injected success; false (counted in `refused`) once none
// are left.
[[gnu::noinline, gnu::cold]] bool takeInjectedSuccess(std::atomic<int>& refused) {
  int left = gFailSuccessesLeft.load(std::memory_order_relaxed);
  while (left > 0) {
    if (gFailSuccessesLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  if (gFailOnce.load(std::memory_order_relaxed)) {
    // Only the first of concurrent refusals counts; the others succeed.
    bool armed = true;
    if (!gFailArmed.compare_exchange_strong(armed, false, std::memory_order_relaxed)) return true;
  }
  refused.fetch_add(1, std::memory_order_relaxed);
  znb::detail::noteAllocationFailure();
  return false;
}

// A request above the largest class: a heap block with a zero word in front.
[[gnu::noinline]] bool getUnmanaged(Pool& pool, unsigned int len, void** out) {
  // As for a real heap failure, a refused request is not counted.
  if (gFailArmed.load(std::memory_order_relaxed) && !takeInjectedSuccess(gRefusedUnmanaged)) return false;
  char* memory = static_cast<char*>(std::malloc(size_t{len} + kUnmanagedHeader));
  if (memory == nullptr) {
    znb::detail::noteAllocationFailure();
    return false;
  }
  *reinterpret_cast<uintptr_t*>(memory) = 0;
  bump(pool.counters[tCache.shard].unmanagedRequests);
  *out = memory + kUnmanagedHeader;
  return true;
}

// The index of the class whose record `owner` is, or -1. The owner word is
// only compared with the pool's record addresses, never followed: a stray
// pointer must be reported, not crash the process.
int ownerClass(const Pool* pool, uintptr_t owner) {
  if (pool == nullptr) return -1;
  const uintptr_t offset = owner - reinterpret_cast<uintptr_t>(&pool->classes[0]);
  if (offset >= sizeof pool->classes || offset % sizeof(SizeClass) != 0) return -1;
  return static_cast<int>(offset / sizeof(SizeClass));
}

}  // namespace

bool ZnbMemPool::getBytes(unsigned int len, void** out) {
  *out = nullptr;
  Pool* const pool = gPool;
  if (pool == nullptr) return false;
  if (len > kMaxPooledRequest) [[unlikely]] return getUnmanaged(*pool, len, out);

  const unsigned c = classIndex(len);
  ThreadCache& cache = tCache;
  bump(pool->counters[cache.shard].requests[c]);
  // An injected failure looks like a heap failure while growing the class:
  // the request is counted, nothing is handed out.
  if (gFailArmed.load(std::memory_order_relaxed) && !takeInjectedSuccess(gRefusedPooled)) [[unlikely]] {
    return false;
  }
  char* block = cache.heads[c];
  if (block != nullptr && cache.generation == gGeneration) [[likely]] {
    cache.heads[c] = nextOf(block);
    --cache.counts[c];
  } else {
    block = takeShared(*pool, c);
    if (block == nullptr) [[unlikely]] {
      znb::detail::noteAllocationFailure();
      return false;
    }
  }
  unpoisonPayload(block, len);
  *out = block + kPooledHeader;
  return true;
}

bool znb::detail::growPoolBlock(void** block, unsigned int keep, unsigned int len) {
  char* const payload = static_cast<char*>(*block);
  Pool* const pool = gPool;
  const uintptr_t owner = reinterpret_cast<const uintptr_t*>(payload)[-1];
  if (owner == 0 && len > kMaxPooledRequest && pool != nullptr) {
    // Counted and refused as a fresh request above the largest class would be.
    if (gFailArmed.load(std::memory_order_relaxed) && !takeInjectedSuccess(gRefusedUnmanaged)) return false;
    char* const memory =
        static_cast<char*>(std::realloc(payload - kUnmanagedHeader, size_t{len} + kUnmanagedHeader));
    if (memory == nullptr) {
      znb::detail::noteAllocationFailure();
      return false;
    }
    bump(pool->counters[tCache.shard].unmanagedRequests);
    *block = memory + kUnmanagedHeader;
    return true;
  }
  void* fresh = nullptr;
  if (!ZnbMemPool::getBytes(len, &fresh)) return false;
  std::memcpy(fresh, payload, keep);
  ZnbMemPool::freeBytes(payload);
  *block = fresh;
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
  Pool* const pool = gPool;
  const int found = ownerClass(pool, owner);
  if (found < 0) [[unlikely]] {
    // Not ours (or already torn down): report it and leave the memory alone;
    // keeping it would hand a foreign block out later.
    ZNB_ASSERT_FAILURE("mempool free");
    return;
  }
  const auto c = static_cast<unsigned>(found);
  char* const block = payload - kPooledHeader;
  poisonPayload(block, kPayloadSizes[c]);
  ThreadCache& cache = tCache;
  bump(pool->counters[cache.shard].frees[c]);
  if (cache.generation != gGeneration) [[unlikely]] {
    freeUncached(*pool, c, block);
    return;
  }
  setNext(block, cache.heads[c]);
  cache.heads[c] = block;
  if (++cache.counts[c] > kCacheHighMark) [[unlikely]] spill(*pool, cache, c);
}

char* ZnbMemPool::getStats() {
  unsigned long requests[kClassCount] = {};
  unsigned long chunks[kClassCount] = {};
  unsigned long unmanaged = 0;
  unsigned long frees = 0;
  if (const Pool* pool = gPool) {
    for (unsigned i = 0; i < kClassCount; ++i) chunks[i] = readCounter(pool->classes[i].chunkCount);
    for (const CounterShard& shard : pool->counters) {
      for (unsigned i = 0; i < kClassCount; ++i) {
        requests[i] += readCounter(shard.requests[i]);
        frees += readCounter(shard.frees[i]);
      }
      unmanaged += readCounter(shard.unmanagedRequests);
    }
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
  ++gGeneration;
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

void setMemPoolFailAfter(int successes, bool once) {
  gRefusedPooled.store(0, std::memory_order_relaxed);
  gRefusedUnmanaged.store(0, std::memory_order_relaxed);
  if (successes < 0) {
    gFailArmed.store(false, std::memory_order_relaxed);
    return;
  }
  gFailSuccessesLeft.store(successes, std::memory_order_relaxed);
  gFailOnce.store(once, std::memory_order_relaxed);
  gFailArmed.store(true, std::memory_order_relaxed);
}

MemPoolRefusals memPoolRefusals() {
  return {gRefusedPooled.load(std::memory_order_relaxed), gRefusedUnmanaged.load(std::memory_order_relaxed)};
}

}  // namespace znb::testing
