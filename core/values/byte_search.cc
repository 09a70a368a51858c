#include "core/values/byte_search.h"

#include <cstring>

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// A byte sequence read from its start.
struct Forwards {
  const unsigned char* begin;
  unsigned char operator[](size_t i) const { return begin[i]; }
};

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
template <typename Bytes>
size_t criticalFactorisation(Bytes needle, size_t m, size_t* period) {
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
// `hay` (n bytes) for which accept(position) holds, as a position, or kNone.
// A refused occurrence moves the window on as a failed one would, so the
// time stays linear however many are refused; space is constant.
template <typename Bytes, typename Accept>
size_t twoWay(Bytes hay, size_t n, Bytes needle, size_t m, Accept accept) {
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
      if (i <= memory && accept(j)) return j;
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
      if (i == 0 && accept(j)) return j;
      j += shift;
    }
  }
  return kNone;
}

bool accepts(const znb::detail::MatchFilter* filter, const char* position) {
  return filter == nullptr || filter->accept(position, filter->context);
}

}  // namespace

// memchr on the first byte with a compare is the fastest on ordinary text;
// when candidates keep failing (repetitive text, or occurrences the filter
// refuses) the rest of the search goes to a linear one: memmem, or the
// two-way search when occurrences must pass the filter.
const char* znb::detail::searchBytes(const char* hay, size_t n, const char* needle, size_t m,
                                     const MatchFilter* filter) {
  if (m > n) return nullptr;
  const char* const last = hay + (n - m);  // last possible start
  const char* p = hay;
  size_t misses = 0;
  while (p <= last) {
    p = static_cast<const char*>(memchr(p, needle[0], static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return nullptr;
    if (memcmp(p + 1, needle + 1, m - 1) == 0 && accepts(filter, p)) return p;
    ++p;
    // A single byte needs no fallback: each memchr call moves past the bytes
    // it scanned.
    if (m > 1 && ++misses > 16 && misses * 16 > static_cast<size_t>(p - hay)) {
      const auto rest = static_cast<size_t>(hay + n - p);
      if (filter == nullptr) return static_cast<const char*>(memmem(p, rest, needle, m));
      const auto* text = reinterpret_cast<const unsigned char*>(p);
      const size_t at = twoWay(Forwards{text}, rest, Forwards{reinterpret_cast<const unsigned char*>(needle)},
                               m, [&](size_t j) { return filter->accept(p + j, filter->context); });
      return at == kNone ? nullptr : p + at;
    }
  }
  return nullptr;
}

// Mirrors the forward search with memrchr, falling back to the two-way
// search run from the end.
const char* znb::detail::searchBytesBack(const char* hay, size_t n, const char* needle, size_t m,
                                         const MatchFilter* filter) {
  if (m > n) return nullptr;
  size_t candidates = n - m + 1;  // starts hay .. hay + candidates - 1
  size_t misses = 0;
  while (candidates > 0) {
    const auto* p = static_cast<const char*>(memrchr(hay, needle[0], candidates));
    if (p == nullptr) return nullptr;
    if (memcmp(p + 1, needle + 1, m - 1) == 0 && accepts(filter, p)) return p;
    candidates = static_cast<size_t>(p - hay);
    if (++misses > 16 && misses * 16 > n - m + 1 - candidates) {
      // The starts left lie in hay[0, candidates + m - 1).
      const size_t rest = candidates + m - 1;
      const auto* text = reinterpret_cast<const unsigned char*>(hay);
      const size_t at = twoWay(Backwards{text + rest}, rest,
                               Backwards{reinterpret_cast<const unsigned char*>(needle) + m}, m,
                               [&](size_t j) { return accepts(filter, hay + (rest - m - j)); });
      return at == kNone ? nullptr : hay + (rest - m - at);
    }
  }
  return nullptr;
}
