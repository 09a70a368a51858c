// Growing a memory pool block in place where the heap allows it, for the
// core library's growing buffers. It exists purely as an implementation
// detail of the core library.

#ifndef ZNB_CORE_RUNTIME_MEMPOOL_GROW_H_
#define ZNB_CORE_RUNTIME_MEMPOOL_GROW_H_

namespace znb::detail {

// Replaces the block *block (from ZnbMemPool::getBytes, `keep` <= `len`
// bytes of it in use) by one of `len` bytes that starts with those `keep`
// bytes, and frees the old one. A block above the largest class is resized
// by the heap, which can often extend it where it lies (no copy and, for a
// large block, no fresh pages); a pooled one is copied into a new block. False
// when memory runs out (as getBytes would), *block then unchanged and valid.
bool growPoolBlock(void** block, unsigned int keep, unsigned int len);

}  // namespace znb::detail

#endif  // ZNB_CORE_RUNTIME_MEMPOOL_GROW_H_
