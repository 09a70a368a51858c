#include "znsys.h"
#include "znsys_utf.h"

#include "ascii_blocks.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// Every scan below honours one rule: a byte is read only when the byte before
// it is known not to be the terminator. Runs of whole blocks are read only
// inside a range that strnlen has already found free of the terminator; a
// multi-byte sequence is read byte by byte and stops at the first byte that
// is not a continuation byte, which the terminator never is.

namespace {

using znb::detail::allAscii64;
using znb::detail::asciiLower;
using znb::detail::asciiMatch;
using znb::detail::asciiPrefix16;
using znb::detail::asciiUpper;
using znb::detail::Byte;
using znb::detail::Utf8Run;
using znb::detail::wellFormedRun;

inline const Byte* bytes(const char* text) { return reinterpret_cast<const Byte*>(text); }

// ---- Decoding ---------------------------------------------------------------

using Lead = znb::utf::Utf8Lead;
constexpr const auto& kLead = znb::utf::kUtf8Lead;

using znb::utf::isContinuation;

struct Decoded {
  int32_t codePoint;  // -1 for an invalid sequence
  int width;          // bytes, at least 1
};

// Decodes the character at p, which is not the terminator. `room` is how many
// bytes may be read at most (a character cut by it is an invalid sequence);
// callers without a byte limit pass 4.
inline Decoded decode(const Byte* p, size_t room) {
  const Byte b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const Lead lead = kLead[b0];
  if (lead.length == 0 || room < 2) return {-1, 1};
  const Byte b1 = p[1];
  if (b1 < lead.low || b1 > lead.high) return {-1, 1};
  if (lead.length == 2) return {((b0 & 0x1F) << 6) | (b1 & 0x3F), 2};
  if (room < 3) return {-1, 2};
  const Byte b2 = p[2];
  if (!isContinuation(b2)) return {-1, 2};
  if (lead.length == 3) return {((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F), 3};
  if (room < 4) return {-1, 3};
  const Byte b3 = p[3];
  if (!isContinuation(b3)) return {-1, 3};
  return {((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F), 4};
}

// Length of the range that the next block scan may read without meeting the
// terminator: at most `want` bytes, found by strnlen, which reads no further
// than the terminator. Measuring costs a call and a second pass over the
// bytes: the first range is short enough that a scan that stops early (a
// seek near the start, a comparison that differs at once) measures little of
// a long text, and long enough that texts of common sizes take one call;
// later ranges are longer still. (Measuring is the price of never reading
// past the terminator: blocks that straddle it would be faster but would
// read bytes beyond it.)
constexpr size_t kFirstRange = 1024;
constexpr size_t kRangeGrowth = 4;
constexpr size_t kLastRange = 4096;

// Bytes scanned character by character after a non-ASCII character before
// whole ASCII blocks are tried again.
constexpr ptrdiff_t kStretch = 32;

inline size_t readableRange(const Byte* p, size_t want) {
  return strnlen(reinterpret_cast<const char*>(p), want);
}

// ---- The character scanner ---------------------------------------------------

enum class Limit {
  kEndWithin,    // take a character only when it ends within the byte limit
  kStartBefore,  // take a character when it starts before the byte limit
};

struct Scan {
  const Byte* stop;  // first byte not taken: a character start or the terminator
  size_t characters;
};

// Walks over at most `maxCharacters` characters from `text`, stopping at the
// terminator and at `byteLimit` bytes as `kLimit` says. With kStartBefore a
// character cut by the limit is read only up to the limit.
template <Limit kLimit>
Scan scanCharacters(const Byte* text, size_t maxCharacters, size_t byteLimit) {
  const Byte* p = text;
  size_t count = 0;
  size_t range = kFirstRange;
  while (count < maxCharacters) {
    const size_t used = static_cast<size_t>(p - text);
    if (used >= byteLimit) break;
    const size_t want = std::min(range, byteLimit - used);
    const size_t readable = readableRange(p, want);
    const Byte* const end = p + readable;
    bool cut = false;
    while (p < end && count < maxCharacters && !cut) {
      // Whole blocks of ASCII.
      if (end - p >= 16 && maxCharacters - count >= 16) {
        if (end - p >= 64 && maxCharacters - count >= 64 && allAscii64(p)) {
          p += 64;
          count += 64;
          continue;
        }
        const size_t ascii = asciiPrefix16(p);
        p += ascii;
        count += ascii;
        if (ascii == 16) continue;
        // Then whole blocks of well-formed text. Every character takes at
        // least one byte, so a run within the characters still wanted takes
        // no more of them. Its characters end before `end`, so none is cut.
        const size_t room = std::min(static_cast<size_t>(end - p), maxCharacters - count);
        const Utf8Run run = wellFormedRun(p, room);
        p += run.bytes;
        count += run.characters;
        if (run.bytes != 0) continue;
      }
      // Then character by character for a stretch, where the text may be
      // ill-formed or is too short for a block: where one such character is,
      // more tend to follow, and probing for blocks after each of them would
      // cost more than it saves.
      const Byte* const stretchEnd = end - p > kStretch ? p + kStretch : end;
      while (p < stretchEnd && count < maxCharacters) {
        if (*p < 0x80) {
          ++p;
          ++count;
          continue;
        }
        const size_t room = byteLimit - static_cast<size_t>(p - text);
        if constexpr (kLimit == Limit::kStartBefore) {
          p += decode(p, room).width;
        } else {
          const int width = decode(p, 4).width;
          if (static_cast<size_t>(width) > room) {
            cut = true;
            break;
          }
          p += width;
        }
        ++count;
      }
    }
    // A range shorter than asked for ends at the terminator. Otherwise go on
    // with the next range (the loop condition stops at the byte limit and
    // when enough characters are taken).
    if (cut || readable < want) break;
    range = std::min(range * kRangeGrowth, kLastRange);
  }
  return {p, count};
}

// ---- Case folding ---------------------------------------------------------------

constexpr int32_t kInvalidBase = 0x110000;  // invalid bytes sort above every character

// Full case folding differs from the single-code-point folding of u_foldCase
// only for the few characters that fold to several code points (U+00DF to
// "ss", U+0130 to "i" + U+0307, ligatures, Greek with iota subscript). They
// are found once, from ICU's Changes_When_Casefolded set, and kept with their
// foldings; every other character folds by u_foldCase. Code points below
// kDirect keep their folding in a table so the common scripts fold without a
// call into ICU.
class FoldData {
 public:
  static constexpr int32_t kDirect = 0x800;
  struct Multi {
    int32_t codePoint;
    int32_t length;
    int32_t folded[3];
  };

  FoldData() {
    UErrorCode status = U_ZERO_ERROR;
    USet* set = uset_openEmpty();
    uset_applyIntPropertyValue(set, UCHAR_CHANGES_WHEN_CASEFOLDED, 1, &status);
    const int32_t ranges = U_SUCCESS(status) ? uset_getRangeCount(set) : 0;
    for (int32_t r = 0; r < ranges; ++r) {
      UChar32 first = 0, last = 0;
      uset_getItem(set, r, &first, &last, nullptr, 0, &status);
      for (UChar32 c = first; c <= last; ++c) addIfMulti(c);
    }
    uset_close(set);
    std::sort(multi_.begin(), multi_.end(),
              [](const Multi& x, const Multi& y) { return x.codePoint < y.codePoint; });
    for (const Multi& m : multi_) {
      if (m.codePoint < 0x10000) bmpMulti_[m.codePoint >> 6] |= uint64_t{1} << (m.codePoint & 63);
    }
    // Marks the characters with a longer folding in the direct table.
    for (int32_t c = 0; c < kDirect; ++c) direct_[c] = hasMulti(c) ? -1 : u_foldCase(c, U_FOLD_CASE_DEFAULT);
  }

  // Writes the full folding of `c` (a valid code point) to out; returns its
  // number of code points (1 to 3).
  int fold(int32_t c, int32_t* out) const {
    if (c < kDirect && direct_[c] >= 0) {
      out[0] = direct_[c];
      return 1;
    }
    return foldOther(c, out);
  }

 private:
  int foldOther(int32_t c, int32_t* out) const {
    if (hasMulti(c)) {
      const auto it = std::lower_bound(multi_.begin(), multi_.end(), c,
                                       [](const Multi& m, int32_t v) { return m.codePoint < v; });
      std::copy(it->folded, it->folded + it->length, out);
      return it->length;
    }
    out[0] = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    return 1;
  }

  bool hasMulti(int32_t c) const {
    if (c < 0x10000) return (bmpMulti_[c >> 6] >> (c & 63)) & 1;
    return std::binary_search(multi_.begin(), multi_.end(), Multi{c, 0, {}},
                              [](const Multi& x, const Multi& y) { return x.codePoint < y.codePoint; });
  }

  void addIfMulti(UChar32 c) {
    UChar source[2];
    int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, c);
    UChar folded[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strFoldCase(folded, 16, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return;
    Multi m{c, 0, {}};
    for (int32_t i = 0; i < length;) {
      UChar32 f;
      U16_NEXT(folded, i, length, f);
      if (m.length == 3) return;  // longer than any full folding; keep the simple one
      m.folded[m.length++] = f;
    }
    if (m.length > 1 || (m.length == 1 && m.folded[0] != u_foldCase(c, U_FOLD_CASE_DEFAULT))) {
      multi_.push_back(m);
    }
  }

  int32_t direct_[kDirect];
  uint64_t bmpMulti_[0x10000 / 64] = {};
  std::vector<Multi> multi_;
};

const FoldData& foldData() {
  // Built on first use and never destroyed, so late callers in other
  // libraries' destructors still find it.
  static const FoldData* data = new FoldData();
  return *data;
}

// How a comparison pass ends: with the result, or by handing over to the
// other pass at the positions it leaves in its arguments.
enum class Run { kDecided, kHandOver };

// Compares while both texts continue in ASCII. Returns kDecided with the
// result in *result once the texts differ or both end; kHandOver with both
// pointers at the first position where either text has a non-ASCII byte.
// When the caller knows where both texts end (`endA`, `endB` at their
// terminators), the ranges need no measuring.
Run compareAscii(const Byte** a, const Byte** b, int* result, const Byte* endA = nullptr,
                 const Byte* endB = nullptr) {
  const Byte* pa = *a;
  const Byte* pb = *b;
  size_t range = kFirstRange;
  for (;;) {
    const size_t n = endA != nullptr
                         ? std::min(static_cast<size_t>(endA - pa), static_cast<size_t>(endB - pb))
                         : std::min(readableRange(pa, range), readableRange(pb, range));
    size_t i = asciiMatch(pa, pb, n);
    for (; i < n; ++i) {
      const Byte ca = pa[i];
      const Byte cb = pb[i];
      if ((ca | cb) >= 0x80) {
        *a = pa + i;
        *b = pb + i;
        return Run::kHandOver;
      }
      if (ca != cb) {
        const int diff = asciiLower(ca) - asciiLower(cb);
        if (diff != 0) {
          *result = diff;
          return Run::kDecided;
        }
      }
    }
    if (endA != nullptr || n < range) {
      // At least one text ends at n. No character folds to nothing, so the
      // text that ends first is the smaller.
      *result = endA != nullptr ? (pa + n < endA) - (pb + n < endB) : (pa[n] != 0) - (pb[n] != 0);
      return Run::kDecided;
    }
    pa += n;
    pb += n;
    range = std::min(range * kRangeGrowth, kLastRange);
  }
}

// The folded form of one text, one code point at a time. An invalid sequence
// yields its bytes, each as kInvalidBase + byte.
struct FoldCursor {
  const Byte* p;
  int32_t pending[3];
  int count = 0;
  int next = 0;

  bool empty() const { return next == count; }

  // Takes the character d, decoded at p.
  void take(const Decoded& d, const FoldData& folds) {
    if (d.codePoint < 0) {
      for (int i = 0; i < d.width; ++i) pending[i] = kInvalidBase + p[i];
      count = d.width;
    } else if (d.codePoint < 0x80) {
      pending[0] = asciiLower(static_cast<Byte>(d.codePoint));
      count = 1;
    } else {
      count = folds.fold(d.codePoint, pending);
    }
    p += d.width;
    next = 0;
  }
};

constexpr int kShortAsciiRun = 16;

// Compares folded code points from a and b, both at character starts, until
// the result is known or both texts are back at ASCII with nothing pending.
Run compareFolded(const Byte** a, const Byte** b, int* result) {
  const FoldData& folds = foldData();
  FoldCursor x{*a, {}};
  FoldCursor y{*b, {}};
  int asciiRun = 0;
  for (;;) {
    if (x.empty() && y.empty()) {
      const Byte ca = *x.p;
      const Byte cb = *y.p;
      if (ca < 0x80 && cb < 0x80) {
        // Short ASCII stretches between other characters (spaces,
        // punctuation) are compared here; the block comparison would first
        // measure both texts. A long stretch, or an end, goes back to it.
        if (ca == 0 || cb == 0 || ++asciiRun > kShortAsciiRun) {
          *a = x.p;
          *b = y.p;
          return Run::kHandOver;
        }
        const int diff = asciiLower(ca) - asciiLower(cb);
        if (diff != 0) {
          *result = diff;
          return Run::kDecided;
        }
        ++x.p;
        ++y.p;
        continue;
      }
      asciiRun = 0;
      // One side is non-ASCII; the other may have ended, and no character
      // folds to nothing.
      if (ca == 0 || cb == 0) {
        *result = ca == 0 ? -1 : 1;
        return Run::kDecided;
      }
      const Decoded dx = decode(x.p, 4);
      const Decoded dy = decode(y.p, 4);
      if (dx.codePoint >= 0 && dx.codePoint == dy.codePoint) {
        // The same character folds alike (not so for invalid bytes: the same
        // bytes may begin a longer, valid character in the other text).
        x.p += dx.width;
        y.p += dy.width;
        continue;
      }
      x.take(dx, folds);
      y.take(dy, folds);
    } else {
      if (x.empty()) {
        if (*x.p == 0) {
          *result = -1;  // y still has code points
          return Run::kDecided;
        }
        x.take(decode(x.p, 4), folds);
      }
      if (y.empty()) {
        if (*y.p == 0) {
          *result = 1;
          return Run::kDecided;
        }
        y.take(decode(y.p, 4), folds);
      }
    }
    const int32_t cx = x.pending[x.next++];
    const int32_t cy = y.pending[y.next++];
    if (cx != cy) {
      *result = cx < cy ? -1 : 1;
      return Run::kDecided;
    }
  }
}

// ---- Case mapping -------------------------------------------------------------------

const UCaseMap* rootCaseMap() {
  static const UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    return U_SUCCESS(status) ? m : nullptr;
  }();
  return map;
}

// Longest text, in bytes per source byte, that full case mapping produces
// (U+0390 takes 2 bytes and upper-cases to 6). A destination this large
// needs no measuring first.
constexpr size_t kMaxGrowth = 3;

// True when [p, p + n) holds only ASCII bytes.
bool isAsciiText(const Byte* p, size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    if (!allAscii64(p + i)) return false;
  }
  for (; i + 16 <= n; i += 16) {
    if (asciiPrefix16(p + i) != 16) return false;
  }
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return false;
  }
  return true;
}

int caseMap(const char* source, char* dest, int destSize, bool upper) {
  if (source == nullptr) source = "";
  const size_t length = std::strlen(source);
  if (length > static_cast<size_t>(INT_MAX - 1)) return -1;
  const Byte* src = bytes(source);

  if (isAsciiText(src, length)) {
    if (dest == nullptr) return static_cast<int>(length);
    if (destSize < 0 || static_cast<size_t>(destSize) < length + 1) return -1;
    // Byte by byte, in the direction that reads each source byte before an
    // overlapping destination overwrites it.
    auto map = [upper](Byte c) { return static_cast<char>(upper ? asciiUpper(c) : asciiLower(c)); };
    if (reinterpret_cast<uintptr_t>(dest) <= reinterpret_cast<uintptr_t>(source)) {
      for (size_t i = 0; i < length; ++i) dest[i] = map(src[i]);
    } else {
      for (size_t i = length; i-- > 0;) dest[i] = map(src[i]);
    }
    dest[length] = '\0';
    return static_cast<int>(length);
  }

  const UCaseMap* map = rootCaseMap();
  if (map == nullptr) return -1;
  auto mapInto = [&](char* out, int32_t capacity, UErrorCode* status) {
    return upper ? ucasemap_utf8ToUpper(map, out, capacity, source, static_cast<int32_t>(length), status)
                 : ucasemap_utf8ToLower(map, out, capacity, source, static_cast<int32_t>(length), status);
  };

  UErrorCode status = U_ZERO_ERROR;
  if (dest == nullptr) {
    const int32_t needed = mapInto(nullptr, 0, &status);
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status) ? needed : -1;
  }
  if (destSize <= 0) return -1;

  // The mapping must not write into dest unless all of it fits, and ICU
  // refuses overlapping buffers: map straight into dest when it is certainly
  // large enough and apart from the source; a short text goes through a
  // local buffer; a long one is measured first.
  const size_t capacity = static_cast<size_t>(destSize) - 1;
  const uintptr_t destStart = reinterpret_cast<uintptr_t>(dest);
  const uintptr_t sourceStart = reinterpret_cast<uintptr_t>(source);
  const bool apart = destStart + static_cast<size_t>(destSize) <= sourceStart ||
                     sourceStart + length + 1 <= destStart;
  if (apart && capacity >= kMaxGrowth * length) {
    const int32_t written = mapInto(dest, static_cast<int32_t>(capacity), &status);
    if (U_FAILURE(status) || static_cast<size_t>(written) > capacity) return -1;
    dest[written] = '\0';
    return written;
  }
  char local[512];
  std::unique_ptr<char[]> heap;
  char* buffer = local;
  size_t bufferSize = sizeof local;
  if (kMaxGrowth * length > bufferSize) {
    const int32_t needed = mapInto(nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return -1;
    if (static_cast<size_t>(needed) > capacity) return -1;
    status = U_ZERO_ERROR;
    if (apart) {
      const int32_t written = mapInto(dest, static_cast<int32_t>(capacity), &status);
      if (U_FAILURE(status) || written != needed) return -1;
      dest[written] = '\0';
      return written;
    }
    bufferSize = static_cast<size_t>(needed) + 1;
    heap.reset(new (std::nothrow) char[bufferSize]);
    if (!heap) return -1;
    buffer = heap.get();
  }
  const int32_t written = mapInto(buffer, static_cast<int32_t>(bufferSize), &status);
  if (U_FAILURE(status) || static_cast<size_t>(written) > capacity) return -1;
  std::memcpy(dest, buffer, static_cast<size_t>(written));
  dest[written] = '\0';
  return written;
}

}  // namespace

// ---- Exported functions ----------------------------------------------------------------

size_t np_uchar_length(const char* text) {
  if (text == nullptr) return 0;
  return scanCharacters<Limit::kEndWithin>(bytes(text), SIZE_MAX, SIZE_MAX).characters;
}

size_t np_uchar_nlength(const char* text, size_t byteCount) {
  if (text == nullptr) return 0;
  return scanCharacters<Limit::kStartBefore>(bytes(text), SIZE_MAX, byteCount).characters;
}

const char* np_uchar_seek(const char* text, size_t n) {
  if (text == nullptr) return nullptr;
  const Scan scan = scanCharacters<Limit::kEndWithin>(bytes(text), n, SIZE_MAX);
  return scan.characters == n ? reinterpret_cast<const char*>(scan.stop) : nullptr;
}

size_t np_uchar_tell(const char* text, const char* position) {
  if (text == nullptr || position == nullptr || position <= text) return 0;
  return scanCharacters<Limit::kStartBefore>(bytes(text), SIZE_MAX, static_cast<size_t>(position - text))
      .characters;
}

int32_t np_uchar_toint(const char* position, int* width) {
  if (position == nullptr || *position == '\0') {
    if (width != nullptr) *width = 0;
    return 0;
  }
  const Decoded d = decode(bytes(position), 4);
  if (width != nullptr) *width = d.width;
  return d.codePoint;
}

int np_uchar_isspace(const char* position, int* width) {
  const int32_t c = np_uchar_toint(position, width);
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(c) ? 1 : 0;
}

int np_uchar_isdigit(const char* position, int* width) {
  const int32_t c = np_uchar_toint(position, width);
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? 1 : 0;
}

int np_uchar_isalpha(const char* position, int* width) {
  const int32_t c = np_uchar_toint(position, width);
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(c) ? 1 : 0;
}

int np_uchar_isascii(const char* position, int* width) {
  const int32_t c = np_uchar_toint(position, width);
  return c > 0 && c < 0x80;
}

int np_uchar_icomp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  if (a == b) return 0;
  const Byte* pa = bytes(a);
  const Byte* pb = bytes(b);
  int result = 0;
  for (;;) {
    if (compareAscii(&pa, &pb, &result) == Run::kDecided) return result;
    if (compareFolded(&pa, &pb, &result) == Run::kDecided) return result;
  }
}

int np_uchar_nicomp(const char* a, size_t aBytes, const char* b, size_t bBytes) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  // One text may be a prefix of the other in the same buffer.
  if (a == b) return (aBytes > bBytes) - (aBytes < bBytes);
  const Byte* pa = bytes(a);
  const Byte* pb = bytes(b);
  // Most comparisons are decided in one block pass over ASCII text.
  const size_t common = std::min(aBytes, bBytes);
  const size_t same = asciiMatch(pa, pb, common);
  if (same == common) return (aBytes > common) - (bBytes > common);
  if ((pa[same] | pb[same]) < 0x80) return asciiLower(pa[same]) - asciiLower(pb[same]);
  // Everything before `same` is ASCII, so both texts have a character start there.
  const Byte* endA = pa + aBytes;
  const Byte* endB = pb + bBytes;
  pa += same;
  pb += same;
  int result = 0;
  for (;;) {
    if (compareAscii(&pa, &pb, &result, endA, endB) == Run::kDecided) return result;
    if (compareFolded(&pa, &pb, &result) == Run::kDecided) return result;
  }
}

size_t np_uchar_bufncopy(char* dest, const char* source, size_t destSize, size_t n) {
  if (dest == nullptr || destSize == 0) return 0;
  size_t length = 0;
  if (source != nullptr) {
    const Scan scan = scanCharacters<Limit::kEndWithin>(bytes(source), n, destSize - 1);
    length = static_cast<size_t>(scan.stop - bytes(source));
    if (dest != source) std::memmove(dest, source, length);
  }
  dest[length] = '\0';
  return length;
}

int np_uchar_upper(const char* source, char* dest, int destSize) {
  return caseMap(source, dest, destSize, true);
}

int np_uchar_lower(const char* source, char* dest, int destSize) {
  return caseMap(source, dest, destSize, false);
}

int np_uchar_intcopy(char* dest, int32_t codePoint) {
  if (!znb::utf::isScalar(codePoint)) return 0;
  return static_cast<int>(znb::utf::putUtf8(static_cast<uint32_t>(codePoint), dest));
}
