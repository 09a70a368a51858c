#include "znsys.h"
#include "znsys_utf.h"

#include "utf16_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>

// Both converters share one shape. Most of the text goes through a fast loop
// that checks neither the source nor the destination bound per character:
// it runs over a chunk of the source that is known to convert into the room
// left (each UTF-8 byte gives at most one unit; each unit at most three
// bytes), taking only characters that lie wholly inside the chunk, and hands
// ASCII runs (and, where the processor has AVX2, runs of other characters) to
// the block functions of utf16_blocks.h. When the chunk grows too small (near
// the end of the source, or of a destination sized to the text) a careful
// loop converts the rest one checked character at a time and stops before
// the first character that does not fit; the remainder is then only
// measured, for the result.

namespace {

using znb::detail::utf16::asciiPrefix;
using znb::detail::utf16::Byte;
#if defined(ZNB_SYS_UTF16_AVX2)
using znb::detail::utf16::countThreeByteBlocksAvx2;
using znb::detail::utf16::cpuHasAvx2;
using znb::detail::utf16::decodeThreeByteBlocksAvx2;
using znb::detail::utf16::encodeBmpBlocksAvx2;
#endif
using znb::detail::utf16::narrowAscii;
using znb::detail::utf16::widenAscii;

constexpr uint32_t kReplacement = 0xFFFD;

// Chunks shorter than this go to the careful loop.
constexpr size_t kMinChunk = 16;

// ---- UTF-8 decoding -------------------------------------------------------------

using Lead = znb::utf::Utf8Lead;
constexpr const auto& kLead = znb::utf::kUtf8Lead;

using znb::utf::isContinuation;
inline bool inRange(Byte b, Byte low, Byte high) { return static_cast<Byte>(b - low) <= static_cast<Byte>(high - low); }

// One decoded character: its code point (U+FFFD for an invalid sequence) and
// the bytes it took (an invalid sequence takes its maximal subpart).
struct Utf8Char {
  uint32_t codePoint;
  size_t width;
};

// Decodes the non-ASCII character at p. `avail` (at least 1) is how many
// bytes may be read; the fast loops pass a constant 4, which folds the bound
// checks away. A sequence cut short by `avail` is invalid, its subpart being
// the bytes that were there.
__attribute__((always_inline)) inline Utf8Char decodeMultiByte(const Byte* p, size_t avail) {
  const Byte b0 = p[0];
  const Lead lead = kLead[b0];
  if (lead.length < 2 || avail < 2) return {kReplacement, 1};
  const Byte b1 = p[1];
  if (!inRange(b1, lead.low, lead.high)) return {kReplacement, 1};
  if (lead.length == 2) return {(uint32_t{b0} & 0x1F) << 6 | (b1 & 0x3F), 2};
  if (avail < 3) return {kReplacement, 2};
  const Byte b2 = p[2];
  if (!isContinuation(b2)) return {kReplacement, 2};
  if (lead.length == 3) return {(uint32_t{b0} & 0x0F) << 12 | (uint32_t{b1} & 0x3F) << 6 | (b2 & 0x3F), 3};
  if (avail < 4) return {kReplacement, 3};
  const Byte b3 = p[3];
  if (!isContinuation(b3)) return {kReplacement, 3};
  return {(uint32_t{b0} & 0x07) << 18 | (uint32_t{b1} & 0x3F) << 12 | (uint32_t{b2} & 0x3F) << 6 | (b3 & 0x3F), 4};
}

// The 4 bytes at p as a little-endian word: p[0] in the low byte.
inline uint32_t load4(const Byte* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return w;
}

// Stores the word w at p, low byte first: all 4 bytes, of which the caller
// keeps as many as it advances by.
inline void store4(Byte* p, uint32_t w) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  std::memcpy(p, &w, 4);
}

// decodeMultiByte for 4 readable bytes. Well-formed sequences are matched
// from one word against the bit pattern of each length and checked on the
// code point they give (shortest form, no surrogate, not above U+10FFFF);
// anything else goes to the byte-by-byte decoder, which finds the subpart.
__attribute__((always_inline)) inline Utf8Char decodeFast(const Byte* p) {
  const uint32_t w = load4(p);
  if ((w & 0xC0C0F0) == 0x8080E0) {
    const uint32_t c = (w & 0x0F) << 12 | (w & 0x3F00) >> 2 | (w & 0x3F0000) >> 16;
    if (c >= 0x800 && (c & 0xF800) != 0xD800) return {c, 3};
  } else if ((w & 0xC0E0) == 0x80C0) {
    const uint32_t c = (w & 0x1F) << 6 | (w & 0x3F00) >> 8;
    if (c >= 0x80) return {c, 2};
  } else if ((w & 0xC0C0C0F8) == 0x808080F0) {
    const uint32_t c = (w & 0x07) << 18 | (w & 0x3F00) << 4 | (w & 0x3F0000) >> 10 | (w & 0x3F000000) >> 24;
    if (c - 0x10000 < 0x100000) return {c, 4};
  }
  return decodeMultiByte(p, 4);
}

inline Utf8Char decodeChecked(const Byte* p, size_t avail) {
  if (p[0] < 0x80) return {p[0], 1};
  return decodeMultiByte(p, avail);
}

// Writes the units of code point c at d; returns the units written.
__attribute__((always_inline)) inline size_t putUnits(uint32_t c, uint16_t* d) {
  if (c < 0x10000) {
    d[0] = static_cast<uint16_t>(c);
    return 1;
  }
  d[0] = static_cast<uint16_t>(0xD7C0 + (c >> 10));  // 0xD800 + ((c - 0x10000) >> 10)
  d[1] = static_cast<uint16_t>(0xDC00 | (c & 0x3FF));
  return 2;
}

// Units the UTF-8 in [s, end) converts to.
size_t measureUtf8(const Byte* s, const Byte* end) {
  size_t units = 0;
#if defined(ZNB_SYS_UTF16_AVX2)
  const bool avx2 = cpuHasAvx2();
#endif
  while (end - s >= 4) {
    if (*s < 0x80) {
      const size_t ascii = asciiPrefix(s, static_cast<size_t>(end - s));
      s += ascii;
      units += ascii;
      continue;
    }
#if defined(ZNB_SYS_UTF16_AVX2)
    if (avx2 && (*s & 0xF0) == 0xE0 && end - s >= 16) {
      const size_t taken = countThreeByteBlocksAvx2(s, static_cast<size_t>(end - s));
      if (taken != 0) {
        s += taken;
        units += taken / 3;
        continue;
      }
    }
#endif
    do {
      const Utf8Char c = decodeFast(s);
      s += c.width;
      units += c.codePoint < 0x10000 ? 1 : 2;
    } while (end - s >= 4 && *s >= 0x80);
  }
  while (s < end) {
    const Utf8Char c = decodeChecked(s, static_cast<size_t>(end - s));
    s += c.width;
    units += c.codePoint < 0x10000 ? 1 : 2;
  }
  return units;
}

// The fast loop. REQUIRES: d has room for chunkEnd - s units, and the source
// holds at least the bytes up to chunkEnd. Converts the characters that lie
// wholly before chunkEnd, stopping when fewer than 4 bytes remain before it.
void fastUtf8ToUtf16(const Byte*& src, const Byte* chunkEnd, uint16_t*& dest) {
  const Byte* s = src;
  uint16_t* d = dest;
#if defined(ZNB_SYS_UTF16_AVX2)
  const bool avx2 = cpuHasAvx2();
#endif
  while (chunkEnd - s >= 4) {
    if (*s < 0x80) {
      const size_t ascii = widenAscii(s, static_cast<size_t>(chunkEnd - s), d);
      s += ascii;
      d += ascii;
      continue;
    }
#if defined(ZNB_SYS_UTF16_AVX2)
    // A run that starts with a three-byte character is tried in blocks; when
    // none is taken the characters below are.
    if (avx2 && (*s & 0xF0) == 0xE0 && chunkEnd - s >= 16) {
      const size_t taken = decodeThreeByteBlocksAvx2(s, static_cast<size_t>(chunkEnd - s), d);
      if (taken != 0) {
        s += taken;
        d += taken / 3;
        continue;
      }
    }
#endif
    // A run of non-ASCII characters, until the next ASCII byte sends the text
    // back to the blocks. Each character takes at least as many bytes as it
    // writes units, so the room never runs short.
    do {
      const Utf8Char c = decodeFast(s);
      s += c.width;
      d += putUnits(c.codePoint, d);
    } while (chunkEnd - s >= 4 && *s >= 0x80);
  }
  src = s;
  dest = d;
}

// ---- UTF-16 decoding ------------------------------------------------------------

inline bool isHighSurrogate(uint32_t u) { return (u & 0xFC00) == 0xD800; }
inline bool isLowSurrogate(uint32_t u) { return (u & 0xFC00) == 0xDC00; }

using znb::utf::putUtf8;
using znb::utf::utf8Width;

struct Utf16Char {
  uint32_t codePoint;  // U+FFFD for an unpaired surrogate
  size_t units;
};

// The character at s, of `avail` (at least 1) readable units.
__attribute__((always_inline)) inline Utf16Char decodeUnits(const uint16_t* s, size_t avail) {
  const uint32_t u = s[0];
  if ((u & 0xF800) != 0xD800) return {u, 1};
  if (isHighSurrogate(u) && avail >= 2 && isLowSurrogate(s[1])) {
    return {0x10000 + ((u - 0xD800) << 10) + (s[1] - 0xDC00u), 2};
  }
  return {kReplacement, 1};
}

// Bytes the UTF-16 in [s, end) converts to. Blocks of eight units without a
// surrogate are counted at once: each unit gives 3 bytes, less one below
// U+0800 and one more below U+0080. The lanes gather those corrections as
// negative counts (a comparison yields -1), which are summed now and then,
// before a 16-bit lane could overflow.
size_t measureUtf16(const uint16_t* s, const uint16_t* end) {
  size_t bytes = 0;
#if defined(__SSE2__)
  const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  const __m128i zero = _mm_setzero_si128();
  const __m128i below80 = _mm_set1_epi16(0x7F);
  const __m128i below800 = _mm_set1_epi16(0x7FF);
  constexpr int kFlushEvery = 8192;  // blocks; 2 × 8192 stays within a 16-bit lane
  __m128i corrections = zero;
  int blocks = 0;
  const auto flush = [&] {
    int32_t sums[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(corrections, _mm_set1_epi16(1)));
    bytes -= static_cast<size_t>(-(int64_t{sums[0]} + sums[1] + sums[2] + sums[3]));
    corrections = zero;
    blocks = 0;
  };
  while (end - s >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), surrogate)) != 0) {
      // The block one unit at a time; a pair may reach into the next block.
      const uint16_t* const stop = s + 8;
      while (s < stop) {
        const Utf16Char c = decodeUnits(s, static_cast<size_t>(end - s));
        s += c.units;
        bytes += utf8Width(c.codePoint);
      }
      continue;
    }
    // A lane at or below the bound saturates to zero.
    const __m128i small = _mm_cmpeq_epi16(_mm_subs_epu16(v, below80), zero);
    const __m128i medium = _mm_cmpeq_epi16(_mm_subs_epu16(v, below800), zero);
    corrections = _mm_add_epi16(corrections, _mm_add_epi16(small, medium));
    bytes += 24;
    s += 8;
    if (++blocks == kFlushEvery) flush();
  }
  flush();
#endif
  while (s < end) {
    const Utf16Char c = decodeUnits(s, static_cast<size_t>(end - s));
    s += c.units;
    bytes += utf8Width(c.codePoint);
  }
  return bytes;
}

// The fast loop. REQUIRES: d has room for 3 × (chunkEnd - s) bytes, and the
// source holds at least the units up to chunkEnd. Converts the characters
// that lie wholly before chunkEnd, stopping when fewer than 2 units remain
// before it.
void fastUtf16ToUtf8(const uint16_t*& src, const uint16_t* chunkEnd, Byte*& dest) {
  const uint16_t* s = src;
  Byte* d = dest;
#if defined(ZNB_SYS_UTF16_AVX2)
  const bool avx2 = cpuHasAvx2();
#endif
  while (chunkEnd - s >= 2) {
    if (*s < 0x80) {
      const size_t ascii = narrowAscii(s, static_cast<size_t>(chunkEnd - s), d);
      s += ascii;
      d += ascii;
      continue;
    }
#if defined(ZNB_SYS_UTF16_AVX2)
    // A run of characters below U+10000 is tried in blocks; when none is
    // taken (a surrogate comes first) the characters below are.
    if (avx2 && chunkEnd - s >= 16) {
      const znb::detail::utf16::Encoded taken = encodeBmpBlocksAvx2(s, static_cast<size_t>(chunkEnd - s), d);
      if (taken.units != 0) {
        s += taken.units;
        d += taken.bytes;
        continue;
      }
    }
#endif
    do {
      const uint32_t u = *s;
      // Whole words are stored: the room for 3 bytes a unit, and at least two
      // units left in the chunk, leave space for the byte beyond.
      if (u < 0x800) {
        store4(d, (0xC0 | u >> 6) | (0x80 | (u & 0x3F)) << 8);
        d += 2;
        ++s;
      } else if ((u & 0xF800) != 0xD800) {
        store4(d, (0xE0 | u >> 12) | (0x80 | (u >> 6 & 0x3F)) << 8 | (0x80 | (u & 0x3F)) << 16);
        d += 3;
        ++s;
      } else {
        // Two units are readable here. A pair writes 4 bytes for 2 units, an
        // unpaired surrogate 3 for 1, so the room still never runs short.
        const Utf16Char c = decodeUnits(s, 2);
        s += c.units;
        d += putUtf8(c.codePoint, d);
      }
    } while (chunkEnd - s >= 2 && *s >= 0x80);
  }
  src = s;
  dest = d;
}

}  // namespace

size_t np_utf8_to_utf16(const char* src, size_t srcBytes, uint16_t* dest, size_t destUnits, size_t* written) {
  const Byte* s = reinterpret_cast<const Byte*>(src);
  if (s == nullptr) srcBytes = 0;
  if (dest == nullptr) destUnits = 0;
  const Byte* const end = s + srcBytes;
  uint16_t* d = dest;
  uint16_t* const destEnd = dest + destUnits;
  for (;;) {
    const size_t chunk = std::min(static_cast<size_t>(end - s), static_cast<size_t>(destEnd - d));
    if (chunk < kMinChunk) break;
    fastUtf8ToUtf16(s, s + chunk, d);
  }
  while (s < end) {
    const Utf8Char c = decodeChecked(s, static_cast<size_t>(end - s));
    if (destEnd - d < (c.codePoint < 0x10000 ? 1 : 2)) break;
    d += putUnits(c.codePoint, d);
    s += c.width;
  }
  const size_t units = static_cast<size_t>(d - dest);
  if (written != nullptr) *written = units;
  return s == end ? units : units + measureUtf8(s, end);
}

size_t np_utf16_to_utf8(const uint16_t* src, size_t srcUnits, char* dest, size_t destBytes, size_t* written) {
  const uint16_t* s = src;
  if (s == nullptr) srcUnits = 0;
  if (dest == nullptr) destBytes = 0;
  const uint16_t* const end = s + srcUnits;
  Byte* const start = reinterpret_cast<Byte*>(dest);
  Byte* d = start;
  Byte* const destEnd = start + destBytes;
  for (;;) {
    const size_t chunk = std::min(static_cast<size_t>(end - s), static_cast<size_t>(destEnd - d) / 3);
    if (chunk < kMinChunk) break;
    fastUtf16ToUtf8(s, s + chunk, d);
  }
  while (s < end) {
    const Utf16Char c = decodeUnits(s, static_cast<size_t>(end - s));
    if (static_cast<size_t>(destEnd - d) < utf8Width(c.codePoint)) break;
    d += putUtf8(c.codePoint, d);
    s += c.units;
  }
  const size_t bytes = static_cast<size_t>(d - start);
  if (written != nullptr) *written = bytes;
  return s == end ? bytes : bytes + measureUtf16(s, end);
}

namespace {

// A block of eight units is taken whole when none of them needs a look of its
// own and all lie below U+0080, which covers most line-oriented text; around
// anything else the units go one at a time up to the next block boundary.
template <bool kBigEndian>
size_t plainRun(const Byte* p, size_t n, char* out, size_t* written) {
  size_t i = 0;
  size_t o = 0;
  for (;;) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (kBigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
      const __m128i stop = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi16(v, zero), _mm_cmpeq_epi16(v, _mm_set1_epi16(0x0A))),
          _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(0x0C)), _mm_cmpeq_epi16(_mm_cmpeq_epi16(high, zero), zero)));
      if (_mm_movemask_epi8(stop) != 0) break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), _mm_packus_epi16(v, v));
      i += 16;
      o += 8;
    }
#endif
    const size_t blockEnd = std::min(n & ~static_cast<size_t>(1), i + 16);
    if (i + 2 > blockEnd) break;
    bool stopped = false;
    while (i + 2 <= blockEnd) {
      const uint32_t u = kBigEndian ? (uint32_t{p[i]} << 8) | p[i + 1] : (uint32_t{p[i + 1]} << 8) | p[i];
      // By width first: ASCII, the common case, costs one test more than
      // the copy.
      if (u < 0x80) {
        if (u == 0 || u == 0x0A || u == 0x0C) {
          stopped = true;
          break;
        }
        out[o++] = static_cast<char>(u);
      } else if (u < 0x800) {
        if (u == 0x85) {
          stopped = true;
          break;
        }
        out[o] = static_cast<char>(0xC0 | (u >> 6));
        out[o + 1] = static_cast<char>(0x80 | (u & 0x3F));
        o += 2;
      } else {
        if ((u & 0xF800) == 0xD800 || u == 0x2028 || u == 0x2029) {
          stopped = true;
          break;
        }
        out[o] = static_cast<char>(0xE0 | (u >> 12));
        out[o + 1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out[o + 2] = static_cast<char>(0x80 | (u & 0x3F));
        o += 3;
      }
      i += 2;
    }
    if (stopped) break;
  }
  *written = o;
  return i;
}

}  // namespace

size_t np_utf16_plain_run(const char* src, size_t bytes, bool bigEndian, char* dest, size_t* written) {
  const Byte* p = reinterpret_cast<const Byte*>(src);
  return bigEndian ? plainRun<true>(p, bytes, dest, written) : plainRun<false>(p, bytes, dest, written);
}

size_t np_utf16_length(const uint16_t* text, size_t maxUnits) {
  if (text == nullptr) return 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= maxUnits; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(zeros));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < maxUnits && text[i] != 0) ++i;
  return i;
}
