// ASCII fast paths of the character layer: scans of 16, 32 and 64 bytes at a
// time. Private to platform/sys; the tests include it to check every variant
// the processor can run against a byte-by-byte reference.
//
// Every function here reads exactly the bytes it is given (n bytes, or the
// block size); the caller has made sure they lie before the terminator.

#ifndef ZNB_PLATFORM_SYS_ASCII_BLOCKS_H_
#define ZNB_PLATFORM_SYS_ASCII_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace znb::detail {

using Byte = unsigned char;

// Case of the ASCII letters; every other byte is returned unchanged.
inline Byte asciiLower(Byte c) { return static_cast<Byte>(c + (((c - 'A') & 0xFF) < 26 ? 0x20 : 0)); }
inline Byte asciiUpper(Byte c) { return static_cast<Byte>(c - (((c - 'a') & 0xFF) < 26 ? 0x20 : 0)); }

// Number of leading ASCII bytes in the 16 bytes at p (16 when all are ASCII).
inline size_t asciiPrefix16(const Byte* p) {
#if defined(__SSE2__)
  const unsigned mask =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  return mask == 0 ? 16 : static_cast<size_t>(__builtin_ctz(mask));
#else
  for (size_t i = 0; i < 16; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    const uint64_t high = word & 0x8080808080808080ULL;
    if (high != 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return i + static_cast<size_t>(__builtin_ctzll(high) >> 3);
#else
      return i + static_cast<size_t>(__builtin_clzll(high) >> 3);
#endif
    }
  }
  return 16;
#endif
}

// True when the 64 bytes at p are all ASCII.
inline bool allAscii64(const Byte* p) {
#if defined(__SSE2__)
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                   _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
  return _mm_movemask_epi8(any) == 0;
#else
  uint64_t any = 0;
  for (size_t i = 0; i < 64; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    any |= word;
  }
  return (any & 0x8080808080808080ULL) == 0;
#endif
}

// Index of the first of 16 byte pairs that is not a pair of ASCII bytes equal
// but for case; 16 when there is none.
inline size_t asciiMatch16(const Byte* a, const Byte* b) {
#if defined(__SSE2__)
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  // Adding 0x3F moves 'A'..'Z' to the bottom of the signed byte range, so one
  // signed comparison finds the capitals; bytes above 0x7F never land there.
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m128i bound = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i la = _mm_or_si128(va, _mm_and_si128(_mm_cmplt_epi8(_mm_add_epi8(va, shift), bound), caseBit));
  const __m128i lb = _mm_or_si128(vb, _mm_and_si128(_mm_cmplt_epi8(_mm_add_epi8(vb, shift), bound), caseBit));
  const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(la, lb)));
  const unsigned nonAscii = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(va, vb)));
  const unsigned stop = nonAscii | (~equal & 0xFFFF);
  return stop == 0 ? 16 : static_cast<size_t>(__builtin_ctz(stop));
#else
  for (size_t i = 0; i < 16; ++i) {
    if ((a[i] | b[i]) >= 0x80 || asciiLower(a[i]) != asciiLower(b[i])) return i;
  }
  return 16;
#endif
}

// Index of the first byte pair in [0, n) that is not a pair of ASCII bytes
// equal but for case; n when there is none. Baseline instruction set.
inline size_t asciiMatchBaseline(const Byte* a, const Byte* b, size_t n) {
  size_t i = 0;
  while (i + 16 <= n) {
    const size_t same = asciiMatch16(a + i, b + i);
    if (same < 16) return i + same;
    i += 16;
  }
  if (i < n && n >= 16) {
    // The last bytes as one block overlapping the previous one, whose bytes
    // all matched.
    return n - 16 + asciiMatch16(a + n - 16, b + n - 16);
  }
  for (; i < n; ++i) {
    if ((a[i] | b[i]) >= 0x80 || asciiLower(a[i]) != asciiLower(b[i])) return i;
  }
  return n;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Long ASCII runs go about twice as fast in 32-byte blocks where the processor
// has them; the choice is made once, at run time, so the library still runs
// on the baseline instruction set.
#define ZNB_SYS_ASCII_AVX2 1

inline bool cpuHasAvx2() {
  // The processor is asked here rather than trusting that the C runtime's
  // start-up code already did, since a constructor elsewhere may call first.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// For the 32 byte pairs at a and b, a vector whose bytes have their high bit
// set where asciiMatch16 would stop: a non-ASCII byte in a, or bytes that
// differ after folding (which covers a non-ASCII byte in b alone, and two
// equal non-ASCII bytes are caught by the first test).
__attribute__((target("avx2"), always_inline)) inline __m256i asciiStops32(const Byte* a, const Byte* b) {
  const __m256i shift = _mm256_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m256i bound = _mm256_set1_epi8(static_cast<char>(-128 + 26));
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  const __m256i la =
      _mm256_or_si256(va, _mm256_and_si256(_mm256_cmpgt_epi8(bound, _mm256_add_epi8(va, shift)), caseBit));
  const __m256i lb =
      _mm256_or_si256(vb, _mm256_and_si256(_mm256_cmpgt_epi8(bound, _mm256_add_epi8(vb, shift)), caseBit));
  const __m256i differ = _mm256_xor_si256(_mm256_cmpeq_epi8(la, lb), _mm256_set1_epi8(-1));
  return _mm256_or_si256(va, differ);
}

__attribute__((target("avx2"), always_inline)) inline uint32_t stopMask(__m256i stops) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(stops));
}

// asciiMatchBaseline for n of at least 32, in 32-byte blocks. It calls no code
// built for the baseline set, which would pay for switching register states.
__attribute__((target("avx2"))) inline size_t asciiMatchAvx2(const Byte* a, const Byte* b, size_t n) {
  const __m256i highBits = _mm256_set1_epi8(static_cast<char>(0x80));
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i first = asciiStops32(a + i, b + i);
    const __m256i second = asciiStops32(a + i + 32, b + i + 32);
    if (!_mm256_testz_si256(_mm256_or_si256(first, second), highBits)) {
      const uint32_t mask = stopMask(first);
      if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
      return i + 32 + static_cast<size_t>(__builtin_ctz(stopMask(second)));
    }
  }
  if (i + 32 <= n) {
    const uint32_t mask = stopMask(asciiStops32(a + i, b + i));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 32;
  }
  if (i < n) {
    // The last bytes as one block overlapping the previous one, whose bytes
    // all matched (n is at least 32).
    const uint32_t mask = stopMask(asciiStops32(a + n - 32, b + n - 32));
    if (mask != 0) return n - 32 + static_cast<size_t>(__builtin_ctz(mask));
  }
  return n;
}

#endif

// asciiMatchBaseline by the fastest variant the processor runs.
inline size_t asciiMatch(const Byte* a, const Byte* b, size_t n) {
#if defined(ZNB_SYS_ASCII_AVX2)
  if (n >= 32 && cpuHasAvx2()) return asciiMatchAvx2(a, b, n);
#endif
  return asciiMatchBaseline(a, b, n);
}

}  // namespace znb::detail

#endif  // ZNB_PLATFORM_SYS_ASCII_BLOCKS_H_
