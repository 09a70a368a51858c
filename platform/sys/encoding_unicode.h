// The hand-written codecs behind the Unicode encodings of the character
// layer (UTF-8, the UTF-16 and UTF-32 byte orders): the single-character
// steps of znsys_utf.h put together with the bulk steps the converters of
// encoding.cc run between characters. Private to platform/sys.
//
// Every function here reads only the bytes it is given: `avail` or the
// range [s, end).

#ifndef ZNB_PLATFORM_SYS_ENCODING_UNICODE_H_
#define ZNB_PLATFORM_SYS_ENCODING_UNICODE_H_

#include "ascii_blocks.h"
#include "znsys.h"
#include "znsys_utf.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace znb::detail::enc {

using Byte = unsigned char;

using utf::decodeUtf8;
using utf::isContinuation;
using utf::kReplacement;
using utf::putUtf16;
using utf::scanUtf8;
using utf::store16;
using utf::utf8Cut;

inline size_t utf8Width(int32_t c) { return utf::utf8Width(static_cast<uint32_t>(c)); }
inline size_t putUtf8(int32_t c, Byte* d) { return utf::putUtf8(static_cast<uint32_t>(c), d); }

// ---- UTF-8 --------------------------------------------------------------------

// Bytes of the longest stretch of whole, well-formed characters at the start
// of the n bytes at p.
inline size_t validUtf8Prefix(const Byte* p, size_t n) {
  size_t i = 0;
  for (;;) {
    while (n - i >= 16) {
      const size_t ascii = asciiPrefix16(p + i);
      i += ascii;
      if (ascii < 16) break;
    }
    if (n - i >= 16) {
      const Utf8Run run = wellFormedRun(p + i, n - i);
      if (run.bytes != 0) {
        i += run.bytes;
        continue;
      }
    }
    if (i == n) return n;
    size_t width;
    if (scanUtf8(p + i, n - i, &width) < 0) return i;
    i += width;
  }
}

// Copies the well-formed stretch at s into out (`room` bytes) as far as whole
// characters fit, or with a null out only measures it; advances s. Both
// directions of UTF-8 use it: the text is taken as it stands, and the
// invalid sequence that stops it is left to the caller.
inline size_t copyValidUtf8(const Byte*& s, const Byte* end, Byte* out, size_t room) {
  size_t n = static_cast<size_t>(end - s);
  if (out != nullptr) n = std::min(n, room);
  const size_t valid = validUtf8Prefix(s, n);
  if (out != nullptr) std::memcpy(out, s, valid);
  s += valid;
  return valid;
}

// ---- UTF-16 and UTF-32 ----------------------------------------------------------

inline uint32_t load16(const Byte* p, bool big) {
  return big ? uint32_t{p[0]} << 8 | p[1] : uint32_t{p[1]} << 8 | p[0];
}

inline uint32_t load32(const Byte* p, bool big) {
  return big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
             : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

inline constexpr bool kHostBig = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// One UTF-16 character: a unit outside the surrogates, or a high-low pair.
// A low surrogate, or a high one not followed by a low one, is invalid (its
// two bytes); an odd last byte, or a high surrogate with nothing after it,
// is incomplete.
inline int32_t scanUtf16(const Byte* p, size_t avail, bool big, size_t* length) {
  if (avail < 2) {
    *length = avail;
    return NP_CHSCAN_INCOMPLETE;
  }
  const uint32_t u = load16(p, big);
  *length = 2;
  if ((u & 0xF800) != 0xD800) return static_cast<int32_t>(u);
  if (u >= 0xDC00) return NP_CHSCAN_INVALID;
  if (avail < 4) {
    *length = avail;
    return NP_CHSCAN_INCOMPLETE;
  }
  const uint32_t low = load16(p + 2, big);
  if ((low & 0xFC00) != 0xDC00) return NP_CHSCAN_INVALID;
  *length = 4;
  return static_cast<int32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
}

// One UTF-32 character: four bytes holding a scalar value.
inline int32_t scanUtf32(const Byte* p, size_t avail, bool big, size_t* length) {
  if (avail < 4) {
    *length = avail;
    return NP_CHSCAN_INCOMPLETE;
  }
  *length = 4;
  const uint32_t c = load32(p, big);
  if (c > 0x10FFFF || (c & 0xFFFFF800) == 0xD800) return NP_CHSCAN_INVALID;
  return static_cast<int32_t>(c);
}

inline size_t putUtf32(int32_t c, Byte* d, bool big) {
  const uint32_t u = static_cast<uint32_t>(c);
  for (int i = 0; i < 4; ++i) d[big ? 3 - i : i] = static_cast<Byte>(u >> (8 * i));
  return 4;
}

// Units moved through the aligned scratch buffer per step of the UTF-16
// converters, and the least worth a step.
inline constexpr size_t kUtf16Chunk = 2048;
inline constexpr size_t kUtf16MinChunk = 16;

// UTF-16 to UTF-8 in steps of whole units that surely fit into out: each
// unit gives at most 3 bytes. A high surrogate at the end of a step waits
// for the next, and the characters of the last few bytes, where a step no
// longer pays, are left to the caller (as are all when out is too small).
// With a null out only measures.
inline size_t fastUtf16ToUtf8(const Byte*& s, const Byte* end, Byte* out, size_t room, bool big) {
  alignas(16) uint16_t units[kUtf16Chunk];
  size_t done = 0;
  for (;;) {
    size_t n = std::min(static_cast<size_t>(end - s) / 2, kUtf16Chunk);
    if (out != nullptr) n = std::min(n, (room - done) / 3);
    if (n < kUtf16MinChunk) return done;
    std::memcpy(units, s, 2 * n);
    if (big != kHostBig) {
      for (size_t i = 0; i < n; ++i) units[i] = __builtin_bswap16(units[i]);
    }
    if ((units[n - 1] & 0xFC00) == 0xD800) --n;
    if (out == nullptr) {
      done += np_utf16_to_utf8(units, n, nullptr, 0, nullptr);
    } else {
      done += np_utf16_to_utf8(units, n, reinterpret_cast<char*>(out + done), room - done, nullptr);
    }
    s += 2 * n;
  }
}

// UTF-8 to UTF-16 in steps cut between characters; each byte gives at most
// one unit (two bytes). With a null out measures the whole rest at once.
inline size_t fastUtf8ToUtf16(const Byte*& s, const Byte* end, Byte* out, size_t room, bool big) {
  if (out == nullptr) {
    const size_t units = np_utf8_to_utf16(reinterpret_cast<const char*>(s), static_cast<size_t>(end - s), nullptr, 0,
                                          nullptr);
    s = end;
    return 2 * units;
  }
  alignas(16) uint16_t units[kUtf16Chunk];
  size_t done = 0;
  for (;;) {
    const size_t left = static_cast<size_t>(end - s);
    size_t n = std::min({left, kUtf16Chunk, (room - done) / 2});
    if (n < kUtf16MinChunk) return done;
    if (n < left) n = utf8Cut(s, n);
    const size_t count = np_utf8_to_utf16(reinterpret_cast<const char*>(s), n, units, kUtf16Chunk, nullptr);
    if (big != kHostBig) {
      for (size_t i = 0; i < count; ++i) units[i] = __builtin_bswap16(units[i]);
    }
    std::memcpy(out + done, units, 2 * count);
    done += 2 * count;
    s += n;
  }
}

}  // namespace znb::detail::enc

#endif  // ZNB_PLATFORM_SYS_ENCODING_UNICODE_H_
