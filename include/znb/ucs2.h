// Conversion between the UTF-8 text the system keeps and the 16-bit text some
// interfaces want.
//
// The 16-bit form is UTF-16 in the platform's byte order, called UCS-2 in
// these names: characters above U+FFFF become surrogate pairs on the way in
// and are joined again on the way out. Conversion never fails on bad input:
// each invalid UTF-8 sequence (its maximal subpart: the lead byte and the
// following bytes that could still have continued it) becomes one U+FFFD, and
// so does each unpaired surrogate on the way back.
//
// ZnUtf8ToUC holds the 16-bit form of a UTF-8 text; ZnUCToUtf8 is a 16-bit
// buffer for a caller to fill, read back as UTF-8. Both take their buffers
// from ZnbMemPool, so the pool must be initialised while they hold any. The
// free functions convert between caller buffers and need no pool.
//
//   ZnUtf8ToUC wide;
//   if (wide.set("Gr\xC3\xBC\xC3\x9F" "e")) use(wide.ucString(), wide.bufLength());
//
//   ZnUCToUtf8 narrow;
//   if (narrow.set(64)) {
//     fill(narrow.getUCBuffer(), 64);             // at most 64 units, then a zero unit
//     const char* text = narrow.utf8String();     // owned by `narrow`; null if memory ran out
//   }
//
// Running out of pool memory is the only failure; the functions below say
// what each leaves behind. Thread safety: none; an object belongs to one
// thread at a time. Objects are copied deeply, so two never share a buffer.

#ifndef ZNB_UCS2_H_
#define ZNB_UCS2_H_

#include "znb/export.h"

// The 16-bit form of one UTF-8 text, with a terminating zero unit.
class ZNB_CORE_API ZnUtf8ToUC {
 public:
  // No text: length 0, no buffer.
  ZnUtf8ToUC();
  // Frees the buffer, as set(nullptr).
  ~ZnUtf8ToUC();

  // Copies other's length and, into a buffer of its own, other's units. When
  // the pool cannot serve the copy, the object has other's length and no
  // buffer, as after a failed set. Self-assignment changes nothing.
  ZnUtf8ToUC(const ZnUtf8ToUC& other);
  ZnUtf8ToUC& operator=(const ZnUtf8ToUC& other);

  // Frees the current buffer. A null `utf8` leaves length 0 and no buffer and
  // returns true. Otherwise converts the whole text, terminator included, into
  // a new buffer from the pool; the length is its units, terminator included
  // (so an empty text gives length 1 and one zero unit). When the pool cannot
  // serve, returns false with no buffer; the length then still says how many
  // units the text needs (0 for a text of more than 2^30 - 1 units, which
  // counts as running out of memory).
  [[nodiscard]] bool set(const char* utf8);

  // The converted text with its zero unit; null when there is no buffer. The
  // object owns it until the next set or its destruction.
  unsigned short* ucString();
  // Units in the buffer, terminator included; 0 when there is no text.
  int bufLength();
  // 2 × bufLength().
  int bufLengthBytes();

  // Frees the buffer and deletes the object. REQUIRES: the object was made
  // with new (as ZnbString::asUCS2 makes it); it must not be used afterwards.
  void release();

 private:
  int length_;
  unsigned short* buffer_;
};

// A 16-bit buffer for a caller to fill, read back as UTF-8.
class ZNB_CORE_API ZnUCToUtf8 {
 public:
  // No buffer, no UTF-8 text, length 0.
  ZnUCToUtf8();
  // Frees the buffer and the UTF-8 text, as set(0).
  ~ZnUCToUtf8();

  // Copies other's length, buffer (all of its units) and UTF-8 text into
  // blocks of its own. When the pool cannot serve the copy, the object has
  // other's length and neither buffer nor UTF-8 text, as after a failed set.
  // Self-assignment changes nothing.
  ZnUCToUtf8(const ZnUCToUtf8& other);
  ZnUCToUtf8& operator=(const ZnUCToUtf8& other);

  // Frees the buffer and the UTF-8 text and records `length`. Length 0: no
  // buffer, returns true. Otherwise takes room for `length` units and a zero
  // unit from the pool and writes the zero unit at index `length`; the units
  // before it are not cleared. Returns false with no buffer when the pool
  // cannot serve. A negative length, or one above 2^30 - 1, is refused: false,
  // length 0, no buffer.
  [[nodiscard]] bool set(int length);

  // The buffer, for the caller to write at most bufLength() units followed by
  // a zero unit; null when there is none.
  unsigned short* getUCBuffer();
  // The length given to set, terminator not included.
  int bufLength();
  // 2 × bufLength().
  int bufLengthBytes();

  // The buffer's text, up to its first zero unit (and never past bufLength()
  // units), as UTF-8 with a terminator. The first call converts and keeps the
  // result; later calls return the same text, without seeing later writes
  // into the buffer, until the next set. Null when there is no buffer or the
  // pool cannot serve. The object owns the result.
  char* utf8String();

  // Frees the buffer and the UTF-8 text and deletes the object. REQUIRES: the
  // object was made with new; it must not be used afterwards.
  void release();

 private:
  unsigned short* buffer_;
  char* utf8_;
  int length_;
};

// Converts `source` up to and including its zero unit into `destination`,
// writing at most `destinationBytes` bytes. The destination always ends up
// terminated inside its size: when the text and terminator do not fit, it
// holds the longest prefix of whole characters that fits before a
// terminator (a character is never cut). Bytes after the terminator may be
// overwritten. Nothing happens when `destination` is null or
// `destinationBytes` is not positive; a null `source` converts as an empty
// text. REQUIRES: `source` (when not null) is terminated by a zero unit.
ZNB_CORE_API void convertUCToUtf8(const unsigned short* source, char* destination, int destinationBytes);

// Converts `source` up to and including its terminator into `destination`,
// writing at most `destinationUnits` units. When the text and terminator do
// not fit, the destination holds the longest prefix of whole characters that
// fits before a zero unit (a surrogate pair is never split). Units after the
// terminator may be overwritten. Nothing happens when `destination` is null or
// `destinationUnits` is not positive; a null `source` converts as an empty
// text. REQUIRES: `source` (when not null) is terminated by a zero byte.
ZNB_CORE_API void convertUtf8ToUC(const char* source, unsigned short* destination, int destinationUnits);

#endif  // ZNB_UCS2_H_
