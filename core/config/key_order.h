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
#include "znsys_chr.h"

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

// The order of two keys: the character layer's case-insensitive comparison
// of texts of known length, its ASCII part inline since a lookup compares
// many keys. Both texts are terminated at their length.
inline int compareKeys(const char* a, size_t aBytes, const char* b, size_t bBytes) {
  return np_uchar_nicomp_inline(a, aBytes, b, bBytes);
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

// A key of ASCII characters with a hash that every spelling compareKeys
// finds equal shares, for a hash index in front of the ordered one. Keys
// with other characters have no such hash: Unicode folding can make them
// equal to ASCII keys (the Kelvin sign to "k"), so they are only found in
// the ordered index.
struct HashedKey {
  const char* text;
  size_t bytes;
  uint64_t hash;

  // False when `text` holds a byte beyond ASCII.
  static bool make(const char* text, size_t bytes, HashedKey* out) {
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ bytes;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
      const uint64_t w = np_uchar_loadword(text + i);
      if ((w & kNpWordHigh) != 0) return false;
      h = mix(h ^ np_uchar_foldword(w));
    }
    if (i < bytes) {
      uint64_t w = 0;
      std::memcpy(&w, text + i, bytes - i);
      if ((w & kNpWordHigh) != 0) return false;
      h = mix(h ^ np_uchar_foldword(w));
    }
    *out = HashedKey{text, bytes, h};
    return true;
  }

 private:
  static uint64_t mix(uint64_t h) {
    h *= 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 31);
  }
};

struct HashedKeyHash {
  size_t operator()(const HashedKey& k) const { return static_cast<size_t>(k.hash); }
};

struct HashedKeyEqual {
  bool operator()(const HashedKey& a, const HashedKey& b) const {
    return a.hash == b.hash && a.bytes == b.bytes && compareKeys(a.text, a.bytes, b.text, b.bytes) == 0;
  }
};

}  // namespace znb::config

#endif  // ZNB_CORE_CONFIG_KEY_ORDER_H_
