// Block fast paths of the UTF-16 converters. Private to platform/sys; the
// tests include it to check every variant the processor can run against a
// character-by-character reference.
//
// - Runs of ASCII widened from bytes to 16-bit units, and narrowed back, 16
//   at a time (32 where the processor has AVX2). Each of these takes the n
//   bytes (units) at src, all of which it may read, and a destination with
//   room for n units (bytes); it converts the leading ASCII run and returns
//   its length k (n when everything is ASCII). It may also write garbage into
//   dest[k, n): the caller writes the characters that follow over it.
// - Where the processor has AVX2: runs of three-byte UTF-8 characters decoded
//   in blocks of five, and units below U+10000 of any mix of widths encoded
//   in blocks of eight. Each stops at the first block it cannot take whole,
//   which the caller's character loop then takes.

#ifndef ZNB_PLATFORM_SYS_UTF16_BLOCKS_H_
#define ZNB_PLATFORM_SYS_UTF16_BLOCKS_H_

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace znb::detail::utf16 {

using Byte = unsigned char;

// ---- Bytes to units -----------------------------------------------------------

#if defined(__SSE2__)
// Widens the 16 bytes at src into dest; returns the number of leading ASCII
// bytes among them (16 when all are).
inline size_t widenBlock16(const Byte* src, uint16_t* dest) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), _mm_unpacklo_epi8(v, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 8), _mm_unpackhi_epi8(v, zero));
  const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
  return mask == 0 ? 16 : static_cast<size_t>(__builtin_ctz(mask));
}
#endif

inline size_t widenAsciiBaseline(const Byte* src, size_t n, uint16_t* dest) {
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    for (; i + 16 <= n; i += 16) {
      const size_t ascii = widenBlock16(src + i, dest + i);
      if (ascii < 16) return i + ascii;
    }
    // The last bytes as one block overlapping the previous one, whose bytes
    // were all ASCII and are written again unchanged.
    return i == n ? n : n - 16 + widenBlock16(src + n - 16, dest + n - 16);
  }
#endif
  for (; i < n && src[i] < 0x80; ++i) dest[i] = src[i];
  return i;
}

// Number of leading ASCII bytes among the n bytes at src; reads no further.
inline size_t asciiPrefix(const Byte* src, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const auto load = [src](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)); };
  for (; i + 64 <= n; i += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(load(i), load(i + 16)), _mm_or_si128(load(i + 32), load(i + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(load(i)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && src[i] < 0x80) ++i;
  return i;
}

// ---- Units to bytes -----------------------------------------------------------

#if defined(__SSE2__)
// Narrows the 16 units at src into dest (bytes of units above 0x7F are
// garbage); returns the number of leading units below 0x80 (16 when all are).
inline size_t narrowBlock16(const uint16_t* src, Byte* dest) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), _mm_packus_epi16(a, b));
  // packus saturates as signed values, so it cannot tell the surrogates and
  // other units from 0x8000 up from ASCII; the high bits are tested apart.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(_mm_or_si128(a, b), high), zero)) == 0xFFFF) return 16;
  const __m128i asciiA = _mm_cmpeq_epi16(_mm_and_si128(a, high), zero);
  const __m128i asciiB = _mm_cmpeq_epi16(_mm_and_si128(b, high), zero);
  const unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(asciiA, asciiB)));
  return static_cast<size_t>(__builtin_ctz(~ascii));
}
#endif

inline size_t narrowAsciiBaseline(const uint16_t* src, size_t n, Byte* dest) {
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    for (; i + 16 <= n; i += 16) {
      const size_t ascii = narrowBlock16(src + i, dest + i);
      if (ascii < 16) return i + ascii;
    }
    return i == n ? n : n - 16 + narrowBlock16(src + n - 16, dest + n - 16);
  }
#endif
  for (; i < n && src[i] < 0x80; ++i) dest[i] = static_cast<Byte>(src[i]);
  return i;
}

// ---- AVX2 -----------------------------------------------------------------------

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Long ASCII runs move in 32-byte blocks where the processor has them. The
// choice is made at run time, so the library still runs on the baseline
// instruction set; these functions call nothing built for it, which would
// pay for switching register states.
#define ZNB_SYS_UTF16_AVX2 1

inline bool cpuHasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Widens the 32 bytes at src into dest; returns a mask of their non-ASCII
// bytes.
__attribute__((target("avx2"), always_inline)) inline uint32_t widenBlock32(const Byte* src, uint16_t* dest) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(v));
}

// widenAsciiBaseline for n of at least 32.
__attribute__((target("avx2"))) inline size_t widenAsciiAvx2(const Byte* src, size_t n, uint16_t* dest) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const uint32_t mask = widenBlock32(src + i, dest + i);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  if (i == n) return n;
  const uint32_t mask = widenBlock32(src + n - 32, dest + n - 32);
  return mask == 0 ? n : n - 32 + static_cast<size_t>(__builtin_ctz(mask));
}

// Narrows the 32 units at src into dest; returns a mask of the units above
// 0x7F among them.
__attribute__((target("avx2"), always_inline)) inline uint32_t narrowBlock32(const uint16_t* src, Byte* dest) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 16));
  // packus works within 128-bit lanes; the permute puts the four quarters
  // back in order.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
  if (_mm256_testz_si256(_mm256_or_si256(a, b), high)) return 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i asciiA = _mm256_cmpeq_epi16(_mm256_and_si256(a, high), zero);
  const __m256i asciiB = _mm256_cmpeq_epi16(_mm256_and_si256(b, high), zero);
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(asciiA, asciiB), 0xD8);
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(packed));
}

// narrowAsciiBaseline for n of at least 32.
__attribute__((target("avx2"))) inline size_t narrowAsciiAvx2(const uint16_t* src, size_t n, Byte* dest) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const uint32_t stops = narrowBlock32(src + i, dest + i);
    if (stops != 0) return i + static_cast<size_t>(__builtin_ctz(stops));
  }
  if (i == n) return n;
  const uint32_t stops = narrowBlock32(src + n - 32, dest + n - 32);
  return stops == 0 ? n : n - 32 + static_cast<size_t>(__builtin_ctz(stops));
}

// ---- Other characters (AVX2 set) ----------------------------------------------------
//
// Text in the scripts of East Asia is made of three-byte characters (U+0800
// to U+FFFF) in runs, often mixed with Latin words. A character loop pays for
// a branch per character and a mispredicted one wherever the width changes;
// blocks take the same steps whatever they hold.

// Decodes the 15 bytes at p (16 are read) into the first five lanes of
// *units when they are five well-formed three-byte characters; false when not.
__attribute__((target("avx2"), always_inline)) inline bool threeByteBlock(const Byte* p, __m128i* units) {
  const __m128i patternMask =
      _mm_setr_epi8(-16, -64, -64, -16, -64, -64, -16, -64, -64, -16, -64, -64, -16, -64, -64, 0);
  const __m128i pattern =
      _mm_setr_epi8(-32, -128, -128, -32, -128, -128, -32, -128, -128, -32, -128, -128, -32, -128, -128, 0);
  // Each 16-bit lane: second byte high, third byte low; and the lead alone.
  const __m128i tails = _mm_setr_epi8(2, 1, 5, 4, 8, 7, 11, 10, 14, 13, -1, -1, -1, -1, -1, -1);
  const __m128i leads = _mm_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, -1, -1, -1, -1, -1, -1);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, patternMask), pattern)) != 0xFFFF) return false;
  const __m128i t = _mm_shuffle_epi8(v, tails);
  const __m128i u = _mm_or_si128(_mm_slli_epi16(_mm_shuffle_epi8(v, leads), 12),
                                 _mm_or_si128(_mm_srli_epi16(_mm_and_si128(t, _mm_set1_epi16(0x3F00)), 2),
                                              _mm_and_si128(t, _mm_set1_epi16(0x3F))));
  // Overlong forms come out below U+0800 (a non-zero saturated difference),
  // encoded surrogates as surrogates. Five lanes count.
  const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16(static_cast<short>(0xF800))),
                                            _mm_set1_epi16(static_cast<short>(0xD800)));
  const __m128i large = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_set1_epi16(0x0800), u), _mm_setzero_si128());
  if ((_mm_movemask_epi8(_mm_andnot_si128(surrogate, large)) & 0x3FF) != 0x3FF) return false;
  *units = u;
  return true;
}

// Decodes blocks of five well-formed three-byte characters from the n bytes
// at src, reading 16 bytes for each block (so only while 16 remain). Returns
// the bytes taken, a multiple of 15; their units (one a character) are at
// dest. REQUIRES: room for n units at dest; each block stores 8 units.
__attribute__((target("avx2"))) inline size_t decodeThreeByteBlocksAvx2(const Byte* src, size_t n, uint16_t* dest) {
  size_t i = 0;
  __m128i units;
  for (; i + 16 <= n && threeByteBlock(src + i, &units); i += 15) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i / 3), units);
  }
  return i;
}

// The bytes decodeThreeByteBlocksAvx2 would take, without writing anything.
__attribute__((target("avx2"))) inline size_t countThreeByteBlocksAvx2(const Byte* src, size_t n) {
  size_t i = 0;
  __m128i units;
  while (i + 16 <= n && threeByteBlock(src + i, &units)) i += 15;
  return i;
}

// How four characters, each laid out as its one, two or three UTF-8 bytes in
// a 32-bit lane of its own, close up into one run of bytes: the shuffle and
// the bytes it keeps, for every combination of the lanes that are at least
// U+0080 (bits 0-3) and at least U+0800 (bits 4-7).
struct alignas(16) Packing {
  Byte shuffle[16];
  Byte length;
};

constexpr std::array<Packing, 256> makePackings() {
  std::array<Packing, 256> table{};
  for (unsigned index = 0; index < 256; ++index) {
    Packing& packing = table[index];
    unsigned out = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned width = (index >> (4 + lane) & 1) != 0 ? 3 : (index >> lane & 1) != 0 ? 2 : 1;
      for (unsigned b = 0; b < width; ++b) packing.shuffle[out++] = static_cast<Byte>(4 * lane + b);
    }
    packing.length = static_cast<Byte>(out);
    while (out < 16) packing.shuffle[out++] = 0x80;  // cleared
  }
  return table;
}

inline constexpr std::array<Packing, 256> kPackings = makePackings();

// What encodeBmpBlocksAvx2 took and wrote.
struct Encoded {
  size_t units;
  size_t bytes;
};

// Encodes the eight units in `units` (below U+10000, none a surrogate) at d
// and returns the bytes they take. Each character is laid out as its one, two
// or three bytes in a 32-bit lane of its own, and each half of the register
// then closes up by its own shuffle. Stores up to 28 bytes: the first half
// may write 12 bytes and stores 16, the second stores 16 after the first.
__attribute__((target("avx2"), always_inline)) inline size_t encodeEightBmp(__m128i units, Byte* d) {
  const __m256i u = _mm256_cvtepu16_epi32(units);
  const __m256i six = _mm256_set1_epi32(0x3F);
  const __m256i continuation = _mm256_set1_epi32(0x80);
  const __m256i low6 = _mm256_or_si256(_mm256_and_si256(u, six), continuation);
  const __m256i mid6 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(u, 6), six), continuation);
  const __m256i two =
      _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(u, 6), _mm256_set1_epi32(0xC0)), _mm256_slli_epi32(low6, 8));
  const __m256i three = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(u, 12), _mm256_set1_epi32(0xE0)),
                                        _mm256_or_si256(_mm256_slli_epi32(mid6, 8), _mm256_slli_epi32(low6, 16)));
  const __m256i atLeast80 = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7F));
  const __m256i atLeast800 = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7FF));
  const __m256i laid = _mm256_blendv_epi8(_mm256_blendv_epi8(u, two, atLeast80), three, atLeast800);
  const unsigned wide = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(atLeast80)));
  const unsigned wider = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(atLeast800)));
  const Packing& first = kPackings[(wide & 0xF) | (wider & 0xF) << 4];
  const Packing& second = kPackings[wide >> 4 | (wider >> 4) << 4];
  const __m256i shuffle =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(first.shuffle))),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(second.shuffle)), 1);
  const __m256i packed = _mm256_shuffle_epi8(laid, shuffle);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + first.length), _mm256_extracti128_si256(packed, 1));
  return size_t{first.length} + second.length;
}

// Blocks of ASCII alone that encodeBmpBlocksAvx2 takes in a row: in prose a
// non-ASCII character every few words keeps the text here, while a longer run
// goes to the ASCII functions, which take it in wider blocks.
constexpr unsigned kAsciiBlocksInRun = 8;

// Encodes blocks of eight units below U+10000, none of them a surrogate, from
// the n units at src as UTF-8 at dest. Stops at the first block that holds a
// surrogate, after a long run of blocks of ASCII alone, and before a block
// that is not ASCII alone with fewer than 8 units after it (its stores need
// that room). REQUIRES: room for 3 × n bytes at dest.
__attribute__((target("avx2"))) inline Encoded encodeBmpBlocksAvx2(const uint16_t* src, size_t n, Byte* dest) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  Byte* d = dest;
  unsigned asciiBlocks = 0;  // in a row
  for (; i + 8 <= n; i += 8) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i surrogates = _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16(static_cast<short>(0xF800))),
                                               _mm_set1_epi16(static_cast<short>(0xD800)));
    if (_mm_movemask_epi8(surrogates) != 0) break;
    // Lanes at or below 0x7F saturate to zero.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(u, _mm_set1_epi16(0x7F)), zero)) == 0xFFFF) {
      if (++asciiBlocks > kAsciiBlocksInRun) break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(u, u));
      d += 8;
      continue;
    }
    asciiBlocks = 0;
    if (i + 16 > n) break;
    d += encodeEightBmp(u, d);
  }
  return {i, static_cast<size_t>(d - dest)};
}
#endif

// ---- Dispatch -------------------------------------------------------------------

// Runs shorter than this stay with 16-byte blocks: the first block is tested
// inline, and only a run that is still ASCII there moves to the wider ones.
constexpr size_t kWideRun = 64;

inline size_t widenAscii(const Byte* src, size_t n, uint16_t* dest) {
#if defined(ZNB_SYS_UTF16_AVX2)
  if (n >= kWideRun) {
    const size_t ascii = widenBlock16(src, dest);
    if (ascii < 16) return ascii;
    if (cpuHasAvx2()) return 16 + widenAsciiAvx2(src + 16, n - 16, dest + 16);
    return 16 + widenAsciiBaseline(src + 16, n - 16, dest + 16);
  }
#endif
  return widenAsciiBaseline(src, n, dest);
}

inline size_t narrowAscii(const uint16_t* src, size_t n, Byte* dest) {
#if defined(ZNB_SYS_UTF16_AVX2)
  if (n >= kWideRun) {
    const size_t ascii = narrowBlock16(src, dest);
    if (ascii < 16) return ascii;
    if (cpuHasAvx2()) return 16 + narrowAsciiAvx2(src + 16, n - 16, dest + 16);
    return 16 + narrowAsciiBaseline(src + 16, n - 16, dest + 16);
  }
#endif
  return narrowAsciiBaseline(src, n, dest);
}

}  // namespace znb::detail::utf16

#endif  // ZNB_PLATFORM_SYS_UTF16_BLOCKS_H_
