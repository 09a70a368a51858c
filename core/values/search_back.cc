#include "core/values/search_back.h"

#include <cstring>

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// A byte sequence read from its end: element i is the i-th byte counted
// back from the last one. The last occurrence of a needle in a text is the
// first occurrence of the needle read backwards in the text read backwards.
struct Backwards {
  const unsigned char* end;
  unsigned char operator[](size_t i) const { return *(end - 1 - i); }
};

// Crochemore and Perrin's critical factorisation of the needle (m bytes):
// the split point, and in *period the period of the right part, from the
// larger of the two maximal suffixes (one per order of the bytes).
size_t criticalFactorisation(Backwards needle, size_t m, size_t* period) {
  if (m < 3) {
    *period = 1;
    return m - 1;
  }
  size_t suffix[2];
  size_t periods[2];
  for (int order = 0; order < 2; ++order) {
    size_t best = kNone;  // start of the maximal suffix so far, minus one
    size_t j = 0;
    size_t k = 1;
    size_t p = 1;
    while (j + k < m) {
      const unsigned char a = needle[j + k];
      const unsigned char b = needle[best + k];  // best + k wraps to k - 1 at kNone
      if (order == 0 ? a < b : b < a) {
        j += k;
        k = 1;
        p = j - best;
      } else if (a == b) {
        if (k != p) {
          ++k;
        } else {
          j += p;
          k = 1;
        }
      } else {
        best = j++;
        k = p = 1;
      }
    }
    suffix[order] = best + 1;
    periods[order] = p;
  }
  const int larger = suffix[1] < suffix[0] ? 0 : 1;
  *period = periods[larger];
  return suffix[larger];
}

// The two-way search: the first occurrence of `needle` (m > 0 bytes) in
// `hay` (n bytes) as a position, or kNone. Linear time, constant space.
size_t twoWay(Backwards hay, size_t n, Backwards needle, size_t m) {
  if (m > n) return kNone;
  size_t period = 0;
  const size_t split = criticalFactorisation(needle, m, &period);
  bool periodic = true;
  for (size_t i = 0; i < split && periodic; ++i) periodic = needle[i] == needle[i + period];
  if (periodic) {
    // The left part repeats with the period: after a full match attempt,
    // the first m - period bytes of the next window are known to match.
    size_t memory = 0;
    for (size_t j = 0; j <= n - m;) {
      size_t i = split > memory ? split : memory;
      while (i < m && needle[i] == hay[i + j]) ++i;
      if (i < m) {
        j += i - split + 1;
        memory = 0;
        continue;
      }
      i = split;
      while (i > memory && needle[i - 1] == hay[i - 1 + j]) --i;
      if (i <= memory) return j;
      j += period;
      memory = m - period;
    }
  } else {
    const size_t shift = (split > m - split ? split : m - split) + 1;
    for (size_t j = 0; j <= n - m;) {
      size_t i = split;
      while (i < m && needle[i] == hay[i + j]) ++i;
      if (i < m) {
        j += i - split + 1;
        continue;
      }
      i = split;
      while (i > 0 && needle[i - 1] == hay[i - 1 + j]) --i;
      if (i == 0) return j;
      j += shift;
    }
  }
  return kNone;
}

}  // namespace

// Mirrors the forward search: memrchr on the first byte with a compare is
// the fastest on ordinary text; when candidates keep failing (repetitive
// text) the rest of the search goes to the two-way algorithm, run from the
// end, whose time stays linear.
const char* znb::detail::searchBytesBack(const char* hay, size_t n, const char* needle, size_t m) {
  if (m > n) return nullptr;
  size_t candidates = n - m + 1;  // starts hay .. hay + candidates - 1
  size_t misses = 0;
  while (candidates > 0) {
    const auto* p = static_cast<const char*>(memrchr(hay, needle[0], candidates));
    if (p == nullptr) return nullptr;
    if (memcmp(p + 1, needle + 1, m - 1) == 0) return p;
    candidates = static_cast<size_t>(p - hay);
    if (++misses > 16 && misses * 16 > n - m + 1 - candidates) {
      // The starts left lie in hay[0, candidates + m - 1).
      const size_t rest = candidates + m - 1;
      const auto* text = reinterpret_cast<const unsigned char*>(hay);
      const size_t at = twoWay(Backwards{text + rest}, rest,
                               Backwards{reinterpret_cast<const unsigned char*>(needle) + m}, m);
      return at == kNone ? nullptr : hay + (rest - m - at);
    }
  }
  return nullptr;
}
