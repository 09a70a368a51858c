// Portable system layer, the Unicode codec steps: reading and writing single
// UTF-8 and UTF-16 characters, finding where whole characters end, and the
// bulk runs a line reader takes between line ends. The character layer's own
// converters (znsys_chr.h) are built from these, and callers that convert
// text themselves (the text-file layer) use them too, so every part of the
// system reads exactly the same sequences as well-formed and replaces each
// invalid one (its maximal subpart, as znsys_chr.h defines it) by one U+FFFD.
//
// The single-character steps are inline: callers run them once per
// character, where a call would cost more than the step itself.
//
//   size_t width;
//   const int32_t c = znb::utf::decodeUtf8(p, n, &width);  // U+FFFD if invalid
//   unsigned char out[4];
//   znb::utf::putUtf8(static_cast<uint32_t>(c), out);
//
// Thread safety: every function may be called from any thread.

#ifndef ZNB_PLATFORM_ZNSYS_UTF_H_
#define ZNB_PLATFORM_ZNSYS_UTF_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "znsys_api.h"
#include "znsys_chr.h"

namespace znb::utf {

using Byte = unsigned char;

inline constexpr int32_t kReplacement = 0xFFFD;

// ---- UTF-8 ------------------------------------------------------------------

// What a lead byte allows: the sequence length (0 for a byte that cannot start
// a character) and the range of the second byte, which is where overlong
// forms, encoded surrogates and values above U+10FFFF are ruled out. Later
// bytes are plain continuation bytes 80..BF. Four bytes wide, so one load
// fetches it.
struct alignas(4) Utf8Lead {
  unsigned char length;
  unsigned char low;
  unsigned char high;
};

constexpr std::array<Utf8Lead, 256> makeUtf8LeadTable() {
  std::array<Utf8Lead, 256> table{};
  for (int b = 0; b < 256; ++b) {
    Utf8Lead lead{0, 0x80, 0xBF};
    if (b < 0x80) {
      lead.length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      lead.length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      lead.length = 3;
      if (b == 0xE0) lead.low = 0xA0;   // shorter forms are overlong
      if (b == 0xED) lead.high = 0x9F;  // ED A0..BF encodes surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      lead.length = 4;
      if (b == 0xF0) lead.low = 0x90;   // overlong
      if (b == 0xF4) lead.high = 0x8F;  // above U+10FFFF
    }
    table[static_cast<size_t>(b)] = lead;
  }
  return table;
}

inline constexpr std::array<Utf8Lead, 256> kUtf8Lead = makeUtf8LeadTable();

inline bool isContinuation(Byte b) { return (b & 0xC0) == 0x80; }

// Bytes of the UTF-8 form of scalar value c.
inline size_t utf8Width(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Writes the UTF-8 form of scalar value c at d (room for 4 bytes); returns
// the bytes written. c must be a scalar value: callers map anything else to
// kReplacement first.
__attribute__((always_inline)) inline size_t putUtf8(uint32_t c, Byte* d) {
  if (c < 0x80) {
    d[0] = static_cast<Byte>(c);
    return 1;
  }
  if (c < 0x800) {
    d[0] = static_cast<Byte>(0xC0 | c >> 6);
    d[1] = static_cast<Byte>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    d[0] = static_cast<Byte>(0xE0 | c >> 12);
    d[1] = static_cast<Byte>(0x80 | (c >> 6 & 0x3F));
    d[2] = static_cast<Byte>(0x80 | (c & 0x3F));
    return 3;
  }
  d[0] = static_cast<Byte>(0xF0 | c >> 18);
  d[1] = static_cast<Byte>(0x80 | (c >> 12 & 0x3F));
  d[2] = static_cast<Byte>(0x80 | (c >> 6 & 0x3F));
  d[3] = static_cast<Byte>(0x80 | (c & 0x3F));
  return 4;
}

inline size_t putUtf8(uint32_t c, char* d) { return putUtf8(c, reinterpret_cast<Byte*>(d)); }

// True for a Unicode scalar value: 0..U+10FFFF outside the surrogates.
inline bool isScalar(int32_t c) { return c >= 0 && c <= 0x10FFFF && (c & 0xFFFFF800) != 0xD800; }

// One UTF-8 character of the `avail` (>= 1) bytes at p, as np_uchar_chscan
// reports it: the code point with its length in *length, NP_CHSCAN_INVALID
// with the maximal subpart's length, or NP_CHSCAN_INCOMPLETE (*length =
// avail) when every byte up to `avail` could still begin a well-formed
// sequence. No byte at or after p + avail is read.
inline int32_t scanUtf8(const Byte* p, size_t avail, size_t* length) {
  const Byte b0 = p[0];
  if (b0 < 0x80) {
    *length = 1;
    return b0;
  }
  const Utf8Lead lead = kUtf8Lead[b0];
  size_t i = 1;
  if (lead.length >= 2) {
    for (; i < lead.length; ++i) {
      if (i == avail) {
        *length = avail;
        return NP_CHSCAN_INCOMPLETE;
      }
      const Byte b = p[i];
      const bool fits = i == 1 ? b >= lead.low && b <= lead.high : isContinuation(b);
      if (!fits) break;
    }
  }
  *length = i;
  if (i < lead.length || lead.length < 2) return NP_CHSCAN_INVALID;
  int32_t c = b0 & (0x7F >> lead.length);
  for (size_t k = 1; k < i; ++k) c = c << 6 | (p[k] & 0x3F);
  return c;
}

// The character at p for conversion: an invalid sequence, or one cut off by
// `avail`, is one U+FFFD over its maximal subpart.
inline int32_t decodeUtf8(const Byte* p, size_t avail, size_t* length) {
  const int32_t c = scanUtf8(p, avail, length);
  return c < 0 ? kReplacement : c;
}

// A cut at or before k in the bytes at p (p[k] readable) that splits neither
// a character nor a maximal subpart: before the last byte among p[k-3..k]
// that is not a continuation byte, or at k when all four are (no sequence
// is longer than a lead and three of them). Near the start, 0 when every
// byte from p[1] to p[k] is a continuation byte.
inline size_t utf8Cut(const Byte* p, size_t k) {
  for (size_t j = k; j + 4 > k; --j) {
    if (!isContinuation(p[j])) return j;
    if (j == 0) return 0;
  }
  return k;
}

// ---- UTF-16 -------------------------------------------------------------------

inline void store16(Byte* p, uint32_t u, bool bigEndian) {
  p[bigEndian ? 0 : 1] = static_cast<Byte>(u >> 8);
  p[bigEndian ? 1 : 0] = static_cast<Byte>(u);
}

// Writes scalar value c as UTF-16 in the given byte order (room for 4 bytes);
// returns the bytes written, 2 or 4.
inline size_t putUtf16(int32_t c, Byte* d, bool bigEndian) {
  if (c < 0x10000) {
    store16(d, static_cast<uint32_t>(c), bigEndian);
    return 2;
  }
  store16(d, static_cast<uint32_t>(0xD7C0 + (c >> 10)), bigEndian);
  store16(d + 2, static_cast<uint32_t>(0xDC00 | (c & 0x3FF)), bigEndian);
  return 4;
}

}  // namespace znb::utf

// ---- Bulk runs (znschr) --------------------------------------------------------

// Bytes of the longest stretch of whole, well-formed UTF-8 characters at the
// start of the `bytes` bytes at `text` (zero bytes included); no byte at or
// after `text + bytes` is read.
ZNSYS_API size_t np_utf8_valid_prefix(const char* text, size_t bytes);

// Plain UTF-16 text for a line reader: converts the units of the `bytes`
// bytes at `src` (byte order by `bigEndian`) into UTF-8 at `dest`, which has
// room for 3 bytes per unit, up to the first unit that needs a character of
// its own: NUL, a line end (LF, FF, NEL, U+2028, U+2029) or any surrogate.
// An odd last byte is not read. Returns the source bytes taken (even);
// `*written` receives the bytes written.
ZNSYS_API size_t np_utf16_plain_run(const char* src, size_t bytes, bool bigEndian, char* dest, size_t* written);

namespace znb::utf {

// np_utf8_valid_prefix with the ASCII that opens most texts (a short line
// in full) checked inline, a word at a time; the layer is called from the
// first word that holds anything else.
inline size_t validUtf8Prefix(const char* text, size_t bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    if ((np_uchar_loadword(text + i) & kNpWordHigh) != 0) return i + np_utf8_valid_prefix(text + i, bytes - i);
  }
  for (; i < bytes; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return i + np_utf8_valid_prefix(text + i, bytes - i);
  }
  return bytes;
}

}  // namespace znb::utf

#endif  // ZNB_PLATFORM_ZNSYS_UTF_H_
