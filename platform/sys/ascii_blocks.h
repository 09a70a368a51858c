// Block fast paths of the character layer: ASCII scans of 16, 32 and 64 bytes
// at a time, and a 16-byte scan over well-formed UTF-8. Private to
// platform/sys; the tests include it to check every variant the processor can
// run against a byte-by-byte reference.
//
// Every function here reads exactly the bytes it is given (n bytes, or the
// block size); the caller has made sure they lie before the terminator.

#ifndef ZNB_PLATFORM_SYS_ASCII_BLOCKS_H_
#define ZNB_PLATFORM_SYS_ASCII_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "znsys_chr.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace znb::detail {

using Byte = unsigned char;

// Case of the ASCII letters; every other byte is returned unchanged.
inline Byte asciiLower(Byte c) { return static_cast<Byte>(np_uchar_foldascii(c)); }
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
  return np_uchar_foldmatch(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), 16);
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
  // Short texts a word at a time.
  return i + np_uchar_foldmatch(reinterpret_cast<const char*>(a + i), reinterpret_cast<const char*>(b + i), n - i);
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

// A stretch of well-formed UTF-8 made of whole characters: its bytes and its
// characters.
struct Utf8Run {
  size_t bytes;
  size_t characters;
};

#if defined(__SSE2__)
// 0xFF at each byte of the 16 bytes `v` that cannot stand where it is in
// well-formed UTF-8, given the bytes 1, 2 and 3 places back from each of them
// (`back1`..`back3`; zeros before the start of a text); 0 elsewhere. A byte is
// wrong when it is a continuation byte where none is due or the reverse, a
// byte that no well-formed text holds (C0, C1, F5..FF), or the second byte of
// a sequence outside its lead's range (E0 80..9F overlong, ED A0..BF
// surrogate, F0 80..8F overlong, F4 90..BF above U+10FFFF). Continuation bytes
// that the last bytes of `v` call for lie in the next block and are checked
// with it.
inline __m128i utf8Errors16(__m128i v, __m128i back1, __m128i back2, __m128i back3) {
  const auto splat = [](int b) { return _mm_set1_epi8(static_cast<char>(b)); };
  const __m128i zero = _mm_setzero_si128();
  // A continuation byte is due after a lead (C0 and up), two places after a
  // lead of three or four bytes (E0 and up) and three after one of four (F0
  // and up). Saturating subtraction leaves a non-zero byte exactly where a
  // byte lies above the bound, an unsigned comparison SSE2 lacks.
  const __m128i due = _mm_or_si128(_mm_subs_epu8(back1, splat(0xBF)),
                                   _mm_or_si128(_mm_subs_epu8(back2, splat(0xDF)), _mm_subs_epu8(back3, splat(0xEF))));
  // 80..BF are the signed bytes below -64.
  const __m128i continuation = _mm_cmplt_epi8(v, splat(0xC0));
  __m128i errors = _mm_cmpeq_epi8(_mm_cmpeq_epi8(due, zero), continuation);
  errors = _mm_or_si128(errors, _mm_cmpeq_epi8(_mm_and_si128(v, splat(0xFE)), splat(0xC0)));
  errors = _mm_or_si128(errors, _mm_cmpeq_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(v, splat(0xF4)), zero), zero));
  // Second bytes, compared as signed bytes: where the lead calls for a
  // continuation byte this is exact, and any other byte there is wrong anyway.
  const auto after = [&](int lead, __m128i wrong) { return _mm_and_si128(_mm_cmpeq_epi8(back1, splat(lead)), wrong); };
  errors = _mm_or_si128(errors, after(0xE0, _mm_cmplt_epi8(v, splat(0xA0))));
  errors = _mm_or_si128(errors, after(0xED, _mm_cmpgt_epi8(v, splat(0x9F))));
  errors = _mm_or_si128(errors, after(0xF0, _mm_cmplt_epi8(v, splat(0x90))));
  errors = _mm_or_si128(errors, after(0xF4, _mm_cmpgt_epi8(v, splat(0x8F))));
  return errors;
}
#endif

// Scans the n bytes at p, the first of which starts a character, in whole
// 16-byte blocks while they are well-formed UTF-8. In well-formed text every
// byte that is not a continuation byte starts one character, so counting
// them is counting characters. Stops before a block that may be ill-formed,
// where the caller's decoder reads the exact count of each invalid sequence,
// and before a second block of ASCII alone in a row, since the ASCII scans
// take such runs faster. A character that continues past the last block
// taken is left out. Returns no bytes when the first block stops the scan (or
// n < 16, or the processor has no 16-byte vectors).
inline Utf8Run wellFormedRun(const Byte* p, size_t n) {
  size_t i = 0;
  size_t characters = 0;
#if defined(__SSE2__)
  const auto load = [p](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  __m128i counts = _mm_setzero_si128();  // two 64-bit sums
  bool lastAscii = false;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = load(i);
    const bool ascii = _mm_movemask_epi8(v) == 0;
    if (ascii && lastAscii) break;
    lastAscii = ascii;
    // The bytes before p are not ours to read, and the scan starts a
    // character there: zeros in their place call for no continuation byte.
    const __m128i errors = i == 0 ? utf8Errors16(v, _mm_slli_si128(v, 1), _mm_slli_si128(v, 2), _mm_slli_si128(v, 3))
                                  : utf8Errors16(v, load(i - 1), load(i - 2), load(i - 3));
    if (_mm_movemask_epi8(errors) != 0) break;
    const __m128i starts =
        _mm_andnot_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0))), _mm_set1_epi8(1));
    counts = _mm_add_epi64(counts, _mm_sad_epu8(starts, _mm_setzero_si128()));
  }
  uint64_t sums[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), counts);
  characters = static_cast<size_t>(sums[0] + sums[1]);
  // The last character may reach into the block not taken. It starts at the
  // last byte that is not a continuation byte; there is one among the last
  // three unless a four-byte character ends exactly at i.
  for (size_t back = 1; back <= 3 && back <= i; ++back) {
    const Byte b = p[i - back];
    if ((b & 0xC0) == 0x80) continue;
    const size_t width = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (width > back) {
      i -= back;
      --characters;
    }
    break;
  }
#else
  static_cast<void>(p);
  static_cast<void>(n);
#endif
  return {i, characters};
}

// asciiMatchBaseline by the fastest variant the processor runs.
inline size_t asciiMatch(const Byte* a, const Byte* b, size_t n) {
#if defined(ZNB_SYS_ASCII_AVX2)
  if (n >= 32 && cpuHasAvx2()) return asciiMatchAvx2(a, b, n);
#endif
  return asciiMatchBaseline(a, b, n);
}

}  // namespace znb::detail

#endif  // ZNB_PLATFORM_SYS_ASCII_BLOCKS_H_
