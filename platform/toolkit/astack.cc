#include "hvtk.h"

#include <cstring>

// The head (top pointer and tag) is swapped as one 16-byte value with
// cmpxchg16b. Every successful pop increments the tag, so a pop that read
// top A and A's link, was delayed while A was popped, reused and pushed back,
// fails its compare-and-swap instead of installing a stale link (ABA).
//
// Link words are read and written with atomic builtins: a popping thread may
// read the link of a block that another thread has just popped and is
// pushing elsewhere. The value read then is discarded by the failed
// compare-and-swap, but the access itself must not be a data race.

namespace {

using Head = unsigned __int128;

struct HeadParts {
  void* top;
  uint64_t tag;
};

Head pack(void* top, uint64_t tag) {
  HeadParts parts{top, tag};
  Head head;
  std::memcpy(&head, &parts, sizeof head);
  return head;
}

HeadParts unpack(Head head) {
  HeadParts parts;
  std::memcpy(&parts, &head, sizeof parts);
  return parts;
}

Head* headOf(DkAStack* stack) { return reinterpret_cast<Head*>(stack); }

// A torn read is harmless: the compare-and-swap that follows checks the
// whole head, so read the two halves separately instead of paying a locked
// 16-byte read.
Head loadHead(DkAStack* stack) {
  auto* words = reinterpret_cast<uint64_t*>(stack);
  uint64_t tag = __atomic_load_n(&words[1], __ATOMIC_ACQUIRE);
  uint64_t top = __atomic_load_n(&words[0], __ATOMIC_ACQUIRE);
  return pack(reinterpret_cast<void*>(top), tag);
}

// The legacy __sync builtin is used on purpose: with -mcx16 it compiles to an
// inline lock cmpxchg16b (a full barrier), while the __atomic form of 16
// bytes becomes a call into libatomic. On failure *expected gets the head seen.
bool swapHead(DkAStack* stack, Head* expected, Head desired) {
  Head seen = __sync_val_compare_and_swap(headOf(stack), *expected, desired);
  if (seen == *expected) return true;
  *expected = seen;
  return false;
}

void** linkOf(void* block) { return static_cast<void**>(block); }

}  // namespace

int dkAStackInit(DkAStack* stack) {
  if (stack == nullptr) return 1;
  stack->top = nullptr;
  stack->tag = 0;
  return 0;
}

void dkAStackPush(DkAStack* stack, void* block) {
  Head expected = loadHead(stack);
  for (;;) {
    HeadParts parts = unpack(expected);
    __atomic_store_n(linkOf(block), parts.top, __ATOMIC_RELAXED);
    if (swapHead(stack, &expected, pack(block, parts.tag))) return;
  }
}

void* dkAStackPop(DkAStack* stack) {
  Head expected = loadHead(stack);
  for (;;) {
    HeadParts parts = unpack(expected);
    if (parts.top == nullptr) return nullptr;
    void* next = __atomic_load_n(linkOf(parts.top), __ATOMIC_RELAXED);
    if (swapHead(stack, &expected, pack(next, parts.tag + 1))) return parts.top;
  }
}

void dkAStackDestroy(DkAStack* stack) {
  if (stack == nullptr) return;
  stack->top = nullptr;
  stack->tag = 0;
}
