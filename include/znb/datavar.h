// znbType and ZnbDatavar: the kinds of value the system moves between data
// sources, cursors and templates, and a variant that holds one of them.
//
// A variant is null or holds one value of a znbType. Its value lives in a
// record taken from the memory pool and shared between copies through an
// atomic reference count; a holder that writes gets its own record first
// (copy on write), so a write never changes what another copy sees.
//
//   ZnbDatavar v;                 // null
//   v.assign(int64_t{42});        // Integer
//   ZnbDatavar copy(v);           // shares the record
//   v.assign("abc");              // v gets a fresh record; copy stays 42
//   copy.asString();              // "42"
//   v.setType(ZNB_TYPE_INTEGER);  // false: "abc" is no number, v holds 0
//
// Failures never throw: conversions report through their `error` flag (which
// may be null; it is set to false on entry and true on failure), running out
// of memory leaves the variant null, and comparing variants of different types
// is reported through the assertion handlers.
//
// Thread safety: copies of one variant may be used, changed and destroyed by
// different threads at once. One ZnbDatavar object must not be used by
// several threads when any of them changes it.

#ifndef ZNB_DATAVAR_H_
#define ZNB_DATAVAR_H_

#include <cstdint>

#include "znb/date.h"
#include "znb/export.h"
#include "znb/real.h"
#include "znb/string.h"

class ZnbBlob;  // znb/blob.h; include it to call asBlob or assign a blob.

// The kinds of value; the numbers are fixed (they are stored and exchanged).
// Any int converts safely; values outside the table are rejected where used.
enum znbType : int {
  ZNB_TYPE_UNKNOWN = 0,  // raw bytes, as given
  ZNB_TYPE_BOOLEAN = 1,  // 1 byte, 0 or 1
  ZNB_TYPE_INTEGER = 2,  // signed 64-bit integer
  ZNB_TYPE_REAL = 3,     // an exact decimal (ZnbReal)
  ZNB_TYPE_STRING = 4,   // UTF-8 text with a terminating zero byte
  ZNB_TYPE_DATE = 5,     // the date number of ZnbDate
  ZNB_TYPE_BINARY = 6    // a ZnbBlob
};

// The type of the first name of the table "Unknown", "Boolean", "Integer",
// "Real", "String", "Date", "Date (MDY)", "Date (DMY)", "Date (YMD)", "Binary"
// that equals `name` without regard to case; ZNB_TYPE_UNKNOWN when none does
// (a null name included).
ZNB_CORE_API znbType znbTypeFromString(const char* name);
// The same; `*dateOrder` (when not null) is set to 0 (month-day-year) and then
// to 1 for "Date (DMY)" (day-month-year) or 2 for "Date (YMD)" (year-month-day).
ZNB_CORE_API znbType znbTypeFromString(const char* name, int* dateOrder);
// The first name of that table for `type` ("Date" for ZNB_TYPE_DATE); an
// empty text for a value outside the table. The text is static.
ZNB_CORE_API const char* znbTypeToString(znbType type);

class ZNB_CORE_API ZnbDatavar {
 public:
  // Null.
  ZnbDatavar();
  // Shares other's record.
  ZnbDatavar(const ZnbDatavar& other);
  virtual ~ZnbDatavar();

  // Nothing when both hold the same record; otherwise releases this
  // variant's record and shares other's.
  const ZnbDatavar& operator=(const ZnbDatavar& other);

  // ---- State ----
  // True without a value, and for a Real or Binary value whose object is
  // null. An empty string is not null.
  bool isNull() const;
  void setNull();
  // ZNB_TYPE_UNKNOWN when null.
  znbType type() const;
  // The characters of a String value; -1 for every other type and for null.
  int length() const;
  // The stored bytes: null gives a null pointer and size 0; Real its 24 raw
  // decimal bytes (as ZnbReal::asFD writes them, not normalised); Binary the
  // ZnbBlob object with size 0; every other type its plain storage (a String
  // with its terminator). `size` may be null. Valid until the variant changes.
  const void* getRaw(unsigned int* size) const;
  // The raw size of a type: 1 Boolean, 8 Integer and Date, 24 Real, else 0.
  static int getRawSizeReq(znbType type);

  // ---- Assignment: each returns this variant ----
  // A null source (null text, string, real, date or blob) makes the variant
  // null, and so does running out of memory.
  const ZnbDatavar& assign(bool value);
  const ZnbDatavar& assign(int value);
  const ZnbDatavar& assign(int64_t value);
  // Real: the decimal ZnbReal::assign(double) makes (0.1 is exactly 0.1). A
  // binary floating point value is never stored as such.
  const ZnbDatavar& assign(float value);
  const ZnbDatavar& assign(double value);
  // String: the whole text.
  const ZnbDatavar& assign(const char* text);
  // String: the first `count` characters of text, or all of a shorter text.
  const ZnbDatavar& assign(const char* text, unsigned int count);
  // String: the longest run of whole valid characters at the start of text
  // whose size does not pass maxBytes (as ZnbString::assignBytes).
  const ZnbDatavar& assignBytes(const char* text, unsigned int maxBytes);
  const ZnbDatavar& assign(const ZnbString& s);
  const ZnbDatavar& assign(const ZnbReal& r);
  const ZnbDatavar& assign(const ZnbDate& d);
  const ZnbDatavar& assign(const ZnbBlob& b);
  // assign(type, data, size, false).
  const ZnbDatavar& assign(znbType type, const void* data, unsigned int size);
  // Raw storage of `type`. Null data or size 0: null. Real: exactly 24 bytes
  // read by ZnbReal::assign(words, swap) (any other size leaves a null
  // ZnbReal). Boolean 1, Integer and Date 8 bytes, Unknown and String any
  // size (a String's bytes must include its terminator); a size that does
  // not fit leaves zero-filled storage. Binary: a null blob (no bytes are
  // copied).
  const ZnbDatavar& assign(znbType type, const void* data, unsigned int size, bool swap);
  // The `size` bytes of text as a String (a terminator added), then converted
  // in place with setType(type) when type is not String; a conversion that
  // fails is not reported (see setType for what remains).
  const ZnbDatavar& build(znbType type, const void* text, unsigned int size);

  // ---- Conversions (a null variant gives false, 0, or a null object
  // without error; see each type's rules in datavar.cc) ----
  bool asBool(bool* error = nullptr) const;
  int asInt(bool* error = nullptr) const;
  int64_t asInt64(bool* error = nullptr) const;
  uint64_t asSize(bool* error = nullptr) const;
  double asDouble(bool* error = nullptr) const;
  float asFloat(bool* error = nullptr) const;
  ZnbReal asReal(bool* error = nullptr) const;
  ZnbDate asDate() const;
  // Boolean "true"/"false", Integer decimal, Real ZnbReal::asString(), String
  // a copy, Date as ZnbDate::asString(iso, milliseconds) with the
  // process-wide text flags (znbDateGetTextFlags); Unknown and Binary null.
  ZnbString asString() const;
  ZnbBlob asBlob(bool* error = nullptr) const;

  // Converts the value in place to `type`; true on success. Null variant or
  // a type outside Boolean..Binary: false. A failed conversion may leave
  // a value (Integer 0) or a null variant.
  bool setType(znbType type);

  // Shortens a String value to at most `count` characters and, unless
  // maxBytes is -1, at most maxBytes bytes (terminator excluded), never
  // splitting a character. Other types and null: nothing.
  void truncate(int count, int maxBytes);

  // -1, 0 or 1. Null sorts first (two nulls are equal). Different types: the
  // assertion "compare type mismatch" and -1. Boolean false < true, Integer
  // signed, Real numeric, String byte-wise, Date by number; Unknown and
  // Binary values always compare equal.
  int compare(const ZnbDatavar& other) const;

  struct Record;

 private:
  bool makeWritable();
  bool newInstance(bool copy);
  bool prepare(znbType type, unsigned int size);
  void release();
  bool storeText(const char* text, unsigned int bytes, unsigned int chars);
  // True when `p` points into this variant's plain storage.
  bool insideStorage(const void* p) const;

  Record* record_;
};

// Orders variants for ordered containers: a.compare(b) < 0.
struct ZNB_CORE_API ZnbDatavarLess {
  bool operator()(const ZnbDatavar& a, const ZnbDatavar& b) const;
};

#endif  // ZNB_DATAVAR_H_
