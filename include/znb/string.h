// ZnbString: the UTF-8 text type at every interface of the znb libraries.
//
// A string is null, borrowed or owned. Null is distinct from empty. Borrowed
// text is a caller's constant text read in place and never freed (literals as
// keys cost no allocation); it must outlive every string that refers to it.
// Owned text lives in a reference-counted record shared between copies and
// copied only when a holder writes (copy on write). Lengths and positions
// count characters, as the character layer counts them (an invalid UTF-8
// sequence is one character); cStrSize counts bytes.
//
//   ZnbString key("BASE/TEMP", true);     // borrowed, no allocation
//   ZnbString path;                       // null
//   path.assign("/tmp");                  // owned
//   ZnbString copy(path);                 // shares the record
//   copy.append("/x", nullptr);           // copy gets its own record first
//
// The only failure is running out of pool memory: assignments then leave the
// string null, appends report through their error flag and leave the string
// as it was, uppercase/lowercase return false. A text longer than 2^31 - 2
// bytes counts as running out of memory.
//
// Thread safety: copies of one string may be used, changed and destroyed by
// different threads at once (the record's count is atomic). One ZnbString
// object must not be used by several threads when any of them changes it.

#ifndef ZNB_STRING_H_
#define ZNB_STRING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "znb/export.h"

class ZnUtf8ToUC;

class ZNB_CORE_API ZnbString {
 public:
  // A null string.
  ZnbString();
  // Shares other's record, or borrows the same borrowed text; null stays null.
  ZnbString(const ZnbString& other);
  // borrow false: an owned copy of `text` (null text: a null string).
  // borrow true: borrows `text` in place (null text: a null string).
  ZnbString(const char* text, bool borrow);
  virtual ~ZnbString();

  // Takes other's state as the copy constructor does; nothing happens when
  // both already refer to the same record or the same borrowed text.
  const ZnbString& operator=(const ZnbString& other);

  // ---- State and access ----
  bool isNull() const;
  // Characters; 0 for null.
  unsigned int length() const;
  // Bytes plus 1 for the terminator; 1 for null.
  unsigned int cStrSize() const;
  // The text; an empty text (never a null pointer) for a null string.
  const char* asCstr() const;
  // Makes the string null. With `wipe`, a record this call frees is zeroed over
  // its whole capacity first; a record others still share is left intact.
  void setNull(bool wipe);

  // ---- Assignment: always owned; source text may lie inside this string ----
  // Copy of `text`; a null text gives an empty string.
  const ZnbString& assign(const char* text);
  // Copy of the first `count` characters (negative or too large: all).
  const ZnbString& assign(const char* text, int count);
  // Copy of the longest run of whole, valid characters at the start of `text`
  // that fits in `maxBytes` bytes; stops at the first invalid sequence.
  const ZnbString& assignBytes(const char* text, int maxBytes);
  // Decimal text ("%d", "%I64i", "%I64u").
  const ZnbString& assign(int value);
  const ZnbString& assign(int64_t value);
  const ZnbString& assign(uint64_t value);
  // "%.15g", with '.' as decimal point whatever the C locale.
  const ZnbString& assign(double value);

  // ---- Appending; *error (when given) is set true on failure, else false ----
  // A null string takes other's state as operator= would; a null other
  // appends nothing.
  ZnbString& append(const ZnbString& other, bool* error = nullptr);
  // The first `count` characters of `text` (negative or too large: all; 0:
  // nothing). A null string becomes owned, empty for count 0.
  ZnbString& append(const char* text, int count, bool* error);
  // All of `text`. A null text makes a null string empty and a borrowed one
  // owned, and leaves an owned one alone. Inline for its common case (below).
  // Inline for speed, yet exported too (string.cc emits it), so that hosts
  // and plug-ins built before it became inline still find it.
  ZNB_CORE_API ZnbString& append(const char* text, bool* error = nullptr);

  // ---- Comparison ----
  // Null equals null and sorts before everything else. Case sensitive:
  // unsigned byte order, -1, 0 or 1. Otherwise the character layer's
  // case-insensitive order (np_uchar_icomp): negative, 0 or positive.
  int compare(const ZnbString& other, bool caseSensitive) const;
  // As above; a null pointer plays the null string.
  int compare(const char* text, bool caseSensitive) const;

  // ---- Searching: character indexes, -1 when not found ----
  // Occurrences are byte-exact and start where a character starts: bytes of
  // `what` that appear inside a character (from its second byte on) do not
  // count, while a stray continuation byte, a character of its own, does.
  // First occurrence of `what` at or after character `start` (negative: 0).
  // -1 for a null or empty `what` or a null string.
  int find(const ZnbString& what, int start) const;
  // Last occurrence of `what`; overlapping occurrences count.
  int rfind(const ZnbString& what) const;

  // ---- New strings cut from this one (null for a null string) ----
  // `count` characters from character `start` (negative or too many: to the
  // end); a start past the end gives an empty string.
  ZnbString mid(unsigned int start, int count);
  // The last `count` characters (0 or negative: empty; too many: all).
  ZnbString right(int count);
  // Replaces at most `count` (negative: all) non-overlapping occurrences (as
  // find counts them) of `what` at or after character `start` by `with`; the first `start`
  // characters are kept. An empty or null `what` never matches. A start
  // beyond the text keeps all of it. Null when memory runs out.
  ZnbString replace(const ZnbString& what, const ZnbString& with, unsigned int start, int count);

  // ---- Editing in place ----
  // Removes white space at the start and/or end; returns the characters
  // removed. 0 and no change (borrowed text stays borrowed) when there is
  // nothing to remove or memory runs out.
  int trim(bool left, bool right);
  // Removes leading and/or trailing characters whose code point is `ch`
  // (-1: invalid sequences). Returns as trim.
  int trimChar(int ch, bool left, bool right);
  // Keeps the first `count` characters. When memory runs out (a shared or
  // borrowed text must be copied first) the string becomes null.
  void truncate(unsigned int count);
  // Unicode case mapping into a new record; false when memory runs out.
  bool uppercase();
  bool lowercase();

  // ---- Numbers (0 and *error true on failure, including a null string) ----
  int asInt(bool* error = nullptr);
  int64_t asInt64(bool* error = nullptr);
  uint64_t asSize(bool* error = nullptr);
  double asDouble(bool* error = nullptr);

  // ---- 16-bit text (znb/ucs2.h) ----
  // The text as UTF-16 with a zero unit, in a new ZnUtf8ToUC that the caller
  // gives back with release(); a null string converts as an empty text (one
  // zero unit). Null when memory runs out.
  ZnUtf8ToUC* asUCS2() const;
  // Assigns the UTF-8 form of `text`, up to its first zero unit, as an owned
  // copy; an empty (or null) `text` gives an empty, non-null string. When
  // memory runs out the string is left as it was.
  const ZnbString& fromUCS2(const unsigned short* text);

  // The owned text of one or more strings (defined below, so that the common
  // append can be inline).
  struct InternalString;
  // Private to the string: its helpers, in string.cc.
  struct Ops;

 private:
  // append(text) for a text of `bytes` bytes on every path but the inline
  // one; sets *error (when given).
  ZnbString& appendMeasured(const char* text, size_t bytes, bool* error);
  bool doAssign(const char* text, int count, int bytes);
  bool doAppend(const char* text, int count, int bytes);
  static InternalString* newString(unsigned int bytes);
  bool prepWrite();
  void replaceString(InternalString* record);
  bool convertStatic();

  InternalString* record_;
  const char* borrowed_;
  uint32_t borrowedChars_;
  uint32_t borrowedBytes_;
};

// Records and their buffers come from the memory pool, which does not clear
// memory: every byte read was written first.
struct ZnbString::InternalString {
  char* text;                  // bytes of text, then a zero byte
  std::atomic<int32_t> count;  // strings holding this record
  uint32_t capacity;           // bytes allocated for text, terminator included
  uint32_t bytes;              // bytes of text, terminator excluded
  uint32_t chars;              // characters of text, as np_uchar_length counts them
};

// The common append, a short ASCII piece into a record this string holds
// alone and that has room for it, costs no call: the length of a literal
// folds away, and each ASCII byte is a character of its own that joins no
// cut-short sequence before it, so there is nothing to count.
inline ZnbString& ZnbString::append(const char* text, bool* error) {
  if (text == nullptr) return appendMeasured(text, 0, error);
  const size_t bytes = std::strlen(text);
  InternalString* const record = record_;
  if (record != nullptr && bytes - 1 < 16 && bytes < record->capacity - record->bytes &&
      record->count.load(std::memory_order_acquire) < 2) {
    unsigned char high = 0;
    for (size_t i = 0; i < bytes; ++i) high |= static_cast<unsigned char>(text[i]);
    if (high < 0x80) {
      // The counts are written apart, around the text: the byte count is
      // read again by the next append, and one wide write of both would
      // slow that read down.
      const uint32_t used = record->bytes;
      record->chars += static_cast<uint32_t>(bytes);
      char* const end = record->text + used;
      std::memcpy(end, text, bytes);
      end[bytes] = '\0';
      record->bytes = used + static_cast<uint32_t>(bytes);
      if (error != nullptr) *error = false;
      return *this;
    }
  }
  return appendMeasured(text, bytes, error);
}

// Null before non-null; otherwise unsigned byte order.
ZNB_CORE_API bool operator<(const ZnbString& a, const ZnbString& b);

// Orders strings by compare(b, true).
struct ZNB_CORE_API ZnbStringLess {
  bool operator()(const ZnbString& a, const ZnbString& b) const;
};

// Orders strings by compare(b, false).
struct ZNB_CORE_API ZnbStringLessInsensitive {
  bool operator()(const ZnbString& a, const ZnbString& b) const;
};

#endif  // ZNB_STRING_H_
