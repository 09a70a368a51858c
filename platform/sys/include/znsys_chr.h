// Portable system layer, characters and encodings: UTF-8 characters, UTF-16
// conversion and the encodings of text files.
//
// Character functions work on UTF-8 text terminated by a zero byte.
//
// Invalid UTF-8. A byte sequence that is not well-formed UTF-8 (a stray
// continuation byte, a lead byte 0xC0, 0xC1 or 0xF5-0xFF, an overlong form, an
// encoded surrogate, a value above U+10FFFF, or a sequence cut short by a
// non-continuation byte or the terminator) is read as its maximal subpart: the
// lead byte plus those following bytes that could still begin a well-formed
// sequence, at least one byte. Each such subpart counts as ONE character
// whose code point is -1 (np_uchar_toint). This is the same unit that ICU and
// the Unicode standard replace with one U+FFFD, so counts agree with later
// conversion. No function ever reads past the terminator, and every function
// advances at least one byte per character, so none can loop on bad input.
//
// Case mapping, case-insensitive order and character properties follow the
// Unicode data of ICU; ASCII and well-formed UTF-8 take fast paths with the
// same results.
//
// Thread safety: every function may be called from any thread.

#ifndef ZNB_PLATFORM_ZNSYS_CHR_H_
#define ZNB_PLATFORM_ZNSYS_CHR_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "znsys_api.h"

// ---- Characters (znschr) --------------------------------------------------

// Number of characters before the terminator. Null counts 0.
ZNSYS_API size_t np_uchar_length(const char* text);
// Number of characters in the first `bytes` bytes of `text` (which holds at
// least that many bytes, or a terminator before them). A character that runs
// past `bytes` counts as one; no byte at or after `bytes` is read. A
// terminator within the range ends the text. Null counts 0.
ZNSYS_API size_t np_uchar_nlength(const char* text, size_t bytes);

// Pointer to the first byte of character `n` (0-based). When the text has
// exactly `n` characters, the terminator; when it has fewer, or `text` is
// null, null.
ZNSYS_API const char* np_uchar_seek(const char* text, size_t n);

// Number of characters from `text` to `position`, a byte position inside the
// text or its terminator. A position inside a character counts that character.
// A position before `text`, or a null argument, gives 0; the scan never goes
// past the terminator, whatever `position` says.
ZNSYS_API size_t np_uchar_tell(const char* text, const char* position);

// Code point of the character at `position`, or -1 for an invalid sequence;
// `*width` (when not null) receives its length in bytes (0 at the terminator,
// whose code point is 0; a null position reads as a terminator).
ZNSYS_API int32_t np_uchar_toint(const char* position, int* width);

// Properties of the character at `position`: 1 when it has it, 0 when not
// (invalid sequences and the terminator have none). `*width` as np_uchar_toint.
// White space is Unicode White_Space; digits are the decimal digits of any
// script (general category Nd); letters are Unicode Alphabetic.
ZNSYS_API int np_uchar_isspace(const char* position, int* width);
ZNSYS_API int np_uchar_isdigit(const char* position, int* width);
ZNSYS_API int np_uchar_isalpha(const char* position, int* width);
// 1 for U+0000..U+007F (the terminator excluded).
ZNSYS_API int np_uchar_isascii(const char* position, int* width);

// Case-insensitive comparison by Unicode full case folding, ordered by code
// point of the folded texts: negative, 0 or positive like strcmp. Invalid
// sequences compare as their bytes, above every valid character. Null sorts
// before every text.
ZNSYS_API int np_uchar_icomp(const char* a, const char* b);
// np_uchar_icomp for texts whose byte lengths (terminator excluded) the caller
// knows; the same result, without measuring the texts first. REQUIRES: each
// text holds no zero byte before its length and a terminator at it.
ZNSYS_API int np_uchar_nicomp(const char* a, size_t aBytes, const char* b, size_t bBytes);

// The ASCII fold behind the comparisons above, inline for callers that
// compare many short texts (map keys), where a call per comparison would
// cost more than the comparison itself.

// An ASCII byte with A-Z turned into a-z; every other byte unchanged.
inline int np_uchar_foldascii(unsigned char c) { return static_cast<unsigned>(c - 'A') < 26 ? c + 0x20 : c; }

inline constexpr uint64_t kNpWordOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kNpWordHigh = kNpWordOnes * 0x80;

// Eight bytes, all below 0x80, with A-Z turned into a-z. No byte can carry
// into the next, so A-Z are found by two additions.
inline uint64_t np_uchar_foldword(uint64_t w) {
  const uint64_t atLeastA = w + kNpWordOnes * (0x80 - 'A');
  const uint64_t aboveZ = w + kNpWordOnes * (0x80 - 'Z' - 1);
  return w | ((atLeastA & ~aboveZ & kNpWordHigh) >> 2);
}

inline uint64_t np_uchar_loadword(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Index of the first of the 8 byte pairs at a and b that is not a pair of
// ASCII bytes equal but for case; 8 when there is none.
inline size_t np_uchar_foldmatch8(const char* a, const char* b) {
  const uint64_t wa = np_uchar_loadword(a);
  const uint64_t wb = np_uchar_loadword(b);
  // Equal words are the common case along a shared prefix.
  if (wa == wb && (wa & kNpWordHigh) == 0) return 8;
  // Non-zero bytes where the folded bytes differ or either byte is not ASCII.
  const uint64_t stops = (np_uchar_foldword(wa & ~kNpWordHigh) ^ np_uchar_foldword(wb & ~kNpWordHigh)) |
                         ((wa | wb) & kNpWordHigh);
  if (stops == 0) return 8;
  const uint64_t marks = (((stops & ~kNpWordHigh) + ~kNpWordHigh) | stops) & kNpWordHigh;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return static_cast<size_t>(__builtin_ctzll(marks) >> 3);
#else
  return static_cast<size_t>(__builtin_clzll(marks) >> 3);
#endif
}

// Index of the first byte pair in [0, n) that is not a pair of ASCII bytes
// equal but for case; n when there is none. Reads no byte at or after n.
inline size_t np_uchar_foldmatch(const char* a, const char* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const size_t same = np_uchar_foldmatch8(a + i, b + i);
    if (same < 8) return i + same;
  }
  // The last bytes as one word overlapping the previous one, whose bytes all
  // matched.
  if (i < n && n >= 8) return n - 8 + np_uchar_foldmatch8(a + n - 8, b + n - 8);
  for (; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if ((ca | cb) >= 0x80 || np_uchar_foldascii(ca) != np_uchar_foldascii(cb)) return i;
  }
  return n;
}

// -1, 0 or 1 as two folded words order, the first byte in memory deciding.
inline int np_uchar_wordorder(uint64_t la, uint64_t lb) {
  if (la == lb) return 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  la = __builtin_bswap64(la);
  lb = __builtin_bswap64(lb);
#endif
  return la < lb ? -1 : 1;
}

// np_uchar_nicomp with the same sign (not always the same magnitude): ASCII
// is compared here a word at a time, and the layer is called only from the
// first byte that is not ASCII on.
inline int np_uchar_nicomp_inline(const char* a, size_t aBytes, const char* b, size_t bBytes) {
  if (a == nullptr || b == nullptr) return np_uchar_nicomp(a, aBytes, b, bBytes);
  const size_t n = aBytes < bBytes ? aBytes : bBytes;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t wa = np_uchar_loadword(a + i);
    const uint64_t wb = np_uchar_loadword(b + i);
    if (((wa | wb) & kNpWordHigh) != 0) break;
    if (wa != wb) {
      const int order = np_uchar_wordorder(np_uchar_foldword(wa), np_uchar_foldword(wb));
      if (order != 0) return order;
    }
  }
  // After a whole pass (not a break at a byte that is not ASCII), the last
  // bytes as one word that ends at n, overlapping bytes already found equal.
  if (i < n && i + 8 > n && n >= 8) {
    const uint64_t wa = np_uchar_loadword(a + n - 8);
    const uint64_t wb = np_uchar_loadword(b + n - 8);
    if (((wa | wb) & kNpWordHigh) == 0) {
      const int order = np_uchar_wordorder(np_uchar_foldword(wa), np_uchar_foldword(wb));
      if (order != 0) return order;
      i = n;
    }
  }
  for (; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if ((ca | cb) >= 0x80) return np_uchar_nicomp(a + i, aBytes - i, b + i, bBytes - i);
    if (ca != cb) {
      const int diff = np_uchar_foldascii(ca) - np_uchar_foldascii(cb);
      if (diff != 0) return diff;
    }
  }
  return (aBytes > n) - (bBytes > n);
}

// Copies the first `n` characters of `source` (fewer when it ends first) to
// `dest` with a terminator, cutting before a character that would not fit in
// `destSize` bytes with the terminator. Returns the bytes copied, terminator
// excluded. `dest` may equal or overlap `source`; `destSize` 0 (or a null
// `dest`) writes nothing; a null `source` copies as an empty text.
ZNSYS_API size_t np_uchar_bufncopy(char* dest, const char* source, size_t destSize, size_t n);

// Unicode full case mapping (so "ß" upper-cases to "SS"). With `dest` null
// (and `destSize` -1) only measures. Returns the byte length of the mapped
// text, terminator excluded; writes it with a terminator when `dest` is given
// and the text fits in `destSize` bytes, otherwise writes nothing and returns
// -1. Invalid sequences are copied unchanged. A null source maps as an empty
// text. `dest` may equal or overlap `source`.
ZNSYS_API int np_uchar_upper(const char* source, char* dest, int destSize);
ZNSYS_API int np_uchar_lower(const char* source, char* dest, int destSize);

// Writes the UTF-8 form of `codePoint` (no terminator) into `dest`, which has
// room for 4 bytes. Returns the bytes written; 0 for a value that is not a
// Unicode scalar value (a surrogate, negative or above U+10FFFF).
ZNSYS_API int np_uchar_intcopy(char* dest, int32_t codePoint);

// ---- UTF-16 conversion (znschr) -----------------------------------------------
//
// UTF-16 here is a sequence of 16-bit units in the platform's byte order;
// characters above U+FFFF take a surrogate pair. Both converters work on
// explicit lengths: a zero byte or unit is a character like any other (pass
// the terminator in the length to convert it too), and no byte or unit at or
// after the source length is read. Conversion never fails: each invalid UTF-8
// sequence (its maximal subpart, as defined at the top of this header)
// becomes one U+FFFD, and so does each surrogate unit that is not half of a
// high-low pair.
//
// Each returns the units (bytes) the whole source converts to, and writes the
// longest prefix of whole characters that fits in the destination: a
// character that does not fit whole (a surrogate pair with one unit left, a
// three-byte sequence with two bytes left) is not written, and nothing after
// it is. `*written` (when not null) receives the units (bytes) written, which
// is less than the result exactly when the destination was too small. Nothing
// is written at or after `dest + destUnits` (`destBytes`); the units (bytes)
// between the written ones and that bound may be overwritten too, since text
// moves in whole blocks. A null `dest` only measures, whatever its size says;
// a null source converts as an empty one.
//
//   size_t units = np_utf8_to_utf16(text, bytes, nullptr, 0, nullptr);
//   std::vector<uint16_t> out(units);
//   np_utf8_to_utf16(text, bytes, out.data(), out.size(), nullptr);
ZNSYS_API size_t np_utf8_to_utf16(const char* src, size_t srcBytes, uint16_t* dest, size_t destUnits,
                                  size_t* written);
ZNSYS_API size_t np_utf16_to_utf8(const uint16_t* src, size_t srcUnits, char* dest, size_t destBytes,
                                  size_t* written);

// Number of units before the first zero unit among the first `maxUnits` units
// of `text` (`maxUnits` when there is none); reads no unit at or after
// `text + maxUnits`. Null counts 0.
ZNSYS_API size_t np_utf16_length(const uint16_t* text, size_t maxUnits);

// ---- Encodings (znschr) -------------------------------------------------------------
//
// Encodings are named by small integers (encoding.cc holds the table):
//
//   0 UTF-8          45 UTF-16BE      46 UTF-16LE      47 UTF-32BE   48 UTF-32LE
//   7 UCS-2BE         8 UCS-2LE       (7 and 8 are read and written exactly as
//                                      45 and 46, surrogate pairs included)
//   1 US-ASCII       24 ISO-8859-1    (24 also stands for a character set
//                                      without an identifier: every byte reads)
//  25 ISO-8859-15    26 windows-1252  27 Shift_JIS     28 GB18030
//  37 IBM037         38 IBM1047       (EBCDIC, property NP_ENC_NEL)
//
// The Unicode encodings are converted here; the code pages come from ICU
// (single-byte ones, and reading Shift_JIS one character at a time, through
// tables taken from ICU once).

// The identifiers by name.
enum : int {
  NP_ENCID_UTF8 = 0,
  NP_ENCID_US_ASCII = 1,
  NP_ENCID_UCS2BE = 7,
  NP_ENCID_UCS2LE = 8,
  NP_ENCID_ISO_8859_1 = 24,
  NP_ENCID_ISO_8859_15 = 25,
  NP_ENCID_WINDOWS_1252 = 26,
  NP_ENCID_SHIFT_JIS = 27,
  NP_ENCID_GB18030 = 28,
  NP_ENCID_IBM037 = 37,
  NP_ENCID_IBM1047 = 38,
  NP_ENCID_UTF16BE = 45,
  NP_ENCID_UTF16LE = 46,
  NP_ENCID_UTF32BE = 47,
  NP_ENCID_UTF32LE = 48,
};

// Property bits of np_uchar_encprop.
enum : int {
  NP_ENC_NEL = 0x10,  // lines end with NEL (U+0085) by default (EBCDIC)
};
// Status results of np_uchar_chscan.
enum : int {
  NP_CHSCAN_INVALID = -1,     // not a character; *length bytes are to be skipped (>= 1)
  NP_CHSCAN_INCOMPLETE = -2,  // the bytes end inside a character; *length = bytes available
};

// The identifier of the encoding called `name` (its table name or an alias ICU
// knows, compared without regard to case and punctuation); -1 when unknown.
ZNSYS_API int np_uchar_getenc(const char* name);
// The table name of `encoding`; null when the identifier is unknown.
ZNSYS_API const char* np_uchar_encname(int encoding);
// The property bits of `encoding`; -1 when unknown.
ZNSYS_API int np_uchar_encprop(int encoding);
// The most bytes one character takes in `encoding`; -1 when unknown.
ZNSYS_API int np_uchar_chsize_max(int encoding);
// The most UTF-8 bytes one character of `encoding` turns into (an undecodable
// sequence counted as U+FFFD); -1 when unknown.
ZNSYS_API int np_uchar_xcsize_max(int encoding);
// Reads one character of `encoding` from the `available` bytes at `bytes`
// (never more). Returns its code point (0 for a NUL character) with its byte
// count in `*length`, or NP_CHSCAN_INVALID / NP_CHSCAN_INCOMPLETE as above.
// An invalid result always consumes at least one byte, so a caller cannot
// loop. An unknown encoding or `available` 0 gives NP_CHSCAN_INVALID with
// *length = available.
ZNSYS_API int32_t np_uchar_chscan(int encoding, const char* bytes, size_t available, int* length);
// Converts `bytes` bytes of `encoding` into UTF-8 (encoding → UTF-8). Each
// invalid or incomplete sequence becomes U+FFFD; NUL characters are kept.
// Returns the UTF-8 bytes the whole input converts to and writes as many
// whole characters as fit into `out` (`outSize` bytes; null measures);
// `*consumed` (when given) receives the input bytes behind what was written
// (0 when measuring). Bytes of `out` after those written may be overwritten;
// none at or after `out + outSize`. No byte at or after `bytes + length` is
// read. The result and the bytes agree with reading the input one character
// at a time with np_uchar_chscan. -1 for an unknown encoding.
ZNSYS_API int64_t np_uchar_encode(int encoding, const char* bytes, size_t length, char* out,
                                  size_t outSize, size_t* consumed);
// Converts UTF-8 text into `encoding` (UTF-8 → encoding), the reverse of
// np_uchar_encode, with the same result and buffer rules. Each invalid UTF-8
// sequence (its maximal subpart) is read as U+FFFD; a character the encoding
// cannot represent (U+FFFD included) is written as the encoding's "?". The
// Unicode encodings and GB18030 represent every character. Converting a
// single character into a 16-byte buffer is cheap in every encoding.
ZNSYS_API int64_t np_uchar_decode(int encoding, const char* text, size_t length, char* out,
                                  size_t outSize, size_t* consumed);

#endif  // ZNB_PLATFORM_ZNSYS_CHR_H_
