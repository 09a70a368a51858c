// Case-insensitive ordering of option and configuration keys for the maps of
// the options store and of ZnbConfigFile. It exists purely as an
// implementation detail of the core library.
//
// The order is that of ZnbString::compare(other, false); keys are held with
// their text pointer and byte count, so that a lookup compares raw text
// without calling into the string for every node, and looks up a
// ZnbString without copying it (a transparent comparator).

#ifndef ZNB_CORE_CONFIG_KEY_ORDER_H_
#define ZNB_CORE_CONFIG_KEY_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "znb/string.h"
#include "znsys.h"

namespace znb::config {

// A map key: the key (sharing the caller's text) and where its text lies. A
// null key orders as the empty key.
struct CaseKey {
  ZnbString key;
  const char* text;
  size_t bytes;
  explicit CaseKey(const ZnbString& k) : key(k), text(key.asCstr()), bytes(key.cStrSize() - 1) {}
  CaseKey(const CaseKey& other) : CaseKey(other.key) {}
  CaseKey& operator=(const CaseKey&) = delete;
};

// A key to look up, borrowed for the call.
struct KeyView {
  const char* text;
  size_t bytes;
  explicit KeyView(const ZnbString& k) : text(k.asCstr()), bytes(k.cStrSize() - 1) {}
  KeyView(const char* t, size_t n) : text(t), bytes(n) {}
};

namespace detail {

inline uint64_t load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// ASCII letters of eight bytes to lower case (every byte below 0x80).
inline uint64_t lower64(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t aboveA = w + kOnes * (0x80 - 'A');
  const uint64_t aboveZ = w + kOnes * (0x80 - 'Z' - 1);
  const uint64_t upper = (aboveA & ~aboveZ) & (kOnes * 0x80);
  return w | (upper >> 2);
}

inline int lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// -1, 0 or 1 as eight folded bytes order, the first byte in memory deciding.
inline int compareFolded(uint64_t la, uint64_t lb) {
  if (la == lb) return 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  la = __builtin_bswap64(la);
  lb = __builtin_bswap64(lb);
#endif
  return la < lb ? -1 : 1;
}

}  // namespace detail

// ASCII folded in place, eight bytes at a time; from the first byte that is
// not ASCII on, the character layer's comparison. Both texts are terminated
// at their length.
inline int compareKeys(const char* a, size_t aBytes, const char* b, size_t bBytes) {
  const size_t n = aBytes < bBytes ? aBytes : bBytes;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t wa = detail::load64(a + i);
    const uint64_t wb = detail::load64(b + i);
    if (((wa | wb) & kHigh) != 0) break;
    if (wa != wb) {
      const int order = detail::compareFolded(detail::lower64(wa), detail::lower64(wb));
      if (order != 0) return order;
    }
  }
  // After a whole pass (not a break at a byte that is not ASCII), the last
  // bytes as one word that ends at n, overlapping bytes already found equal.
  if (i < n && i + 8 > n && n >= 8) {
    const uint64_t wa = detail::load64(a + n - 8);
    const uint64_t wb = detail::load64(b + n - 8);
    if (((wa | wb) & kHigh) == 0) {
      const int order = detail::compareFolded(detail::lower64(wa), detail::lower64(wb));
      if (order != 0) return order;
      i = n;
    }
  }
  for (; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if ((ca | cb) >= 0x80) return np_uchar_nicomp(a + i, aBytes - i, b + i, bBytes - i);
    if (ca != cb) {
      const int diff = detail::lowerAscii(ca) - detail::lowerAscii(cb);
      if (diff != 0) return diff;
    }
  }
  if (aBytes == bBytes) return 0;
  return aBytes < bBytes ? -1 : 1;
}

struct CaseKeyLess {
  using is_transparent = void;
  bool operator()(const CaseKey& a, const CaseKey& b) const {
    return compareKeys(a.text, a.bytes, b.text, b.bytes) < 0;
  }
  bool operator()(const CaseKey& a, const KeyView& b) const {
    return compareKeys(a.text, a.bytes, b.text, b.bytes) < 0;
  }
  bool operator()(const KeyView& a, const CaseKey& b) const {
    return compareKeys(a.text, a.bytes, b.text, b.bytes) < 0;
  }
};

}  // namespace znb::config

#endif  // ZNB_CORE_CONFIG_KEY_ORDER_H_
