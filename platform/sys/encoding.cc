// Encodings of the character layer: the numbered table, reading one
// character of an encoding, and bulk conversion to and from UTF-8.
//
// The Unicode encodings are converted by hand (encoding_unicode.h). The
// single-byte code pages are read from ICU once into tables of 256 entries
// (and back through a two-level table of the Basic Multilingual Plane),
// which is faster than a converter and needs no per-thread state. The
// multi-byte code pages go through ICU converters; a converter is not
// thread-safe, so each thread keeps its own, opened on first use.
//
// Every conversion, whichever family, runs the same driver: a family's bulk
// step takes as much of the input as surely fits the output, and single
// characters are taken between steps (an invalid sequence, the tail of the
// input, the last bytes of the output). That keeps the buffer rules in one
// place and makes a bulk result agree with reading character by character.

#include "znsys.h"
#include "znsys_utf.h"

#include "encoding_unicode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace znb::detail::enc;
using znb::detail::asciiPrefix16;

// ---- The table ------------------------------------------------------------------

enum class Family : uint8_t { kUtf8, kUtf16, kUtf32, kSingleByte, kMultiByte };

struct Encoding {
  int id;
  const char* name;       // the table name, np_uchar_encname's answer
  const char* converter;  // the ICU converter name (any alias ICU resolves)
  Family family;
  bool bigEndian;         // UTF-16 and UTF-32
  int properties;         // NP_ENC_* bits
  int charSizeMax;        // bytes of the longest character
  int utf8SizeMax;        // UTF-8 bytes of the longest character, U+FFFD counted
  // Further names matched besides the table name and ICU's aliases of the
  // converter; the first entry a name matches wins.
  std::array<const char*, 2> aliases;
};

// 7 and 8 are the older UCS-2 names of the two UTF-16 byte orders; both read
// and write surrogate pairs exactly as 45 and 46 do, since text in those
// files holds characters above U+FFFF as pairs too. The UTF-16 entries come
// before them, so ICU's aliases of UTF-16BE and UTF-16LE give 45 and 46.
//
// 24, the number used for a character set without an identifier, is
// ISO-8859-1 itself: every byte is a character there, so text in an unknown
// single-byte set is read without loss or failure and written back to the
// same bytes.
constexpr Encoding kEncodings[] = {
    {NP_ENCID_UTF8, "UTF-8", "UTF-8", Family::kUtf8, false, 0, 4, 4, {}},
    {NP_ENCID_UTF16BE, "UTF-16BE", "UTF-16BE", Family::kUtf16, true, 0, 4, 4, {"UTF-16", nullptr}},
    {NP_ENCID_UTF16LE, "UTF-16LE", "UTF-16LE", Family::kUtf16, false, 0, 4, 4, {}},
    {NP_ENCID_UCS2BE, "UCS-2BE", "UTF-16BE", Family::kUtf16, true, 0, 4, 4, {"UCS-2", nullptr}},
    {NP_ENCID_UCS2LE, "UCS-2LE", "UTF-16LE", Family::kUtf16, false, 0, 4, 4, {}},
    {NP_ENCID_UTF32BE, "UTF-32BE", "UTF-32BE", Family::kUtf32, true, 0, 4, 4, {"UTF-32", nullptr}},
    {NP_ENCID_UTF32LE, "UTF-32LE", "UTF-32LE", Family::kUtf32, false, 0, 4, 4, {}},
    {NP_ENCID_US_ASCII, "US-ASCII", "US-ASCII", Family::kSingleByte, false, 0, 1, 3, {}},
    {NP_ENCID_ISO_8859_1, "ISO-8859-1", "ISO-8859-1", Family::kSingleByte, false, 0, 1, 2, {}},
    {NP_ENCID_ISO_8859_15, "ISO-8859-15", "ISO-8859-15", Family::kSingleByte, false, 0, 1, 3, {}},
    {NP_ENCID_WINDOWS_1252, "windows-1252", "windows-1252", Family::kSingleByte, false, 0, 1, 3, {}},
    {NP_ENCID_SHIFT_JIS, "Shift_JIS", "Shift_JIS", Family::kMultiByte, false, 0, 2, 3, {}},
    {NP_ENCID_GB18030, "GB18030", "GB18030", Family::kMultiByte, false, 0, 4, 4, {}},
    {NP_ENCID_IBM037, "IBM037", "ibm-37", Family::kSingleByte, false, NP_ENC_NEL, 1, 2, {}},
    {NP_ENCID_IBM1047, "IBM1047", "ibm-1047", Family::kSingleByte, false, NP_ENC_NEL, 1, 2, {}},
};
constexpr size_t kCount = sizeof kEncodings / sizeof kEncodings[0];

constexpr int kMaxId = 63;
constexpr std::array<int8_t, kMaxId + 1> kSlotById = [] {
  std::array<int8_t, kMaxId + 1> slots{};
  slots.fill(-1);
  for (size_t i = 0; i < kCount; ++i) slots[static_cast<size_t>(kEncodings[i].id)] = static_cast<int8_t>(i);
  return slots;
}();

// The slot of `id` in kEncodings, -1 when unknown.
inline int slotOf(int id) { return id >= 0 && id <= kMaxId ? kSlotById[static_cast<size_t>(id)] : -1; }

// ICU's own name for each converter and alias of the table, resolved once, so
// that any alias ICU knows finds its entry.
struct CanonicalNames {
  std::array<std::array<const char*, 3>, kCount> names{};
  CanonicalNames() {
    for (size_t i = 0; i < kCount; ++i) {
      const Encoding& e = kEncodings[i];
      const char* candidates[3] = {e.converter, e.aliases[0], e.aliases[1]};
      for (size_t k = 0; k < 3; ++k) {
        if (candidates[k] == nullptr) continue;
        UErrorCode status = U_ZERO_ERROR;
        const char* canonical = ucnv_getAlias(candidates[k], 0, &status);
        if (U_SUCCESS(status)) names[i][k] = canonical;
      }
    }
  }
};

// ---- ICU converters -------------------------------------------------------------

// Conversions replace what they cannot convert themselves rather than leave
// it to ICU's default, which turns some single bad bytes into U+001A: an
// invalid or unmappable sequence becomes one U+FFFD, an unmappable character
// the encoding's "?".
void replaceToUnicode(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close or clone: nothing to write
  static const UChar kFffd = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, status);
}

struct Substitute {
  char bytes[8];
  int32_t length;
};

void replaceFromUnicode(const void* context, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32,
                        UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;
  const auto* substitute = static_cast<const Substitute*>(context);
  *status = U_ZERO_ERROR;
  ucnv_cbFromUWriteBytes(args, substitute->bytes, substitute->length, 0, status);
}

// A converter of `slot` that stops at the first sequence it cannot convert.
UConverter* openStopping(size_t slot) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(kEncodings[slot].converter, &status);
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return converter;
}

// "?" in each multi-byte encoding, the substitute of its writers.
const std::array<Substitute, kCount>& substitutes() {
  static const std::array<Substitute, kCount> table = [] {
    std::array<Substitute, kCount> result{};
    for (size_t i = 0; i < kCount; ++i) {
      result[i] = {{'?'}, 1};
      if (kEncodings[i].family != Family::kMultiByte) continue;
      UConverter* converter = openStopping(i);
      if (converter == nullptr) continue;
      UErrorCode status = U_ZERO_ERROR;
      const UChar question = u'?';
      const int32_t length = ucnv_fromUChars(converter, result[i].bytes, sizeof result[i].bytes, &question, 1, &status);
      if (U_SUCCESS(status) && length > 0) result[i].length = length;
      ucnv_close(converter);
    }
    return result;
  }();
  return table;
}

// This thread's converters of a multi-byte encoding: one that stops at a bad
// sequence, for reading single characters, and one that replaces, for bulk
// conversion. Closed when the thread ends.
struct ThreadConverters {
  std::array<UConverter*, kCount> stopping{};
  std::array<UConverter*, kCount> replacing{};
  ThreadConverters() = default;
  ThreadConverters(const ThreadConverters&) = delete;
  ThreadConverters& operator=(const ThreadConverters&) = delete;
  ~ThreadConverters() {
    for (size_t i = 0; i < kCount; ++i) {
      if (stopping[i] != nullptr) ucnv_close(stopping[i]);
      if (replacing[i] != nullptr) ucnv_close(replacing[i]);
    }
  }
};

ThreadConverters& threadConverters() {
  thread_local ThreadConverters converters;
  return converters;
}

UConverter* stoppingConverter(size_t slot) {
  UConverter*& converter = threadConverters().stopping[slot];
  if (converter == nullptr) converter = openStopping(slot);
  return converter;
}

UConverter* replacingConverter(size_t slot) {
  UConverter*& converter = threadConverters().replacing[slot];
  if (converter == nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    converter = ucnv_open(kEncodings[slot].converter, &status);
    if (U_FAILURE(status)) return converter = nullptr;
    ucnv_setToUCallBack(converter, replaceToUnicode, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter, replaceFromUnicode, &substitutes()[slot], nullptr, nullptr, &status);
  }
  return converter;
}

// ---- Single-byte code pages ---------------------------------------------------------

struct SingleByteTable {
  int32_t toUnicode[256];      // -1 where the byte is no character
  uint32_t utf8[256];          // each byte's UTF-8 (U+FFFD for none), first byte lowest
  uint8_t utf8Length[256];
  uint16_t page[256];          // BMP page (high byte) → index into pages
  std::vector<std::array<uint16_t, 256>> pages;  // 0x100 | byte, 0 where unmappable; page 0 all 0
  Byte substitute;             // "?"
  bool asciiIdentity;          // bytes 00..7F are U+0000..U+007F

  // The byte of code point c, -1 when the code page lacks it.
  int fromUnicode(int32_t c) const {
    if (c > 0xFFFF) return -1;
    const uint16_t v = pages[page[c >> 8]][c & 0xFF];
    return v != 0 ? v & 0xFF : -1;
  }
};

// Reads the code page of `slot` from ICU: each byte through a stopping
// converter, and back only where ICU maps the character to that same byte
// (so the tables hold ICU's round-trip mappings, as its converters apply by
// default).
std::unique_ptr<SingleByteTable> readSingleByte(size_t slot) {
  // Owned, so that running out of memory while the table grows does not
  // leak it.
  const std::unique_ptr<UConverter, void (*)(UConverter*)> owner(openStopping(slot), ucnv_close);
  UConverter* const converter = owner.get();
  if (converter == nullptr) return nullptr;
  auto table = std::make_unique<SingleByteTable>();
  table->pages.resize(1);
  table->pages[0].fill(0);
  std::fill(std::begin(table->page), std::end(table->page), uint16_t{0});
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const char* source = &byte;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter);
    const UChar32 c = ucnv_getNextUChar(converter, &source, &byte + 1, &status);
    table->toUnicode[b] = U_SUCCESS(status) ? c : -1;
    const int32_t shown = U_SUCCESS(status) ? c : kReplacement;
    Byte utf8[4] = {};
    table->utf8Length[b] = static_cast<uint8_t>(putUtf8(shown, utf8));
    table->utf8[b] = uint32_t{utf8[0]} | uint32_t{utf8[1]} << 8 | uint32_t{utf8[2]} << 16 | uint32_t{utf8[3]} << 24;
    if (U_FAILURE(status) || c > 0xFFFF) continue;
    UChar unit = static_cast<UChar>(c);
    char back[4];
    status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(converter);
    if (ucnv_fromUChars(converter, back, sizeof back, &unit, 1, &status) != 1 || U_FAILURE(status) ||
        back[0] != byte) {
      continue;
    }
    uint16_t& page = table->page[c >> 8];
    if (page == 0) {
      page = static_cast<uint16_t>(table->pages.size());
      table->pages.emplace_back().fill(0);
    }
    table->pages[page][c & 0xFF] = static_cast<uint16_t>(0x100 | b);
  }
  table->asciiIdentity = true;
  for (int b = 0; b < 0x80; ++b) table->asciiIdentity = table->asciiIdentity && table->toUnicode[b] == b;
  const int question = table->fromUnicode('?');
  table->substitute = static_cast<Byte>(question >= 0 ? question : '?');
  return table;
}

// The table of a single-byte slot; null when ICU lacks the code page.
const SingleByteTable* singleByte(size_t slot) {
  static const auto tables = [] {
    std::array<std::unique_ptr<SingleByteTable>, kCount> all;
    for (size_t i = 0; i < kCount; ++i) {
      if (kEncodings[i].family == Family::kSingleByte) all[i] = readSingleByte(i);
    }
    return all;
  }();
  return tables[slot].get();
}

// Single-byte text to UTF-8, each byte through its precomputed UTF-8.
size_t singleByteToUtf8(const SingleByteTable& t, const Byte*& s, const Byte* end, Byte* out, size_t room) {
  size_t done = 0;
  if (out == nullptr) {
    for (; s < end; ++s) done += t.utf8Length[*s];
    return done;
  }
  while (s < end) {
    if (t.asciiIdentity && end - s >= 16 && room - done >= 16 && *s < 0x80) {
      const size_t ascii = asciiPrefix16(s);
      std::memcpy(out + done, s, ascii);
      s += ascii;
      done += ascii;
      continue;
    }
    const size_t length = t.utf8Length[*s];
    if (room - done >= 4) {
      const uint32_t w = t.utf8[*s];
      const Byte bytes[4] = {static_cast<Byte>(w), static_cast<Byte>(w >> 8), static_cast<Byte>(w >> 16),
                             static_cast<Byte>(w >> 24)};
      std::memcpy(out + done, bytes, 4);
    } else if (room - done >= length) {
      for (size_t k = 0; k < length; ++k) out[done + k] = static_cast<Byte>(t.utf8[*s] >> (8 * k));
    } else {
      break;
    }
    done += length;
    ++s;
  }
  return done;
}

// UTF-8 to a single-byte code page: one byte for each character (its own or
// "?"), and for each invalid sequence.
size_t utf8ToSingleByte(const SingleByteTable& t, const Byte*& s, const Byte* end, Byte* out, size_t room) {
  size_t done = 0;
  while (s < end && (out == nullptr || done < room)) {
    if (t.asciiIdentity && end - s >= 16 && *s < 0x80 && (out == nullptr || room - done >= 16)) {
      const size_t ascii = asciiPrefix16(s);
      if (out != nullptr) std::memcpy(out + done, s, ascii);
      s += ascii;
      done += ascii;
      continue;
    }
    size_t width;
    const int32_t c = scanUtf8(s, static_cast<size_t>(end - s), &width);
    if (out != nullptr) {
      const int b = c < 0 ? -1 : t.fromUnicode(c);
      out[done] = b >= 0 ? static_cast<Byte>(b) : t.substitute;
    }
    ++done;
    s += width;
  }
  return done;
}

// ---- Double-byte code pages ---------------------------------------------------------

// Code pages of one- and two-byte characters (Shift_JIS) read one character
// at a time from tables taken from ICU once, as the single-byte ones are:
// scanning through a converter costs several times more. Bulk conversion
// still goes through the converter.
struct DoubleByteTable {
  static constexpr int32_t kLead = -3;      // single: a byte that starts two-byte characters
  static constexpr int32_t kInvalid1 = -2;  // pairs: the lead byte alone is invalid
  int32_t single[256];                      // code point, kLead, or -1 (invalid)
  std::vector<int32_t> pairs;               // [lead * 256 + trail]: code point, -1 (invalid pair) or kInvalid1
};

std::unique_ptr<DoubleByteTable> readDoubleByte(size_t slot) {
  // Owned, so that running out of memory for the table does not leak it.
  const std::unique_ptr<UConverter, void (*)(UConverter*)> owner(openStopping(slot), ucnv_close);
  UConverter* const converter = owner.get();
  if (converter == nullptr) return nullptr;
  auto table = std::make_unique<DoubleByteTable>();
  table->pairs.assign(256 * 256, -1);
  const auto next = [converter](const char* bytes, size_t n, size_t* used) {
    const char* source = bytes;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter);
    const UChar32 c = ucnv_getNextUChar(converter, &source, bytes + n, &status);
    *used = static_cast<size_t>(source - bytes);
    if (status == U_TRUNCATED_CHAR_FOUND) return DoubleByteTable::kLead;
    return U_SUCCESS(status) ? c : -1;
  };
  for (int lead = 0; lead < 256; ++lead) {
    char bytes[2] = {static_cast<char>(lead), 0};
    size_t used;
    table->single[lead] = next(bytes, 1, &used);
    if (table->single[lead] != DoubleByteTable::kLead) continue;
    for (int trail = 0; trail < 256; ++trail) {
      bytes[1] = static_cast<char>(trail);
      const int32_t c = next(bytes, 2, &used);
      table->pairs[static_cast<size_t>(lead * 256 + trail)] =
          c >= 0 && used == 2 ? c : used <= 1 ? DoubleByteTable::kInvalid1 : -1;
    }
  }
  return table;
}

// The table of a double-byte slot; null for other slots, or when ICU lacks
// the code page.
const DoubleByteTable* doubleByte(size_t slot) {
  static const auto tables = [] {
    std::array<std::unique_ptr<DoubleByteTable>, kCount> all;
    for (size_t i = 0; i < kCount; ++i) {
      if (kEncodings[i].family == Family::kMultiByte && kEncodings[i].charSizeMax == 2) all[i] = readDoubleByte(i);
    }
    return all;
  }();
  return tables[slot].get();
}

// One character of a double-byte code page, as np_uchar_chscan reports it.
inline int32_t scanDoubleByte(const DoubleByteTable& t, const Byte* p, size_t avail, size_t* length) {
  const int32_t c = t.single[p[0]];
  *length = 1;
  if (c != DoubleByteTable::kLead) return c >= 0 ? c : NP_CHSCAN_INVALID;
  if (avail < 2) return NP_CHSCAN_INCOMPLETE;
  const int32_t pair = t.pairs[size_t{p[0]} << 8 | p[1]];
  if (pair == DoubleByteTable::kInvalid1) return NP_CHSCAN_INVALID;
  *length = 2;
  return pair >= 0 ? pair : NP_CHSCAN_INVALID;
}

// ---- Multi-byte code pages -------------------------------------------------------------

// Bytes taken per bulk step of an ICU conversion, and the least worth one.
constexpr size_t kIcuChunk = 2048;
constexpr size_t kIcuMinChunk = 16;

// One character of a multi-byte code page, as np_uchar_chscan reports it.
int32_t scanIcu(UConverter* converter, const Byte* p, size_t avail, size_t limit, size_t* length) {
  const char* const start = reinterpret_cast<const char*>(p);
  const size_t window = std::min(avail, limit);
  const char* source = start;
  UErrorCode status = U_ZERO_ERROR;
  const UChar32 c = ucnv_getNextUChar(converter, &source, start + window, &status);
  if (U_SUCCESS(status)) {
    *length = static_cast<size_t>(source - start);
    return c;
  }
  ucnv_resetToUnicode(converter);
  if (status == U_TRUNCATED_CHAR_FOUND && window == avail) {
    *length = avail;
    return NP_CHSCAN_INCOMPLETE;
  }
  *length = std::max<size_t>(1, static_cast<size_t>(source - start));
  return NP_CHSCAN_INVALID;
}

// Multi-byte text to UTF-8 in steps whose output surely fits: at most one
// unit per byte and three UTF-8 bytes per unit. A step ends where the input
// does or between characters: the bytes of a character left open at its end
// (ICU holds them back) start the next step.
size_t icuToUtf8(UConverter* converter, const Byte*& s, const Byte* end, Byte* out, size_t room) {
  UChar units[kIcuChunk + 8];
  size_t done = 0;
  for (;;) {
    const size_t left = static_cast<size_t>(end - s);
    size_t n = std::min(left, kIcuChunk);
    if (out != nullptr) n = std::min(n, (room - done) / 3);
    if (n < kIcuMinChunk) return done;
    const bool last = n == left;
    const char* source = reinterpret_cast<const char*>(s);
    UChar* target = units;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter);
    ucnv_toUnicode(converter, &target, units + kIcuChunk + 8, &source, source + n, nullptr, last, &status);
    const int32_t pending = last ? 0 : ucnv_toUCountPending(converter, &status);
    ucnv_resetToUnicode(converter);
    if (U_FAILURE(status) || pending < 0 || static_cast<size_t>(pending) >= n) return done;
    const size_t count = static_cast<size_t>(target - units);
    const uint16_t* u = reinterpret_cast<const uint16_t*>(units);
    if (out == nullptr) {
      done += np_utf16_to_utf8(u, count, nullptr, 0, nullptr);
    } else {
      const size_t bytes = np_utf16_to_utf8(u, count, reinterpret_cast<char*>(out + done), room - done, nullptr);
      if (bytes > room - done) return done;  // not for these code pages; the single steps would take it
      done += bytes;
    }
    s += n - static_cast<size_t>(pending);
  }
}

// UTF-8 to a multi-byte code page in steps cut between characters, whose
// output surely fits: at most one unit per byte, charMax bytes per unit.
size_t utf8ToIcu(UConverter* converter, size_t charMax, const Byte*& s, const Byte* end, Byte* out, size_t room) {
  uint16_t units[kIcuChunk];
  char scratch[4 * kIcuChunk];
  size_t done = 0;
  for (;;) {
    const size_t left = static_cast<size_t>(end - s);
    size_t n = std::min(left, kIcuChunk);
    if (out != nullptr) n = std::min(n, (room - done) / charMax);
    if (n < kIcuMinChunk) return done;
    if (n < left) n = utf8Cut(s, n);
    const size_t count = np_utf8_to_utf16(reinterpret_cast<const char*>(s), n, units, kIcuChunk, nullptr);
    char* const first = out != nullptr ? reinterpret_cast<char*>(out + done) : scratch;
    char* const limit = out != nullptr ? first + (room - done) : scratch + sizeof scratch;
    char* target = first;
    const UChar* source = reinterpret_cast<const UChar*>(units);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, limit, &source, source + count, nullptr, true, &status);
    if (U_FAILURE(status)) {
      ucnv_resetFromUnicode(converter);
      return done;
    }
    done += static_cast<size_t>(target - first);
    s += n;
  }
}

// Code point c in a multi-byte code page ("?" when it has none) at d, which
// has room for 16 bytes.
size_t putIcu(UConverter* converter, int32_t c, Byte* d) {
  UChar units[2];
  int32_t count = 0;
  if (c < 0x10000) {
    units[count++] = static_cast<UChar>(c);
  } else {
    units[count++] = static_cast<UChar>(0xD7C0 + (c >> 10));
    units[count++] = static_cast<UChar>(0xDC00 | (c & 0x3FF));
  }
  char* target = reinterpret_cast<char*>(d);
  const UChar* source = units;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(converter, &target, target + 16, &source, units + count, nullptr, true, &status);
  if (U_FAILURE(status)) {
    ucnv_resetFromUnicode(converter);
    d[0] = '?';
    return 1;
  }
  return static_cast<size_t>(target - reinterpret_cast<char*>(d));
}

// ---- The conversion driver -------------------------------------------------------------

// Converts [input, input + length) with the family's bulk step `fast`
// (advances the source, writes what surely fits into `room` bytes, or with a
// null output only measures) and, between steps, single characters: `next`
// reads one (U+FFFD for a bad sequence) and `put` writes it (at most 16
// bytes). Writing stops at the first character that does not fit; the rest
// is only measured.
template <class Fast, class Next, class Put>
int64_t convert(const char* input, size_t length, char* output, size_t outSize, size_t* consumed, Fast fast,
                Next next, Put put) {
  const Byte* s = reinterpret_cast<const Byte*>(input);
  if (s == nullptr) length = 0;
  const Byte* const start = s;
  const Byte* const end = s + length;
  Byte* const out = reinterpret_cast<Byte*>(output);
  size_t written = 0;
  Byte one[16];
  if (out != nullptr) {
    while (s < end) {
      written += fast(s, end, out + written, outSize - written);
      if (s == end) break;
      size_t width;
      const size_t bytes = put(next(s, static_cast<size_t>(end - s), &width), one);
      if (outSize - written < bytes) break;
      std::memcpy(out + written, one, bytes);
      written += bytes;
      s += width;
    }
  }
  if (consumed != nullptr) *consumed = static_cast<size_t>(s - start);
  size_t total = written;
  while (s < end) {
    total += fast(s, end, nullptr, 0);
    if (s == end) break;
    size_t width;
    total += put(next(s, static_cast<size_t>(end - s), &width), one);
    s += width;
  }
  return static_cast<int64_t>(total);
}

size_t noFastStep(const Byte*&, const Byte*, Byte*, size_t) { return 0; }

inline int32_t orReplacement(int32_t c) { return c < 0 ? kReplacement : c; }

}  // namespace

// ---- The interface ----------------------------------------------------------------------

size_t np_utf8_valid_prefix(const char* text, size_t bytes) {
  if (text == nullptr) return 0;
  return validUtf8Prefix(reinterpret_cast<const Byte*>(text), bytes);
}

int np_uchar_getenc(const char* name) {
  if (name == nullptr || *name == '\0') return -1;
  for (const Encoding& e : kEncodings) {
    if (ucnv_compareNames(name, e.name) == 0) return e.id;
    for (const char* alias : e.aliases) {
      if (alias != nullptr && ucnv_compareNames(name, alias) == 0) return e.id;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  const char* canonical = ucnv_getAlias(name, 0, &status);
  if (U_FAILURE(status) || canonical == nullptr) return -1;
  static const CanonicalNames known;
  for (size_t i = 0; i < kCount; ++i) {
    for (const char* candidate : known.names[i]) {
      if (candidate != nullptr && std::strcmp(candidate, canonical) == 0) return kEncodings[i].id;
    }
  }
  return -1;
}

const char* np_uchar_encname(int encoding) {
  const int slot = slotOf(encoding);
  return slot < 0 ? nullptr : kEncodings[slot].name;
}

int np_uchar_encprop(int encoding) {
  const int slot = slotOf(encoding);
  return slot < 0 ? -1 : kEncodings[slot].properties;
}

int np_uchar_chsize_max(int encoding) {
  const int slot = slotOf(encoding);
  return slot < 0 ? -1 : kEncodings[slot].charSizeMax;
}

int np_uchar_xcsize_max(int encoding) {
  const int slot = slotOf(encoding);
  return slot < 0 ? -1 : kEncodings[slot].utf8SizeMax;
}

int32_t np_uchar_chscan(int encoding, const char* bytes, size_t available, int* length) {
  int ignored;
  if (length == nullptr) length = &ignored;
  const int slot = slotOf(encoding);
  if (slot < 0 || available == 0 || bytes == nullptr) {
    *length = static_cast<int>(std::min<size_t>(available, INT32_MAX));
    return NP_CHSCAN_INVALID;
  }
  const Encoding& e = kEncodings[slot];
  const Byte* p = reinterpret_cast<const Byte*>(bytes);
  size_t width = 1;
  int32_t c = NP_CHSCAN_INVALID;
  switch (e.family) {
    case Family::kUtf8:
      c = scanUtf8(p, available, &width);
      break;
    case Family::kUtf16:
      c = scanUtf16(p, available, e.bigEndian, &width);
      break;
    case Family::kUtf32:
      c = scanUtf32(p, available, e.bigEndian, &width);
      break;
    case Family::kSingleByte:
      if (const SingleByteTable* table = singleByte(static_cast<size_t>(slot))) {
        c = table->toUnicode[*p];
        if (c < 0) c = NP_CHSCAN_INVALID;
      }
      break;
    case Family::kMultiByte:
      if (const DoubleByteTable* table = doubleByte(static_cast<size_t>(slot))) {
        c = scanDoubleByte(*table, p, available, &width);
      } else if (UConverter* converter = stoppingConverter(static_cast<size_t>(slot))) {
        c = scanIcu(converter, p, available, static_cast<size_t>(e.charSizeMax), &width);
      }
      break;
  }
  *length = static_cast<int>(std::min<size_t>(width, INT32_MAX));
  return c;
}

int64_t np_uchar_encode(int encoding, const char* bytes, size_t length, char* out, size_t outSize,
                        size_t* consumed) {
  const int slot = slotOf(encoding);
  if (slot < 0) return -1;
  const Encoding& e = kEncodings[slot];
  const bool big = e.bigEndian;
  const auto putUtf8Char = [](int32_t c, Byte* d) { return putUtf8(c, d); };
  switch (e.family) {
    case Family::kUtf8:
      return convert(bytes, length, out, outSize, consumed, copyValidUtf8, decodeUtf8, putUtf8Char);
    case Family::kUtf16:
      return convert(
          bytes, length, out, outSize, consumed,
          [big](const Byte*& s, const Byte* end, Byte* o, size_t room) { return fastUtf16ToUtf8(s, end, o, room, big); },
          [big](const Byte* p, size_t avail, size_t* w) { return orReplacement(scanUtf16(p, avail, big, w)); },
          putUtf8Char);
    case Family::kUtf32:
      return convert(
          bytes, length, out, outSize, consumed, noFastStep,
          [big](const Byte* p, size_t avail, size_t* w) { return orReplacement(scanUtf32(p, avail, big, w)); },
          putUtf8Char);
    case Family::kSingleByte: {
      const SingleByteTable* table = singleByte(static_cast<size_t>(slot));
      if (table == nullptr) return -1;
      return convert(
          bytes, length, out, outSize, consumed,
          [table](const Byte*& s, const Byte* end, Byte* o, size_t room) {
            return singleByteToUtf8(*table, s, end, o, room);
          },
          [table](const Byte* p, size_t, size_t* w) {
            *w = 1;
            return orReplacement(table->toUnicode[*p]);
          },
          putUtf8Char);
    }
    case Family::kMultiByte: {
      UConverter* const bulk = replacingConverter(static_cast<size_t>(slot));
      if (bulk == nullptr) return -1;
      const auto fast = [bulk](const Byte*& s, const Byte* end, Byte* o, size_t room) {
        return icuToUtf8(bulk, s, end, o, room);
      };
      if (const DoubleByteTable* table = doubleByte(static_cast<size_t>(slot))) {
        return convert(
            bytes, length, out, outSize, consumed, fast,
            [table](const Byte* p, size_t avail, size_t* w) { return orReplacement(scanDoubleByte(*table, p, avail, w)); },
            putUtf8Char);
      }
      UConverter* const single = stoppingConverter(static_cast<size_t>(slot));
      if (single == nullptr) return -1;
      const size_t limit = static_cast<size_t>(e.charSizeMax);
      return convert(
          bytes, length, out, outSize, consumed, fast,
          [single, limit](const Byte* p, size_t avail, size_t* w) {
            return orReplacement(scanIcu(single, p, avail, limit, w));
          },
          putUtf8Char);
    }
  }
  return -1;
}

int64_t np_uchar_decode(int encoding, const char* text, size_t length, char* out, size_t outSize,
                        size_t* consumed) {
  const int slot = slotOf(encoding);
  if (slot < 0) return -1;
  const Encoding& e = kEncodings[slot];
  const bool big = e.bigEndian;
  switch (e.family) {
    case Family::kUtf8:
      return convert(text, length, out, outSize, consumed, copyValidUtf8, decodeUtf8,
                     [](int32_t c, Byte* d) { return putUtf8(c, d); });
    case Family::kUtf16:
      return convert(
          text, length, out, outSize, consumed,
          [big](const Byte*& s, const Byte* end, Byte* o, size_t room) { return fastUtf8ToUtf16(s, end, o, room, big); },
          decodeUtf8, [big](int32_t c, Byte* d) { return putUtf16(c, d, big); });
    case Family::kUtf32:
      return convert(text, length, out, outSize, consumed, noFastStep, decodeUtf8,
                     [big](int32_t c, Byte* d) { return putUtf32(c, d, big); });
    case Family::kSingleByte: {
      const SingleByteTable* table = singleByte(static_cast<size_t>(slot));
      if (table == nullptr) return -1;
      return convert(
          text, length, out, outSize, consumed,
          [table](const Byte*& s, const Byte* end, Byte* o, size_t room) {
            return utf8ToSingleByte(*table, s, end, o, room);
          },
          decodeUtf8,
          [table](int32_t c, Byte* d) {
            const int b = table->fromUnicode(c);
            d[0] = b >= 0 ? static_cast<Byte>(b) : table->substitute;
            return size_t{1};
          });
    }
    case Family::kMultiByte: {
      UConverter* const converter = replacingConverter(static_cast<size_t>(slot));
      if (converter == nullptr) return -1;
      const size_t charMax = static_cast<size_t>(e.charSizeMax);
      return convert(
          text, length, out, outSize, consumed,
          [converter, charMax](const Byte*& s, const Byte* end, Byte* o, size_t room) {
            return utf8ToIcu(converter, charMax, s, end, o, room);
          },
          decodeUtf8, [converter](int32_t c, Byte* d) { return putIcu(converter, c, d); });
    }
  }
  return -1;
}
