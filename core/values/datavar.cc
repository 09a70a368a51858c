// znbType names and ZnbDatavar: a copy-on-write variant whose value record
// comes from the memory pool.

#include "znb/datavar.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "znb/blob.h"
#include "znb/mempool.h"
#include "znb/runtime.h"
#include "znbb.h"
#include "znsys.h"

// The value record shared by copies of a variant: copying raises count, and any writer first goes
// through makeWritable or newInstance. Those leave the record unshared before it changes, so other
// holders keep their value.
struct ZnbDatavar::Record {
  int chars;      // characters of a String value
  void* data;     // plain storage, or the ZnbReal (Real) / ZnbBlob (Binary)
  ZnAtom count;   // variants holding this record
  znbType type;   // the kind of value held
  // For a String this counts the terminator, so a 5-byte text has size 6. A Boolean holds 1 byte
  // and an Integer or Date holds 8.
  uint32_t size;  // bytes of plain storage; 0 for Real and Binary
};

namespace {

using Record = ZnbDatavar::Record;

// Like strings, a text of more bytes than this counts as running out of
// memory (so sizes with a terminator fit the record and character counts
// fit an int).
constexpr size_t kMaxTextBytes = 0x7FFFFFFE;

// One row of the name table; dateOrder tells the date variants apart for znbTypeFromString.
struct TypeName {
  const char* name;
  znbType type;
  int dateOrder;  // -1: not a date
};

// Both lookups read this table. znbTypeToString takes the first row of a type, so ZNB_TYPE_DATE
// names itself "Date" rather than one of the ordered forms.
constexpr TypeName kTypeNames[] = {
    {"Unknown", ZNB_TYPE_UNKNOWN, -1}, {"Boolean", ZNB_TYPE_BOOLEAN, -1},
    {"Integer", ZNB_TYPE_INTEGER, -1}, {"Real", ZNB_TYPE_REAL, -1},
    {"String", ZNB_TYPE_STRING, -1},   {"Date", ZNB_TYPE_DATE, 0},
    {"Date (MDY)", ZNB_TYPE_DATE, 0},  {"Date (DMY)", ZNB_TYPE_DATE, 1},
    {"Date (YMD)", ZNB_TYPE_DATE, 2},  {"Binary", ZNB_TYPE_BINARY, -1},
};

// Real and Binary keep an object behind data rather than plain bytes, so they are destroyed by
// type and never copied byte for byte.
bool isObjectType(znbType type) { return type == ZNB_TYPE_REAL || type == ZNB_TYPE_BINARY; }

// Each view is valid only while the record's type matches it.
ZnbReal* realOf(const Record* r) { return static_cast<ZnbReal*>(r->data); }
ZnbBlob* blobOf(const Record* r) { return static_cast<ZnbBlob*>(r->data); }
const char* textOf(const Record* r) { return static_cast<const char*>(r->data); }

// memcpy reads the 8 stored bytes without assuming anything about the alignment of pool storage;
// doubleOf reads a Date the same way.
int64_t int64Of(const Record* r) {
  int64_t v;
  std::memcpy(&v, r->data, sizeof v);
  return v;
}

double doubleOf(const Record* r) {
  double v;
  std::memcpy(&v, r->data, sizeof v);
  return v;
}

// Destroys the data by type and leaves the record without data.
void destroyData(Record* r) {
  // A Real is constructed in pool bytes, so its destructor runs before those bytes go back to the
  // pool. A Binary came from new and goes back through delete.
  if (r->type == ZNB_TYPE_REAL) {
    if (r->data != nullptr) {
      realOf(r)->~ZnbReal();
      ZnbMemPool::freeBytes(r->data);
    }
  } else if (r->type == ZNB_TYPE_BINARY) {
    delete blobOf(r);
  } else {
    ZnbMemPool::freeBytes(r->data);
  }
  // Clearing data and size lets prepare and freeRecord run on the record afterwards without
  // freeing the same storage twice.
  r->data = nullptr;
  r->size = 0;
}

// The creator is counted as the first holder. The record starts as Unknown with no data until
// prepare shapes it, and a pool failure yields null.
Record* newRecord() {
  void* p;
  if (!ZnbMemPool::getBytes(sizeof(Record), &p)) return nullptr;
  Record* r = static_cast<Record*>(p);
  r->chars = 0;
  r->data = nullptr;
  ::new (&r->count) ZnAtom();
  znAtomInit(&r->count, 1);
  r->type = ZNB_TYPE_UNKNOWN;
  r->size = 0;
  return r;
}

// This undoes newRecord in reverse order: the data, then the counter, then the record's own bytes.
void freeRecord(Record* r) {
  destroyData(r);
  r->count.~ZnAtom();
  ZnbMemPool::freeBytes(r);
}

// A date number truncated toward zero into [lo, hi]; false for a number
// outside that range or not a number (only raw bytes can hold one).
template <typename T>
bool truncateNumber(double d, T* out) {
  // Both bounds are exclusive, so lo sits one below the minimum. For int32_t, -2147483648.7 still
  // passes and truncates to the minimum; for uint64_t, lo is -1, so -0.5 becomes 0.
  const double lo = static_cast<double>(std::numeric_limits<T>::min()) - 1.0;
  // 2 to the power of digits is max + 1 and is exact in a double, whereas int64_t's max is not.
  // For int32_t, 2147483647.9 passes and gives 2147483647.
  const double hi = std::ldexp(1.0, std::numeric_limits<T>::digits);  // max + 1
  // The negated test also turns away NaN, since every comparison with NaN is false.
  if (!(d > lo && d < hi)) return false;
  *out = static_cast<T>(d);
  return true;
}

void setError(bool* error) {
  if (error != nullptr) *error = true;
}

// The word lists are tried first through np_uchar_icomp. After that only the first byte counts, so
// "0.5" is false and "12abc" is true. An empty or other text flags the error and yields false.
bool textAsBool(const char* text, bool* error) {
  static const char* const kTrue[] = {"TRUE", "T", "YES", "Y", "ON"};
  static const char* const kFalse[] = {"FALSE", "F", "NO", "N", "OFF"};
  for (const char* word : kTrue) {
    if (np_uchar_icomp(text, word) == 0) return true;
  }
  for (const char* word : kFalse) {
    if (np_uchar_icomp(text, word) == 0) return false;
  }
  if (text[0] == '0') return false;
  if (text[0] >= '1' && text[0] <= '9') return true;
  setError(error);
  return false;
}

}  // namespace

// ---- Type names ---------------------------------------------------------------

znbType znbTypeFromString(const char* name) { return znbTypeFromString(name, nullptr); }

znbType znbTypeFromString(const char* name, int* dateOrder) {
  // Rows with dateOrder -1 or 0 leave 0 in place. "Date (DMY)" reports 1, "Date (YMD)" reports 2,
  // and a null or unmatched name reports 0 and Unknown.
  if (dateOrder != nullptr) *dateOrder = 0;
  if (name == nullptr) return ZNB_TYPE_UNKNOWN;
  for (const TypeName& row : kTypeNames) {
    if (np_uchar_icomp(name, row.name) == 0) {
      if (dateOrder != nullptr && row.dateOrder > 0) *dateOrder = row.dateOrder;
      return row.type;
    }
  }
  return ZNB_TYPE_UNKNOWN;
}

// A type with no row gives an empty name rather than null.
const char* znbTypeToString(znbType type) {
  for (const TypeName& row : kTypeNames) {
    if (row.type == type) return row.name;
  }
  return "";
}

// ---- Records --------------------------------------------------------------------

ZnbDatavar::ZnbDatavar() : record_(nullptr) {}

// A copy shares the record and only raises its count; no value is copied.
ZnbDatavar::ZnbDatavar(const ZnbDatavar& other) : record_(other.record_) {
  if (record_ != nullptr) znAtomAdd(&record_->count);
}

ZnbDatavar::~ZnbDatavar() { release(); }

// Assigning the same record is a no-op. Otherwise the incoming record is counted before the old
// one is released, so it never passes through a zero count.
const ZnbDatavar& ZnbDatavar::operator=(const ZnbDatavar& other) {
  if (record_ == other.record_) return *this;
  Record* shared = other.record_;
  if (shared != nullptr) znAtomAdd(&shared->count);
  release();
  record_ = shared;
  return *this;
}

// record_ is cleared first so the variant never points at a freed record. A result below 1 from
// znAtomSub frees the record, data included.
void ZnbDatavar::release() {
  Record* r = record_;
  record_ = nullptr;
  if (r != nullptr && znAtomSub(&r->count) < 1) freeRecord(r);
}

// A null variant simply has no record; no type is kept.
void ZnbDatavar::setNull() { release(); }

// An unshared record is reused as it is; a shared one is left to its other
// holders and replaced by an empty record.
bool ZnbDatavar::makeWritable() {
  // A count below 2 means this variant is the only holder; the old content stays for prepare to
  // reshape. Returns false when the pool fails, leaving the variant null.
  if (record_ != nullptr && znAtomGet(&record_->count) < 2) return true;
  release();
  record_ = newRecord();
  return record_ != nullptr;
}

// Unlike makeWritable, a null or unshared variant is left exactly as it is. With copy, a shared
// record's plain bytes, type, size and chars move to the fresh record. A Real or Binary is not
// copied, so the fresh record stays Unknown and empty. A failed copy leaves the variant null and
// returns false.
bool ZnbDatavar::newInstance(bool copy) {
  if (record_ == nullptr || znAtomGet(&record_->count) < 2) return true;
  Record* old = record_;
  Record* fresh = newRecord();
  if (fresh != nullptr && copy && !isObjectType(old->type)) {
    if (old->size > 0) {
      if (!ZnbMemPool::getBytes(old->size, &fresh->data)) {
        freeRecord(fresh);
        fresh = nullptr;
      } else {
        std::memcpy(fresh->data, old->data, old->size);
      }
    }
    if (fresh != nullptr) {
      fresh->type = old->type;
      fresh->size = old->size;
      fresh->chars = old->chars;
    }
  }
  release();
  record_ = fresh;
  return fresh != nullptr;
}

// Makes the (writable) record hold zeroed storage, or a Real or Binary
// object, for `type`. On failure the variant is null.
bool ZnbDatavar::prepare(znbType type, unsigned int size) {
  // The record must be non-null and unshared, as makeWritable leaves it. From Real to Binary, this
  // line destroys the Real; the type is still Real, so the next branch skips and a new blob is
  // made.
  Record* r = record_;
  if (isObjectType(r->type) && r->type != type) destroyData(r);  // leaves no data
  r->chars = 0;
  if (isObjectType(type)) {
    // Going from a plain type to Real or Binary frees the plain bytes first, so data can hold the
    // object.
    if (!isObjectType(r->type)) destroyData(r);  // plain storage, if any
    r->type = type;
    r->size = 0;
    // An object of the same type survives and keeps its old value until the caller overwrites it.
    if (r->data != nullptr) return true;
    if (type == ZNB_TYPE_REAL) {
      if (ZnbMemPool::getBytes(sizeof(ZnbReal), &r->data)) ::new (r->data) ZnbReal();
    } else {
      r->data = new (std::nothrow) ZnbBlob();
    }
    if (r->data != nullptr) return true;
    setNull();
    return false;
  }
  r->type = type;
  // Fixed types ignore the requested size. A String or Unknown asked for 0 bytes has nothing to
  // hold and ends null.
  unsigned int need = size;
  if (type == ZNB_TYPE_BOOLEAN) need = 1;
  if (type == ZNB_TYPE_INTEGER || type == ZNB_TYPE_DATE) need = 8;
  if (need == 0) {
    setNull();
    return false;
  }
  // Storage of the same size is reused. Otherwise the new bytes are taken before the old ones are
  // freed.
  if (need != r->size) {
    void* fresh;
    if (!ZnbMemPool::getBytes(need, &fresh)) {
      setNull();
      return false;
    }
    ZnbMemPool::freeBytes(r->data);
    r->data = fresh;
    r->size = need;
  }
  // The zero fill gives a fresh String its terminator and leaves short raw input as false or 0.
  std::memset(r->data, 0, need);
  return true;
}

// Only plain storage counts; Real and Binary report size 0. Comparing the offset avoids overflow
// in begin + size: with size 6, offset 5 is inside and offset 6 is not.
bool ZnbDatavar::insideStorage(const void* p) const {
  if (record_ == nullptr || record_->size == 0) return false;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(record_->data);
  return at >= begin && at - begin < record_->size;
}

// Stores `bytes` bytes of text plus a terminator as a String of `chars`
// characters. The text may lie inside this variant's own storage.
bool ZnbDatavar::storeText(const char* text, unsigned int bytes, unsigned int chars) {
  // An unshared String record of the same size takes a text from elsewhere
  // in place.
  Record* r = record_;
  // The fast path excludes a source inside the storage, since memcpy may not copy between
  // overlapping ranges.
  if (r != nullptr && r->type == ZNB_TYPE_STRING && r->size == bytes + 1 && !insideStorage(text) &&
      znAtomGet(&r->count) < 2) {
    std::memcpy(r->data, text, bytes);
    static_cast<char*>(r->data)[bytes] = '\0';
    r->chars = static_cast<int>(chars);
    return true;
  }
  void* stash = nullptr;
  // prepare may free or zero the storage the text lives in, so the text is copied to a stash
  // first.
  if (insideStorage(text)) {
    // Preparing the storage would clear the source: copy it out first.
    if (!ZnbMemPool::getBytes(bytes + 1, &stash)) {
      setNull();
      return false;
    }
    std::memcpy(stash, text, bytes);
    text = static_cast<const char*>(stash);
  }
  // The record may be a new one here, and on failure the variant is null.
  const bool ok = makeWritable() && prepare(ZNB_TYPE_STRING, bytes + 1);
  if (ok) {
    std::memcpy(record_->data, text, bytes);  // the terminator is the zero fill
    record_->chars = static_cast<int>(chars);
  }
  ZnbMemPool::freeBytes(stash);
  return ok;
}

// ---- State ----------------------------------------------------------------------

bool ZnbDatavar::isNull() const {
  // Only Real and Binary can hold a null value inside a record; any plain type with a record is
  // not null.
  if (record_ == nullptr) return true;
  if (record_->type == ZNB_TYPE_REAL) return realOf(record_)->isNull();
  if (record_->type == ZNB_TYPE_BINARY) return blobOf(record_)->isNull();
  return false;
}

znbType ZnbDatavar::type() const { return record_ != nullptr ? record_->type : ZNB_TYPE_UNKNOWN; }

// -1 tells a non-String or null variant apart from an empty String.
int ZnbDatavar::length() const {
  return record_ != nullptr && record_->type == ZNB_TYPE_STRING ? record_->chars : -1;
}

// A Real exposes its 24 raw bytes through rawWords. Every other type exposes its data and size,
// which for a String includes the terminator.
const void* ZnbDatavar::getRaw(unsigned int* size) const {
  unsigned int n = 0;
  const void* p = nullptr;
  if (record_ != nullptr) {
    if (record_->type == ZNB_TYPE_REAL) {
      p = realOf(record_)->rawWords();
      n = 24;
    } else {
      p = record_->data;
      n = record_->size;
    }
  }
  if (size != nullptr) *size = n;
  return p;
}

// These are the sizes prepare forces and assign(type, data, size) takes as a value. 0 means no
// fixed size.
int ZnbDatavar::getRawSizeReq(znbType type) {
  switch (type) {
    case ZNB_TYPE_BOOLEAN:
      return 1;
    case ZNB_TYPE_INTEGER:
    case ZNB_TYPE_DATE:
      return 8;
    case ZNB_TYPE_REAL:
      return 24;
    default:
      return 0;
  }
}

// ---- Assignment -------------------------------------------------------------------

const ZnbDatavar& ZnbDatavar::assign(bool value) {
  // A failed allocation leaves the variant null rather than false.
  if (makeWritable() && prepare(ZNB_TYPE_BOOLEAN, 1)) *static_cast<unsigned char*>(record_->data) = value ? 1 : 0;
  return *this;
}

const ZnbDatavar& ZnbDatavar::assign(int value) { return assign(static_cast<int64_t>(value)); }

const ZnbDatavar& ZnbDatavar::assign(int64_t value) {
  // An unshared Integer record takes the new value as it is.
  Record* r = record_;
  // An unshared Integer already has its 8 bytes, so makeWritable and prepare are skipped.
  if (r != nullptr && r->type == ZNB_TYPE_INTEGER && znAtomGet(&r->count) < 2) {
    std::memcpy(r->data, &value, 8);
    return *this;
  }
  if (makeWritable() && prepare(ZNB_TYPE_INTEGER, 8)) std::memcpy(record_->data, &value, 8);
  return *this;
}

const ZnbDatavar& ZnbDatavar::assign(float value) { return assign(static_cast<double>(value)); }

const ZnbDatavar& ZnbDatavar::assign(double value) {
  // prepare keeps an existing Real object, which then takes the new value.
  if (makeWritable() && prepare(ZNB_TYPE_REAL, 0)) realOf(record_)->assign(value);
  return *this;
}

const ZnbDatavar& ZnbDatavar::assign(const char* text) {
  if (text == nullptr) {
    setNull();
    return *this;
  }
  // The text is measured twice: strlen gives its bytes and np_uchar_length gives its characters.
  const size_t bytes = std::strlen(text);
  if (bytes > kMaxTextBytes) {
    setNull();
    return *this;
  }
  storeText(text, static_cast<unsigned int>(bytes), static_cast<unsigned int>(np_uchar_length(text)));
  return *this;
}

const ZnbDatavar& ZnbDatavar::assign(const char* text, unsigned int count) {
  if (text == nullptr) {
    setNull();
    return *this;
  }
  // The byte length is the distance to where np_uchar_seek stops after count characters.
  const char* end = np_uchar_seek(text, count);
  if (end == nullptr) return assign(text);  // shorter than count: all of it
  storeText(text, static_cast<unsigned int>(end - text), count);
  return *this;
}

const ZnbDatavar& ZnbDatavar::assignBytes(const char* text, unsigned int maxBytes) {
  if (text == nullptr) {
    setNull();
    return *this;
  }
  // The walk adds whole characters only, while they fit the limit. With maxBytes 4 and "ab"
  // followed by a 3-byte character, the walk stops at 2 bytes and 2 characters.
  const size_t limit = maxBytes < kMaxTextBytes ? maxBytes : kMaxTextBytes;
  size_t used = 0;
  unsigned int chars = 0;
  while (text[used] != '\0') {
    int width = 1;
    // A byte of 0x80 or more is decoded for its width; a negative result ends the text at that
    // character.
    if (static_cast<unsigned char>(text[used]) >= 0x80 && np_uchar_toint(text + used, &width) < 0) break;
    if (static_cast<size_t>(width) > limit - used) break;
    used += static_cast<size_t>(width);
    ++chars;
  }
  storeText(text, static_cast<unsigned int>(used), chars);
  return *this;
}

const ZnbDatavar& ZnbDatavar::assign(const ZnbString& s) {
  if (s.isNull()) {
    setNull();
    return *this;
  }
  // cStrSize counts the terminator, which storeText adds back itself.
  storeText(s.asCstr(), s.cStrSize() - 1, s.length());
  return *this;
}

const ZnbDatavar& ZnbDatavar::assign(const ZnbReal& r) {
  // A null Real makes the whole variant null, not a Real record holding null.
  if (r.isNull()) {
    setNull();
    return *this;
  }
  if (makeWritable() && prepare(ZNB_TYPE_REAL, 0)) *realOf(record_) = r;
  return *this;
}

const ZnbDatavar& ZnbDatavar::assign(const ZnbDate& d) {
  if (d.isNull()) {
    setNull();
    return *this;
  }
  // A Date is stored as its day number in 8 bytes, read back by doubleOf.
  const double number = d.asDouble();
  if (makeWritable() && prepare(ZNB_TYPE_DATE, 8)) std::memcpy(record_->data, &number, 8);
  return *this;
}

const ZnbDatavar& ZnbDatavar::assign(const ZnbBlob& b) {
  if (b.isNull()) {
    setNull();
    return *this;
  }
  // `b` may be this variant's own blob: an unshared record keeps it (and the
  // blob's self-assignment is safe), a shared one stays alive in its holders.
  if (makeWritable() && prepare(ZNB_TYPE_BINARY, 0)) *blobOf(record_) = b;
  return *this;
}

const ZnbDatavar& ZnbDatavar::assign(znbType type, const void* data, unsigned int size) {
  return assign(type, data, size, false);
}

const ZnbDatavar& ZnbDatavar::assign(znbType type, const void* data, unsigned int size, bool swap) {
  // The cast keeps a type below Unknown from passing the range test. An empty, null or oversized
  // input makes the variant null.
  if (data == nullptr || size == 0 || static_cast<int>(type) < ZNB_TYPE_UNKNOWN || type > ZNB_TYPE_BINARY ||
      size > kMaxTextBytes) {
    setNull();
    return *this;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // A String must end in its terminator; one is added when the bytes lack it,
  // so that counting characters never reads past them.
  const bool addTerminator = type == ZNB_TYPE_STRING && bytes[size - 1] != 0;
  // For "ab" given as 2 bytes, storage is 3, and prepare's zero fill supplies the terminator.
  const unsigned int storage = size + (addTerminator ? 1 : 0);
  void* stash = nullptr;
  // Only the caller's size bytes are needed from the stash; any added terminator comes from the
  // zero fill.
  if (insideStorage(data)) {
    if (!ZnbMemPool::getBytes(size, &stash)) {
      setNull();
      return *this;
    }
    std::memcpy(stash, data, size);
    bytes = static_cast<const unsigned char*>(stash);
  }
  if (makeWritable() && prepare(type, storage)) {
    Record* r = record_;
    switch (type) {
      case ZNB_TYPE_REAL:
        // Any size other than 24 leaves a null Real, which isNull then reports.
        if (size == 24) {
          uint64_t words[3];  // aligned copy of the caller's bytes
          std::memcpy(words, bytes, sizeof words);
          realOf(r)->assign(&words, swap);
        } else {
          realOf(r)->setNull();
        }
        break;
      case ZNB_TYPE_BINARY:
        *blobOf(r) = ZnbBlob();  // no bytes are taken; a kept blob is dropped too
        break;
      case ZNB_TYPE_BOOLEAN:
        // Stored as 0 or 1 so that equal truths compare equal.
        if (size == 1) *static_cast<unsigned char*>(r->data) = bytes[0] != 0 ? 1 : 0;
        break;
      case ZNB_TYPE_INTEGER:
      case ZNB_TYPE_DATE:
        // A size other than 8 leaves the value 0.
        if (size == 8) std::memcpy(r->data, bytes, 8);
        break;
      case ZNB_TYPE_STRING:
        std::memcpy(r->data, bytes, size);
        // Characters are counted up to the terminator now in place.
        r->chars = static_cast<int>(np_uchar_length(textOf(r)));
        break;
      case ZNB_TYPE_UNKNOWN:
        std::memcpy(r->data, bytes, size);
        break;
    }
  }
  ZnbMemPool::freeBytes(stash);
  return *this;
}

// The text is stored as a String, counted, and then converted. For example, "42" with
// ZNB_TYPE_INTEGER gives Integer 42. The result of setType is not checked, so "x" ends as Integer
// 0.
const ZnbDatavar& ZnbDatavar::build(znbType type, const void* text, unsigned int size) {
  if (text == nullptr || size == 0 || size > kMaxTextBytes) {
    setNull();
    return *this;
  }
  if (!storeText(static_cast<const char*>(text), size, 0)) return *this;
  record_->chars = static_cast<int>(np_uchar_length(textOf(record_)));
  if (type != ZNB_TYPE_STRING) setType(type);
  return *this;
}

// ---- Conversions ---------------------------------------------------------------

bool ZnbDatavar::asBool(bool* error) const {
  if (error != nullptr) *error = false;
  if (record_ == nullptr) return false;
  const Record* r = record_;
  switch (r->type) {
    case ZNB_TYPE_BOOLEAN:
      return *static_cast<const unsigned char*>(r->data) != 0;
    case ZNB_TYPE_INTEGER:
      return int64Of(r) != 0;
    case ZNB_TYPE_REAL:
      // A Real counts as true when the integer asInt64 gives for it is not 0.
      return realOf(r)->asInt64(error) != 0;
    case ZNB_TYPE_STRING:
      return textAsBool(textOf(r), error);
    default:
      setError(error);
      return false;
  }
}

int ZnbDatavar::asInt(bool* error) const {
  if (error != nullptr) *error = false;
  if (record_ == nullptr) return 0;
  const Record* r = record_;
  switch (r->type) {
    case ZNB_TYPE_BOOLEAN:
      return *static_cast<const unsigned char*>(r->data) != 0 ? 1 : 0;
    case ZNB_TYPE_INTEGER:
      // Only the low 32 bits are kept, with no error: 0x100000005 gives 5.
      return static_cast<int32_t>(static_cast<uint32_t>(int64Of(r)));  // low 32 bits
    case ZNB_TYPE_REAL: {
      bool failed = false;
      const int64_t v = realOf(r)->asInt64(&failed);
      // A Real outside the int32_t range flags an error rather than wrapping.
      if (failed || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) break;
      return static_cast<int>(v);
    }
    case ZNB_TYPE_STRING: {
      int32_t v = 0;
      // A parse result of 0 or less from zns_numparse is a failure.
      if (zns_numparse(textOf(r), &v, 0, 0) <= 0) break;
      return v;
    }
    case ZNB_TYPE_DATE: {
      int32_t v = 0;
      if (!truncateNumber(doubleOf(r), &v)) break;
      return v;
    }
    default:
      break;
  }
  setError(error);
  return 0;
}

int64_t ZnbDatavar::asInt64(bool* error) const {
  if (error != nullptr) *error = false;
  if (record_ == nullptr) return 0;
  const Record* r = record_;
  switch (r->type) {
    case ZNB_TYPE_BOOLEAN:
      return *static_cast<const unsigned char*>(r->data) != 0 ? 1 : 0;
    case ZNB_TYPE_INTEGER:
      return int64Of(r);
    case ZNB_TYPE_REAL:
      return realOf(r)->asInt64(error);
    case ZNB_TYPE_STRING: {
      int64_t v = 0;
      if (zns_numparse64(textOf(r), &v, 0, 0) <= 0) break;
      return v;
    }
    case ZNB_TYPE_DATE: {
      int64_t v = 0;
      if (!truncateNumber(doubleOf(r), &v)) break;
      return v;
    }
    default:
      break;
  }
  setError(error);
  return 0;
}

uint64_t ZnbDatavar::asSize(bool* error) const {
  if (error != nullptr) *error = false;
  if (record_ == nullptr) return 0;
  const Record* r = record_;
  switch (r->type) {
    case ZNB_TYPE_BOOLEAN:
      return *static_cast<const unsigned char*>(r->data) != 0 ? 1 : 0;
    case ZNB_TYPE_INTEGER:
      // A negative Integer is reinterpreted: -1 gives 2^64 - 1 with no error.
      return static_cast<uint64_t>(int64Of(r));
    case ZNB_TYPE_REAL:
      return realOf(r)->asSize(error);
    case ZNB_TYPE_STRING: {
      uint64_t v = 0;
      if (zns_numparseU64(textOf(r), &v, 0, 0) <= 0) break;
      return v;
    }
    case ZNB_TYPE_DATE: {
      uint64_t v = 0;
      if (!truncateNumber(doubleOf(r), &v)) break;
      return v;
    }
    default:
      break;
  }
  setError(error);
  return 0;
}

double ZnbDatavar::asDouble(bool* error) const {
  if (error != nullptr) *error = false;
  if (record_ == nullptr) return 0.0;
  const Record* r = record_;
  switch (r->type) {
    case ZNB_TYPE_BOOLEAN:
      return *static_cast<const unsigned char*>(r->data) != 0 ? 1.0 : 0.0;
    case ZNB_TYPE_INTEGER:
      return static_cast<double>(int64Of(r));
    case ZNB_TYPE_REAL:
      return realOf(r)->asDouble(error);
    case ZNB_TYPE_STRING: {
      double v = 0.0;
      if (zns_numparsedbl(textOf(r), &v) <= 0) break;
      return v;
    }
    case ZNB_TYPE_DATE:
      // A Date gives its stored day number unchanged.
      return doubleOf(r);
    default:
      break;
  }
  setError(error);
  return 0.0;
}

float ZnbDatavar::asFloat(bool* error) const {
  // A NaN from asDouble passes through the cast unchanged; 1e39 becomes positive infinity.
  const double d = asDouble(error);
  // Beyond float's range the narrowing is spelled out as an infinity.
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

ZnbReal ZnbDatavar::asReal(bool* error) const {
  if (error != nullptr) *error = false;
  ZnbReal result;
  if (record_ == nullptr) return result;
  const Record* r = record_;
  switch (r->type) {
    case ZNB_TYPE_BOOLEAN:
      result.assign(*static_cast<const unsigned char*>(r->data) != 0 ? 1.0 : 0.0);
      return result;
    case ZNB_TYPE_INTEGER:
      result.assign(int64Of(r));
      return result;
    case ZNB_TYPE_REAL:
      return *realOf(r);
    case ZNB_TYPE_STRING:
      result.assign(textOf(r));
      // A text that does not parse leaves a null Real and flags the error.
      if (result.isNull()) setError(error);
      return result;
    case ZNB_TYPE_DATE:
      result.assign(doubleOf(r));
      return result;
    default:
      setError(error);
      return result;
  }
}

// No error is reported: a Boolean, Integer, Unknown or Binary value, or an unreadable Real, gives
// a null date.
ZnbDate ZnbDatavar::asDate() const {
  if (record_ == nullptr) return ZnbDate();
  const Record* r = record_;
  switch (r->type) {
    case ZNB_TYPE_REAL: {
      bool failed = false;
      const double d = realOf(r)->asDouble(&failed);
      return failed ? ZnbDate() : ZnbDate(d);
    }
    case ZNB_TYPE_STRING:
      return ZnbDate(textOf(r));
    case ZNB_TYPE_DATE:
      return ZnbDate(doubleOf(r));
    default:
      return ZnbDate();
  }
}

namespace {

// An integer's decimal text, as ZnbString::assign(int64_t) writes it without
// its printf. One named result, so that it is built in the caller's place.
ZnbString integerText(int64_t value) {
  // int64_t's longest text, the minimum, is 20 characters. The last byte is held back for the
  // terminator.
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer - 1, value).ptr;
  *end = '\0';
  ZnbString text;
  text.assign(buffer);  // ASCII: counted a word at a time, no character walk
  return text;
}

}  // namespace

// Every case returns a new object rather than a named one that another case
// could not share: a returned name would be copied out, which costs the
// record's count a rise and a fall.
ZnbString ZnbDatavar::asString() const {
  if (record_ == nullptr) return ZnbString();
  const Record* r = record_;
  switch (r->type) {
    case ZNB_TYPE_BOOLEAN:
      // A Boolean is always spelled "true" or "false", whatever word it was parsed from.
      return ZnbString(*static_cast<const unsigned char*>(r->data) != 0 ? "true" : "false", true);
    case ZNB_TYPE_INTEGER:
      return integerText(int64Of(r));
    case ZNB_TYPE_REAL:
      return realOf(r)->asString();
    case ZNB_TYPE_STRING:
      return ZnbString(textOf(r), false);
    case ZNB_TYPE_DATE: {
      bool iso = false;
      bool milliseconds = false;
      // The text form of a Date follows the flags read on each call, so the same value may print
      // differently over time.
      znbDateGetTextFlags(&iso, &milliseconds);
      return ZnbDate(doubleOf(r)).asString(iso, milliseconds);
    }
    default:
      return ZnbString();
  }
}

ZnbBlob ZnbDatavar::asBlob(bool* error) const {
  if (error != nullptr) *error = false;
  if (record_ == nullptr) return ZnbBlob();
  const Record* r = record_;
  // A String converts with its terminator, because size counts it: "ab" gives 3 bytes.
  if (r->type == ZNB_TYPE_BINARY) return *blobOf(r);
  if (r->type == ZNB_TYPE_STRING) {
    ZnbBlob blob;
    if (blob.append(textOf(r), r->size)) return blob;
  }
  setError(error);
  return ZnbBlob();
}

// ---- Conversion in place ----------------------------------------------------------

bool ZnbDatavar::setType(znbType type) {
  // A null variant cannot convert. The same type succeeds at once, and Unknown as a target is
  // refused, leaving the value unchanged.
  if (record_ == nullptr) return false;
  const znbType from = record_->type;
  if (from == type) return true;
  if (type < ZNB_TYPE_BOOLEAN || type > ZNB_TYPE_BINARY) return false;
  bool failed = false;
  switch (type) {
    case ZNB_TYPE_BOOLEAN: {
      const bool value = asBool(&failed);
      // The value is assigned even when the conversion failed: a Date ends as Boolean false, and
      // the result is false.
      assign(value);
      return !failed;
    }
    case ZNB_TYPE_INTEGER: {
      int64_t value = 0;
      switch (from) {
        case ZNB_TYPE_BOOLEAN:
        case ZNB_TYPE_REAL:
        case ZNB_TYPE_STRING:
        case ZNB_TYPE_DATE:
          value = asInt64(&failed);
          break;
        // Unknown and Binary have no integer, so they become Integer 0 and report failure.
        default:
          failed = true;
          break;
      }
      assign(value);
      return !failed;
    }
    case ZNB_TYPE_REAL: {
      if (from == ZNB_TYPE_UNKNOWN || from == ZNB_TYPE_BINARY) {
        setNull();
        return false;
      }
      const ZnbReal value = asReal(&failed);
      assign(value);
      return !failed && !value.isNull();
    }
    case ZNB_TYPE_STRING: {
      // A value with no text (Unknown, Binary, a Real beyond text) leaves a
      // null variant; that is a failed conversion, not a success.
      const ZnbString value = asString();
      assign(value);
      return !value.isNull();
    }
    case ZNB_TYPE_DATE: {
      const ZnbDate value = asDate();
      assign(value);
      return !value.isNull();
    }
    case ZNB_TYPE_BINARY: {
      // Only a String becomes Binary; any other type is left unchanged.
      if (from != ZNB_TYPE_STRING) return false;
      const ZnbBlob value = asBlob(&failed);
      assign(value);
      return !failed;
    }
    default:
      return false;
  }
}

void ZnbDatavar::truncate(int count, int maxBytes) {
  if (record_ == nullptr || record_->type != ZNB_TYPE_STRING) return;
  // A negative count or byte limit sets no limit on its own. Only when both limits are already met
  // does the text stay untouched.
  const unsigned int bytes = record_->size - 1;
  // A negative count or byte limit sets no limit.
  const bool fewEnough = count < 0 || record_->chars <= count;
  if (fewEnough && (maxBytes < 0 || static_cast<unsigned int>(maxBytes) >= bytes)) return;
  // A shared String is copied first, so other holders keep the full text; a failed copy leaves the
  // variant unchanged.
  if (!newInstance(true)) return;
  Record* r = record_;
  size_t limit = r->size;
  // The limit counts the terminator: "abcdef" has size 7, and maxBytes 3 gives a limit of 4.
  if (maxBytes >= 0 && static_cast<size_t>(maxBytes) + 1 < limit) limit = static_cast<size_t>(maxBytes) + 1;
  const size_t n = count < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(count);
  char* text = static_cast<char*>(r->data);
  // The text is copied onto itself, and the count returned becomes the new byte length. The
  // allocation is not shrunk.
  const size_t copied = np_uchar_bufncopy(text, text, limit, n);
  r->size = static_cast<uint32_t>(copied + 1);
  r->chars = static_cast<int>(np_uchar_length(text));
}

// ---- Order -------------------------------------------------------------------------

int ZnbDatavar::compare(const ZnbDatavar& other) const {
  const Record* a = record_;
  const Record* b = other.record_;
  // A null variant sorts before any value, and two nulls are equal.
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  if (a->type != b->type) {
    // Values of different types have no order here. The assert is reported and -1 returned.
    znbAssertFailure("compare type mismatch", "znbdatavar", __LINE__);
    return -1;
  }
  switch (a->type) {
    case ZNB_TYPE_BOOLEAN: {
      const bool x = *static_cast<const unsigned char*>(a->data) != 0;
      const bool y = *static_cast<const unsigned char*>(b->data) != 0;
      if (x == y) return 0;
      return x ? 1 : -1;
    }
    case ZNB_TYPE_INTEGER: {
      const int64_t x = int64Of(a);
      const int64_t y = int64Of(b);
      return x < y ? -1 : (x == y ? 0 : 1);
    }
    case ZNB_TYPE_REAL:
      return realOf(a)->compare(*realOf(b));
    case ZNB_TYPE_STRING: {
      // Unsigned bytes, terminators included, so a prefix sorts first.
      const uint32_t n = a->size < b->size ? a->size : b->size;
      const int c = std::memcmp(a->data, b->data, n);
      if (c != 0) return c < 0 ? -1 : 1;
      return a->size < b->size ? -1 : (a->size == b->size ? 0 : 1);
    }
    // If either value is NaN, neither test holds, so the result is 1.
    case ZNB_TYPE_DATE: {
      const double x = doubleOf(a);
      const double y = doubleOf(b);
      if (x < y) return -1;
      return x == y ? 0 : 1;
    }
    // Unknown and Binary values all compare equal.
    default:
      return 0;
  }
}

// Wraps compare as a less-than predicate for sorted containers and algorithms.
bool ZnbDatavarLess::operator()(const ZnbDatavar& a, const ZnbDatavar& b) const { return a.compare(b) < 0; }
