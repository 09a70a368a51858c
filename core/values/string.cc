#include "znb/string.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <type_traits>

#include "core/runtime/mempool_grow.h"
#include "core/values/number_text.h"
#include "core/values/byte_search.h"
#include "znb/mempool.h"
#include "znbb.h"
#include "znsys.h"

namespace {

constexpr char kEmptyText[] = "";

// What a string holds, read straight from its members: the operations below
// use this instead of the exported accessors, which calls from inside the
// library would otherwise reach through the symbol table.
struct View {
  const char* text;
  uint32_t bytes;
  uint32_t chars;
  bool null;
};

}  // namespace

// The record's count is the base runtime's atomic type under another name.
static_assert(std::is_same_v<ZnAtom, std::atomic<int32_t>>, "a record's count is a ZnAtom");

// Helpers shared by several operations of ZnbString; as members of a nested
// class they reach the string's private state without widening its public
// interface. They stay out of the library's symbol table (the class is
// exported with its enclosing one), so calls to them are direct and can be
// inlined.
#define ZNB_STRING_LOCAL [[gnu::visibility("hidden")]]

struct ZnbString::Ops {
  using InternalString = ZnbString::InternalString;

  ZNB_STRING_LOCAL static View view(const ZnbString& s) {
    if (s.record_ != nullptr) return {s.record_->text, s.record_->bytes, s.record_->chars, false};
    if (s.borrowed_ != nullptr) return {s.borrowed_, s.borrowedBytes_, s.borrowedChars_, false};
    return {kEmptyText, 0, 0, true};
  }

  // Lowers the count and frees the record when this was the last holder;
  // with `wipe`, a buffer freed here is zeroed over its whole capacity first.
  ZNB_STRING_LOCAL static void release(InternalString* record, bool wipe);

  // Appends `bytes` bytes of `text` holding `chars` characters (counted
  // apart) to the non-null string `s`. False, with `s` unchanged, when memory
  // runs out. Inline for the common case, an unshared record with room; the
  // rest is left to appendElsewhere, so that callers pay for its set-up only
  // when they need it.
  ZNB_STRING_LOCAL static bool appendPiece(ZnbString& s, const char* text, size_t bytes, size_t chars);
  // appendPiece into a new buffer: for borrowed text, a shared record (copy
  // on write) or an unshared one without room.
  ZNB_STRING_LOCAL static bool appendElsewhere(ZnbString& s, const char* text, size_t bytes, size_t chars);
  // append(text) for a text of `bytes` bytes, on every path but the inline
  // one; false when memory runs out.
  ZNB_STRING_LOCAL static bool appendText(ZnbString& s, const char* text, size_t bytes);
  // The record of `s` when `s` holds it alone and it has room for `bytes`
  // more bytes and a terminator; otherwise null.
  ZNB_STRING_LOCAL static InternalString* roomFor(const ZnbString& s, size_t bytes) {
    InternalString* record = s.record_;
    if (record == nullptr || bytes >= record->capacity - record->bytes || znAtomGet(&record->count) >= 2) {
      return nullptr;
    }
    return record;
  }

  // Keeps bytes [lo, hi) of `s`, which has `removed` characters outside them.
  // Edits in place when `s` owns its record alone, otherwise builds a new
  // record. Returns `removed`, or 0 (string unchanged) when memory runs out.
  ZNB_STRING_LOCAL static int cut(ZnbString& s, uint32_t lo, uint32_t hi, uint32_t removed);

  // Replaces the text of `s` by its mapping through `map` (np_uchar_upper or
  // np_uchar_lower), always in a new record.
  ZNB_STRING_LOCAL static bool mapCase(ZnbString& s, int (*map)(const char*, char*, int));
};

namespace {

// Longest text a string holds, in bytes. Character indexes and counts are
// ints in the interface and cStrSize must fit as well, so the limit keeps
// bytes + 1 within a signed 32-bit value; a longer result counts as running
// out of memory.
constexpr uint32_t kMaxBytes = 0x7FFFFFFE;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

constexpr uint64_t kHighBits = 0x8080808080808080u;

uint64_t load64(const char* p) {
  uint64_t word;
  memcpy(&word, p, sizeof word);
  return word;
}

// Characters in `bytes` bytes of text, as np_uchar_nlength counts them. ASCII
// bytes are characters of their own, so a leading ASCII run is counted here,
// eight bytes at a time, and only the rest goes to the character layer: short
// ASCII pieces (the common append) then cost no call at all.
size_t countChars(const char* text, size_t bytes) {
  size_t i = 0;
  while (i + 8 <= bytes && (load64(text + i) & kHighBits) == 0) i += 8;
  while (i < bytes && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i == bytes ? bytes : i + np_uchar_nlength(text + i, bytes - i);
}

void setError(bool* error, bool failed) {
  if (error != nullptr) *error = failed;
}

// A run of text to copy in: its size in bytes and its characters (-1 when
// still to be counted).
struct Piece {
  size_t bytes;
  int64_t chars;
};

// Works out what doAssign/doAppend copy: exactly `bytes` when that is not
// negative; otherwise the first `count` characters, or all of the text when
// count is negative or the text has fewer.
Piece measure(const char* text, int count, int bytes) {
  if (text == nullptr) return {0, 0};
  if (bytes >= 0) return {static_cast<size_t>(bytes), count};
  if (count >= 0) {
    const char* end = np_uchar_seek(text, static_cast<size_t>(count));
    if (end != nullptr) return {static_cast<size_t>(end - text), count};
  }
  return {strlen(text), -1};
}

// Copies `n` bytes to `dest`, the end of a text. The source never overlaps
// the destination, though it may lie inside the same buffer (before `dest`):
// it is either another buffer or part of the text that ends at `dest`. Short
// pieces are copied inline, two overlapping words each, without a call.
void copyBehind(char* dest, const char* source, size_t n) {
  if (n > 16) {
    memcpy(dest, source, n);
  } else if (n >= 8) {
    const uint64_t head = load64(source);
    const uint64_t tail = load64(source + n - 8);
    memcpy(dest, &head, 8);
    memcpy(dest + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head;
    uint32_t tail;
    memcpy(&head, source, 4);
    memcpy(&tail, source + n - 4, 4);
    memcpy(dest, &head, 4);
    memcpy(dest + n - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < n; ++i) dest[i] = source[i];
  }
}

// The rare case of joinDelta, kept out of line.
[[gnu::noinline]] int64_t joinDeltaSlow(const char* buf, uint32_t oldBytes, size_t added) {
  const auto* u = reinterpret_cast<const unsigned char*>(buf);
  // A sequence that was cut short has its lead byte within the last three
  // bytes; every byte that is not a continuation byte starts a character.
  uint32_t lead = oldBytes;
  for (uint32_t i = oldBytes; i > 0 && oldBytes - i < 3; --i) {
    if (!isContinuation(u[i - 1])) {
      lead = i - 1;
      break;
    }
  }
  if (lead == oldBytes) return 0;
  // Continuation bytes that start the added text each count as one character
  // on their own; a joined character takes at most three of them.
  size_t leading = 0;
  while (leading < 3 && leading < added && isContinuation(u[oldBytes + leading])) ++leading;
  const size_t tail = oldBytes - lead;
  const size_t apart = np_uchar_nlength(buf + lead, tail) + leading;
  const size_t joined = np_uchar_nlength(buf + lead, tail + leading);
  return static_cast<int64_t>(joined) - static_cast<int64_t>(apart);
}

// Characters gained (a negative number: lost) by joining `added` bytes at
// buf + oldBytes to the `oldBytes` before them, against counting both parts
// apart. Only a cut-short sequence at the end of the old text followed by
// continuation bytes can join; this keeps the stored character count equal to
// np_uchar_length of the text even for malformed input. `buf` holds both parts
// and a terminator.
inline int64_t joinDelta(const char* buf, uint32_t oldBytes, size_t added) {
  const auto* u = reinterpret_cast<const unsigned char*>(buf);
  if (oldBytes == 0 || added == 0 || u[oldBytes - 1] < 0x80 || !isContinuation(u[oldBytes])) {
    return 0;
  }
  return joinDeltaSlow(buf, oldBytes, added);
}

// Byte offset of character `n` (n <= chars). Text whose byte and character
// counts agree has one byte per character and needs no walk.
size_t byteOffset(const char* text, uint32_t bytes, uint32_t chars, uint32_t n) {
  if (bytes == chars || n == 0) return n;
  if (n >= chars) return bytes;
  return static_cast<size_t>(np_uchar_seek(text, n) - text);
}

int compareBytes(const char* a, size_t aBytes, const char* b, size_t bBytes) {
  const int r = memcmp(a, b, aBytes < bBytes ? aBytes : bBytes);
  if (r != 0) return r < 0 ? -1 : 1;
  return aBytes < bBytes ? -1 : (aBytes > bBytes ? 1 : 0);
}

// Whether `position` starts a character of the text starting at `text` (a
// constant char*), as the character walk from the start of the text counts
// characters. Every byte that is not a continuation byte starts a character
// (a sequence never takes in such a byte), and a character spans at most
// four bytes, so only the last such byte within three before `position`
// matters: the continuation bytes behind the character it starts are each a
// character of their own.
bool startsCharacter(const char* position, const void* text) {
  const auto* start = static_cast<const char*>(text);
  const auto* u = reinterpret_cast<const unsigned char*>(position);
  if (!isContinuation(u[0])) return true;
  for (int back = 1; back <= 3 && position - back >= start; ++back) {
    if (!isContinuation(u[-back])) {
      int width = 0;
      np_uchar_toint(position - back, &width);
      return width <= back;
    }
  }
  return true;
}

// Byte search in the text of `s` for an occurrence of `w` that starts a
// character. A needle that starts with anything but a continuation byte can
// only occur where a character starts, so it skips the check.
const char* searchText(const View& s, size_t from, const View& w, bool backwards) {
  const znb::detail::MatchFilter boundary{startsCharacter, s.text};
  const znb::detail::MatchFilter* filter =
      isContinuation(static_cast<unsigned char>(w.text[0])) ? &boundary : nullptr;
  return backwards ? znb::detail::searchBytesBack(s.text, s.bytes, w.text, w.bytes, filter)
                   : znb::detail::searchBytes(s.text + from, s.bytes - from, w.text, w.bytes, filter);
}

// Start of the last character of text[lo, hi) (hi > lo, both character
// boundaries). Every byte that is not a continuation byte starts a character;
// a character never spans more than four bytes.
uint32_t lastCharStart(const char* text, uint32_t lo, uint32_t hi) {
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  for (uint32_t k = 1; k <= 4 && hi - k >= lo; ++k) {
    if (!isContinuation(u[hi - k])) return hi - k;
    if (hi - k == lo) break;
  }
  return hi - 1;  // a stray continuation byte
}

// The part of text[0, bytes) that trimming keeps, [lo, hi), and the
// characters outside it.
struct Trimmed {
  uint32_t lo;
  uint32_t hi;
  uint32_t removed;
};

// Leading (left) and trailing (right) characters for which `match(position,
// &width)` holds. When `validOnly`, `match` never accepts an invalid sequence,
// so the end of the text can be walked backwards; otherwise the trailing run
// is found by a walk from the front, since the start of a malformed sequence
// cannot be told from its end.
template <typename Match>
Trimmed findTrim(const char* text, uint32_t bytes, bool left, bool right, bool validOnly,
                 Match match) {
  Trimmed t{0, bytes, 0};
  if (left) {
    while (t.lo < bytes) {
      int width = 0;
      if (!match(text + t.lo, &width) || width <= 0) break;
      t.lo += static_cast<uint32_t>(width);
      ++t.removed;
    }
  }
  if (!right) return t;
  if (validOnly) {
    while (t.hi > t.lo) {
      const uint32_t start = lastCharStart(text, t.lo, t.hi);
      int width = 0;
      if (!match(text + start, &width) || start + static_cast<uint32_t>(width) != t.hi) break;
      t.hi = start;
      ++t.removed;
    }
    return t;
  }
  uint32_t runStart = t.lo;
  uint32_t runChars = 0;
  for (uint32_t p = t.lo; p < bytes;) {
    int width = 0;
    const bool hit = match(text + p, &width);
    if (width <= 0) break;
    if (!hit) {
      runChars = 0;
    } else if (runChars++ == 0) {
      runStart = p;
    }
    p += static_cast<uint32_t>(width);
  }
  if (runChars > 0) {
    t.hi = runStart;
    t.removed += runChars;
  }
  return t;
}

}  // namespace

// ---- Records -----------------------------------------------------------

void ZnbString::Ops::release(InternalString* record, bool wipe) {
  if (record == nullptr || znAtomSub(&record->count) >= 1) return;
  // explicit_bzero cannot be dropped as a dead store before the free.
  if (wipe) explicit_bzero(record->text, record->capacity);
  ZnbMemPool::freeBytes(record->text);
  record->~InternalString();
  ZnbMemPool::freeBytes(record);
}

ZnbString::InternalString* ZnbString::newString(unsigned int bytes) {
  if (bytes > kMaxBytes) return nullptr;
  void* memory = nullptr;
  if (!ZnbMemPool::getBytes(sizeof(InternalString), &memory)) return nullptr;
  void* text = nullptr;
  if (!ZnbMemPool::getBytes(bytes + 1, &text)) {
    ZnbMemPool::freeBytes(memory);
    return nullptr;
  }
  auto* record = new (memory) InternalString;
  record->text = static_cast<char*>(text);
  record->text[0] = '\0';
  znAtomInit(&record->count, 1);
  record->capacity = bytes + 1;
  record->bytes = 0;
  record->chars = 0;
  return record;
}

void ZnbString::replaceString(InternalString* record) {
  if (borrowed_ != nullptr) {
    borrowed_ = nullptr;
    borrowedChars_ = 0;
    borrowedBytes_ = 0;
  } else {
    Ops::release(record_, false);
  }
  record_ = record;
}

// ---- Construction, copying, destruction --------------------------------

ZnbString::ZnbString() : record_(nullptr), borrowed_(nullptr), borrowedChars_(0), borrowedBytes_(0) {}

ZnbString::ZnbString(const ZnbString& other)
    : record_(other.record_),
      borrowed_(other.borrowed_),
      borrowedChars_(other.borrowedChars_),
      borrowedBytes_(other.borrowedBytes_) {
  if (record_ != nullptr) znAtomAdd(&record_->count);
}

ZnbString::ZnbString(const char* text, bool borrow) : ZnbString() {
  if (text == nullptr) return;
  const size_t bytes = strlen(text);
  // A text too long to describe gives a null string, borrowed or not, as a
  // failed copy would.
  if (bytes > kMaxBytes) return;
  if (borrow) {
    borrowed_ = text;
    borrowedBytes_ = static_cast<uint32_t>(bytes);
    borrowedChars_ = static_cast<uint32_t>(countChars(text, bytes));
    return;
  }
  doAssign(text, -1, static_cast<int>(bytes));
}

ZnbString::~ZnbString() { Ops::release(record_, false); }

const ZnbString& ZnbString::operator=(const ZnbString& other) {
  if (record_ == other.record_ && borrowed_ == other.borrowed_) return *this;
  // Raise the new count before lowering the old one: `other` may be held
  // only through a record this string is about to let go of.
  if (other.record_ != nullptr) znAtomAdd(&other.record_->count);
  Ops::release(record_, false);
  record_ = other.record_;
  borrowed_ = other.borrowed_;
  borrowedChars_ = other.borrowedChars_;
  borrowedBytes_ = other.borrowedBytes_;
  return *this;
}

// ---- State and access --------------------------------------------------

bool ZnbString::isNull() const { return record_ == nullptr && borrowed_ == nullptr; }

unsigned int ZnbString::length() const {
  return record_ != nullptr ? record_->chars : borrowedChars_;
}

unsigned int ZnbString::cStrSize() const {
  return (record_ != nullptr ? record_->bytes : borrowedBytes_) + 1;
}

const char* ZnbString::asCstr() const { return Ops::view(*this).text; }

void ZnbString::setNull(bool wipe) {
  Ops::release(record_, wipe);
  record_ = nullptr;
  borrowed_ = nullptr;
  borrowedChars_ = 0;
  borrowedBytes_ = 0;
}

// ---- Assignment and appending cores ------------------------------------

bool ZnbString::doAssign(const char* text, int count, int bytes) {
  InternalString* old = record_;
  record_ = nullptr;
  borrowed_ = nullptr;
  borrowedChars_ = 0;
  borrowedBytes_ = 0;
  // Sized exactly: one-shot assignments keep no spare room. The text is
  // copied before the old record goes, as it may lie inside it.
  const Piece piece = measure(text, count, bytes);
  InternalString* fresh =
      piece.bytes <= kMaxBytes ? newString(static_cast<unsigned int>(piece.bytes)) : nullptr;
  if (fresh != nullptr) {
    if (piece.bytes > 0) memcpy(fresh->text, text, piece.bytes);
    fresh->text[piece.bytes] = '\0';
    fresh->bytes = static_cast<uint32_t>(piece.bytes);
    fresh->chars = static_cast<uint32_t>(
        piece.chars >= 0 ? static_cast<size_t>(piece.chars) : countChars(fresh->text, piece.bytes));
    record_ = fresh;
  }
  Ops::release(old, false);
  return fresh != nullptr;
}

bool ZnbString::doAppend(const char* text, int count, int bytes) {
  const Piece piece = measure(text, count, bytes);
  const size_t chars = piece.chars >= 0 ? static_cast<size_t>(piece.chars) : countChars(text, piece.bytes);
  return Ops::appendPiece(*this, text, piece.bytes, chars);
}

inline bool ZnbString::Ops::appendPiece(ZnbString& s, const char* text, size_t bytes,
                                                   size_t chars) {
  InternalString* record = roomFor(s, bytes);
  if (record == nullptr) return appendElsewhere(s, text, bytes, chars);
  const uint32_t oldBytes = record->bytes;
  copyBehind(record->text + oldBytes, text, bytes);
  record->text[oldBytes + bytes] = '\0';
  record->bytes = oldBytes + static_cast<uint32_t>(bytes);
  record->chars = static_cast<uint32_t>(static_cast<int64_t>(record->chars + chars) +
                                        joinDelta(record->text, oldBytes, bytes));
  return true;
}

[[gnu::noinline]] bool ZnbString::Ops::appendElsewhere(ZnbString& s, const char* text, size_t bytes,
                                                                  size_t chars) {
  const View old = view(s);
  if (bytes > kMaxBytes - old.bytes) return false;
  const auto newBytes = static_cast<uint32_t>(old.bytes + bytes);

  InternalString* target = s.record_;
  if (target == nullptr || znAtomGet(&target->count) >= 2) {
    // Borrowed text or a shared record: both parts go into a new record of
    // exactly the new size. A failure leaves the string as it was (borrowed
    // text stays borrowed).
    target = newString(newBytes);
    if (target == nullptr) return false;
    memcpy(target->text, old.text, old.bytes);
    if (bytes > 0) memcpy(target->text + old.bytes, text, bytes);
    target->text[newBytes] = '\0';
    s.replaceString(target);
  } else {
    // Grow geometrically so that repeated appends copy each byte a bounded
    // number of times; a large buffer is extended where it lies when the heap
    // can. The appended bytes may lie inside the old buffer (a string
    // appended to itself): they are then found again at the same offset in
    // the grown one, which starts with the old text.
    uint64_t capacity = target->capacity;
    if (capacity == 0) capacity = uint64_t{newBytes} + 1;
    while (capacity <= newBytes) capacity *= 2;
    if (capacity > uint64_t{kMaxBytes} + 1) capacity = uint64_t{kMaxBytes} + 1;
    const auto from = reinterpret_cast<uintptr_t>(text);
    const auto begin = reinterpret_cast<uintptr_t>(target->text);
    const bool inside = from >= begin && from - begin < old.bytes;
    void* buffer = target->text;
    if (!znb::detail::growPoolBlock(&buffer, old.bytes, static_cast<unsigned int>(capacity))) return false;
    char* grown = static_cast<char*>(buffer);
    if (inside) text = grown + (from - begin);
    if (bytes > 0) memmove(grown + old.bytes, text, bytes);
    grown[newBytes] = '\0';
    target->text = grown;
    target->capacity = static_cast<uint32_t>(capacity);
  }
  target->chars = static_cast<uint32_t>(static_cast<int64_t>(old.chars + chars) +
                                        joinDelta(target->text, old.bytes, bytes));
  target->bytes = newBytes;
  return true;
}

bool ZnbString::convertStatic() {
  const char* text = borrowed_;
  const uint32_t chars = borrowedChars_;
  const uint32_t bytes = borrowedBytes_;
  if (doAssign(text, static_cast<int>(chars), static_cast<int>(bytes))) return true;
  borrowed_ = text;
  borrowedChars_ = chars;
  borrowedBytes_ = bytes;
  return false;
}

bool ZnbString::prepWrite() {
  if (borrowed_ != nullptr) return convertStatic();
  if (record_ == nullptr) return doAssign(kEmptyText, 0, 0);
  if (znAtomGet(&record_->count) < 2) return true;
  InternalString* fresh = newString(record_->bytes);
  if (fresh == nullptr) return false;
  memcpy(fresh->text, record_->text, record_->bytes + 1);
  fresh->bytes = record_->bytes;
  fresh->chars = record_->chars;
  replaceString(fresh);
  return true;
}

// ---- Assignment --------------------------------------------------------

const ZnbString& ZnbString::assign(const char* text) {
  if (text == nullptr) text = kEmptyText;
  const size_t bytes = strlen(text);
  if (bytes > kMaxBytes) {
    setNull(false);
  } else {
    doAssign(text, -1, static_cast<int>(bytes));
  }
  return *this;
}

const ZnbString& ZnbString::assign(const char* text, int count) {
  doAssign(text != nullptr ? text : kEmptyText, count < 0 ? -1 : count, -1);
  return *this;
}

const ZnbString& ZnbString::assignBytes(const char* text, int maxBytes) {
  if (text == nullptr) text = kEmptyText;
  const size_t limit = maxBytes > 0 ? static_cast<size_t>(maxBytes) : 0;
  size_t used = 0;
  int chars = 0;
  while (text[used] != '\0') {
    int width = 1;
    if (static_cast<unsigned char>(text[used]) >= 0x80 && np_uchar_toint(text + used, &width) < 0) break;
    if (static_cast<size_t>(width) > limit - used) break;
    used += static_cast<size_t>(width);
    ++chars;
  }
  doAssign(text, chars, static_cast<int>(used));
  return *this;
}

const ZnbString& ZnbString::assign(int value) {
  char buffer[16];
  const int n = snprintf(buffer, sizeof buffer, "%d", value);
  doAssign(buffer, n, n);
  return *this;
}

const ZnbString& ZnbString::assign(int64_t value) {
  char buffer[24];
  const int n = snprintf(buffer, sizeof buffer, "%" PRId64, value);
  doAssign(buffer, n, n);
  return *this;
}

const ZnbString& ZnbString::assign(uint64_t value) {
  char buffer[24];
  const int n = snprintf(buffer, sizeof buffer, "%" PRIu64, value);
  doAssign(buffer, n, n);
  return *this;
}

const ZnbString& ZnbString::assign(double value) {
  char buffer[32];
  znb::detail::formatDouble(value, buffer);
  doAssign(buffer, -1, -1);
  return *this;
}

// to_chars writes what printf's "%.15g" writes, with '.' under every locale.
size_t znb::detail::formatDouble(double value, char (&buffer)[32]) {
  const std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::general, 15);
  const size_t length = r.ec == std::errc() ? static_cast<size_t>(r.ptr - buffer) : 0;
  buffer[length] = '\0';
  return length;
}

// ---- Appending ---------------------------------------------------------

ZnbString& ZnbString::append(const ZnbString& other, bool* error) {
  bool ok = true;
  if (record_ == nullptr && borrowed_ == nullptr) {
    *this = other;
  } else {
    // Read before anything changes: `other` may be this string or share
    // its record.
    const View piece = Ops::view(other);
    if (piece.bytes > 0) ok = Ops::appendPiece(*this, piece.text, piece.bytes, piece.chars);
  }
  setError(error, !ok);
  return *this;
}

ZnbString& ZnbString::append(const char* text, int count, bool* error) {
  if (text == nullptr) return append(text, error);
  bool ok = true;
  if (record_ == nullptr && borrowed_ == nullptr) {
    ok = doAssign(text, count < 0 ? -1 : count, -1);
  } else if (count != 0 && text[0] != '\0') {
    ok = doAppend(text, count < 0 ? -1 : count, -1);
  }
  setError(error, !ok);
  return *this;
}

// Emits the inline append(text) as an exported symbol of this library, for
// callers compiled when it was an out-of-line call.
[[gnu::used]] static constexpr ZnbString& (ZnbString::*kExportedAppend)(const char*, bool*) =
    &ZnbString::append;

ZnbString& ZnbString::appendMeasured(const char* text, size_t bytes, bool* error) {
  bool ok = true;
  if (text == nullptr) {
    if (record_ == nullptr && borrowed_ == nullptr) {
      ok = doAssign(kEmptyText, 0, 0);
    } else if (borrowed_ != nullptr) {
      ok = convertStatic();
    }
  } else {
    ok = Ops::appendText(*this, text, bytes);
  }
  setError(error, !ok);
  return *this;
}

[[gnu::noinline]] bool ZnbString::Ops::appendText(ZnbString& s, const char* text, size_t bytes) {
  if (bytes > kMaxBytes) return false;
  if (s.record_ == nullptr && s.borrowed_ == nullptr) return s.doAssign(text, -1, static_cast<int>(bytes));
  return bytes == 0 || appendPiece(s, text, bytes, countChars(text, bytes));
}

// ---- Comparison --------------------------------------------------------

int ZnbString::compare(const ZnbString& other, bool caseSensitive) const {
  const View a = Ops::view(*this);
  const View b = Ops::view(other);
  if (a.null) return b.null ? 0 : -1;
  if (b.null) return 1;
  if (!caseSensitive) return np_uchar_nicomp(a.text, a.bytes, b.text, b.bytes);
  return compareBytes(a.text, a.bytes, b.text, b.bytes);
}

int ZnbString::compare(const char* text, bool caseSensitive) const {
  const View a = Ops::view(*this);
  if (a.null) return text == nullptr ? 0 : -1;
  if (text == nullptr) return 1;
  if (!caseSensitive) return np_uchar_nicomp(a.text, a.bytes, text, strlen(text));
  // strcmp compares as unsigned char.
  const int r = strcmp(a.text, text);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool operator<(const ZnbString& a, const ZnbString& b) {
  const View va = ZnbString::Ops::view(a);
  const View vb = ZnbString::Ops::view(b);
  if (va.null) return !vb.null;
  if (vb.null) return false;
  return compareBytes(va.text, va.bytes, vb.text, vb.bytes) < 0;
}

bool ZnbStringLess::operator()(const ZnbString& a, const ZnbString& b) const {
  return a.compare(b, true) < 0;
}

bool ZnbStringLessInsensitive::operator()(const ZnbString& a, const ZnbString& b) const {
  return a.compare(b, false) < 0;
}

// ---- Searching ---------------------------------------------------------

int ZnbString::find(const ZnbString& what, int start) const {
  const View s = Ops::view(*this);
  const View w = Ops::view(what);
  if (s.null || w.bytes == 0) return -1;
  if (start < 0) start = 0;
  if (static_cast<uint32_t>(start) >= s.chars) return -1;
  const size_t from = byteOffset(s.text, s.bytes, s.chars, static_cast<uint32_t>(start));
  const char* hit = searchText(s, from, w, false);
  if (hit == nullptr) return -1;
  // `from` and `hit` start characters, so counting can begin there.
  const auto within = static_cast<size_t>(hit - (s.text + from));
  return start + static_cast<int>(s.bytes == s.chars ? within : countChars(s.text + from, within));
}

int ZnbString::rfind(const ZnbString& what) const {
  const View s = Ops::view(*this);
  const View w = Ops::view(what);
  if (s.null || w.bytes == 0) return -1;
  const char* hit = searchText(s, 0, w, true);
  if (hit == nullptr) return -1;
  const auto offset = static_cast<size_t>(hit - s.text);
  return static_cast<int>(s.bytes == s.chars ? offset : countChars(s.text, offset));
}

// ---- New strings cut from this one -------------------------------------

ZnbString ZnbString::mid(unsigned int start, int count) {
  const View s = Ops::view(*this);
  if (s.null) return ZnbString();
  const uint32_t available = s.chars > start ? s.chars - start : 0u;
  const uint32_t taken =
      count < 0 || static_cast<uint32_t>(count) > available ? available : static_cast<uint32_t>(count);
  if (taken == s.chars) return *this;  // the whole text: share it
  const size_t from = byteOffset(s.text, s.bytes, s.chars, start < s.chars ? start : s.chars);
  size_t to = s.bytes;
  if (taken < available) {
    to = s.bytes == s.chars ? from + taken
                            : static_cast<size_t>(np_uchar_seek(s.text + from, taken) - s.text);
  }
  ZnbString result;
  result.doAssign(s.text + from, static_cast<int>(taken), static_cast<int>(to - from));
  return result;
}

ZnbString ZnbString::right(int count) {
  if (record_ == nullptr && borrowed_ == nullptr) return ZnbString();
  const uint32_t chars = length();
  if (count <= 0) return mid(chars, 0);
  if (static_cast<uint32_t>(count) >= chars) return *this;
  return mid(chars - static_cast<uint32_t>(count), -1);
}

ZnbString ZnbString::replace(const ZnbString& what, const ZnbString& with, unsigned int start,
                             int count) {
  const View s = Ops::view(*this);
  const View w = Ops::view(what);
  // Nothing to replace: the result is this text (null stays null). A start
  // beyond the text (also one that is negative as a signed number) keeps all
  // of it; it must not restart the search at the beginning.
  if (s.null || w.bytes == 0 || count == 0 || start >= s.chars) return *this;
  size_t pos = byteOffset(s.text, s.bytes, s.chars, start);
  const char* hit = searchText(s, pos, w, false);
  if (hit == nullptr) return *this;

  // Work in bytes from here: each search resumes behind the text replaced,
  // so occurrences never overlap and the inserted text is never searched.
  // Any allocation failure gives a null result rather than a partial text.
  const View insert = Ops::view(with);
  ZnbString result;
  if (!result.doAssign(s.text, static_cast<int>(start), static_cast<int>(pos))) return ZnbString();
  while (hit != nullptr) {
    const auto at = static_cast<size_t>(hit - s.text);
    if (at > pos &&
        !Ops::appendPiece(result, s.text + pos, at - pos, countChars(s.text + pos, at - pos))) {
      return ZnbString();
    }
    if (insert.bytes > 0 && !Ops::appendPiece(result, insert.text, insert.bytes, insert.chars)) {
      return ZnbString();
    }
    pos = at + w.bytes;
    if (count > 0 && --count == 0) break;
    hit = searchText(s, pos, w, false);
  }
  if (pos < s.bytes &&
      !Ops::appendPiece(result, s.text + pos, s.bytes - pos, countChars(s.text + pos, s.bytes - pos))) {
    return ZnbString();
  }
  return result;
}

// ---- Editing in place --------------------------------------------------

int ZnbString::Ops::cut(ZnbString& s, uint32_t lo, uint32_t hi, uint32_t removed) {
  if (removed == 0) return 0;
  const uint32_t kept = hi - lo;
  InternalString* record = s.record_;
  if (record == nullptr || znAtomGet(&record->count) >= 2) {
    const View old = view(s);
    InternalString* fresh = newString(kept);
    if (fresh == nullptr) return 0;
    memcpy(fresh->text, old.text + lo, kept);
    fresh->text[kept] = '\0';
    fresh->bytes = kept;
    fresh->chars = old.chars - removed;
    s.replaceString(fresh);
  } else {
    memmove(record->text, record->text + lo, kept);
    record->text[kept] = '\0';
    record->bytes = kept;
    record->chars -= removed;
  }
  return static_cast<int>(removed);
}

int ZnbString::trim(bool left, bool right) {
  const View s = Ops::view(*this);
  if (s.null || (!left && !right)) return 0;
  const Trimmed t = findTrim(s.text, s.bytes, left, right, true,
                             [](const char* p, int* width) { return np_uchar_isspace(p, width) != 0; });
  return Ops::cut(*this, t.lo, t.hi, t.removed);
}

int ZnbString::trimChar(int ch, bool left, bool right) {
  const View s = Ops::view(*this);
  if (s.null || (!left && !right)) return 0;
  const Trimmed t = findTrim(s.text, s.bytes, left, right, ch > 0,
                             [ch](const char* p, int* width) { return np_uchar_toint(p, width) == ch; });
  return Ops::cut(*this, t.lo, t.hi, t.removed);
}

void ZnbString::truncate(unsigned int count) {
  const View s = Ops::view(*this);
  if (s.null || s.chars <= count) return;
  if (!prepWrite()) {
    setNull(false);
    return;
  }
  InternalString* record = record_;
  size_t kept = count;
  if (record->bytes != record->chars) {
    kept = np_uchar_bufncopy(record->text, record->text, record->capacity, count);
  }
  record->text[kept] = '\0';
  record->bytes = static_cast<uint32_t>(kept);
  record->chars = count;
}

bool ZnbString::Ops::mapCase(ZnbString& s, int (*map)(const char*, char*, int)) {
  const View old = view(s);
  if (old.null) return true;
  const int bytes = map(old.text, nullptr, -1);
  if (bytes == 0) return true;
  if (bytes < 0) return false;
  InternalString* fresh = newString(static_cast<unsigned int>(bytes));
  if (fresh == nullptr) return false;
  if (map(old.text, fresh->text, bytes + 1) != bytes) {
    release(fresh, false);
    return false;
  }
  fresh->bytes = static_cast<uint32_t>(bytes);
  fresh->chars = static_cast<uint32_t>(countChars(fresh->text, static_cast<size_t>(bytes)));
  s.replaceString(fresh);
  return true;
}

bool ZnbString::uppercase() { return Ops::mapCase(*this, np_uchar_upper); }

bool ZnbString::lowercase() { return Ops::mapCase(*this, np_uchar_lower); }

// ---- Numbers -----------------------------------------------------------

int ZnbString::asInt(bool* error) {
  const View s = Ops::view(*this);
  int64_t value = 0;
  const bool ok = !s.null && zns_numparse64(s.text, &value, 0, 0) > 0 && value >= INT32_MIN &&
                  value <= INT32_MAX;
  setError(error, !ok);
  return ok ? static_cast<int>(value) : 0;
}

int64_t ZnbString::asInt64(bool* error) {
  const View s = Ops::view(*this);
  int64_t value = 0;
  const bool ok = !s.null && zns_numparse64(s.text, &value, 0, 0) > 0;
  setError(error, !ok);
  return ok ? value : 0;
}

uint64_t ZnbString::asSize(bool* error) {
  const View s = Ops::view(*this);
  uint64_t value = 0;
  const bool ok = !s.null && zns_numparseU64(s.text, &value, 0, 0) > 0;
  setError(error, !ok);
  return ok ? value : 0;
}

double ZnbString::asDouble(bool* error) {
  const View s = Ops::view(*this);
  double value = 0;
  const bool ok = !s.null && zns_numparsedbl(s.text, &value) > 0;
  setError(error, !ok);
  return ok ? value : 0;
}
