#include "znb/ucs2.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "znb/mempool.h"
#include "znb/string.h"
#include "znsys.h"

// The interface speaks of unsigned short, the portable layer of uint16_t; on
// every platform the system builds for they are one type, so the pointers
// pass between them unchanged.
static_assert(std::is_same_v<unsigned short, uint16_t>, "16-bit units must be unsigned short");

namespace {

// Lengths are ints and bufLengthBytes doubles them, so a buffer holds at most
// this many units; anything longer counts as running out of memory.
constexpr size_t kMaxUnits = INT_MAX / 2;

// Texts up to this many bytes (terminator included) are converted on the
// stack in one pass and then copied, instead of being measured first.
constexpr size_t kStackUnits = 256;

// Units before the zero unit of a terminated text.
size_t terminatedLength(const unsigned short* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

unsigned short* copyUnits(const unsigned short* source, size_t units) {
  void* block = nullptr;
  if (!ZnbMemPool::getBytes(static_cast<unsigned int>(units * sizeof(unsigned short)), &block)) return nullptr;
  std::memcpy(block, source, units * sizeof(unsigned short));
  return static_cast<unsigned short*>(block);
}

}  // namespace

// ---- ZnUtf8ToUC ---------------------------------------------------------------------

ZnUtf8ToUC::ZnUtf8ToUC() : length_(0), buffer_(nullptr) {}

ZnUtf8ToUC::~ZnUtf8ToUC() { ZnbMemPool::freeBytes(buffer_); }

ZnUtf8ToUC::ZnUtf8ToUC(const ZnUtf8ToUC& other) : length_(other.length_), buffer_(nullptr) {
  if (other.buffer_ != nullptr) buffer_ = copyUnits(other.buffer_, static_cast<size_t>(other.length_));
}

ZnUtf8ToUC& ZnUtf8ToUC::operator=(const ZnUtf8ToUC& other) {
  if (this == &other) return *this;
  ZnbMemPool::freeBytes(buffer_);
  buffer_ = nullptr;
  length_ = other.length_;
  if (other.buffer_ != nullptr) buffer_ = copyUnits(other.buffer_, static_cast<size_t>(other.length_));
  return *this;
}

bool ZnUtf8ToUC::set(const char* utf8) {
  ZnbMemPool::freeBytes(buffer_);
  buffer_ = nullptr;
  length_ = 0;
  if (utf8 == nullptr) return true;
  const size_t bytes = std::strlen(utf8) + 1;
  if (bytes <= kStackUnits) {
    // Each byte gives at most one unit, so the whole text fits.
    uint16_t units[kStackUnits];
    const size_t n = np_utf8_to_utf16(utf8, bytes, units, kStackUnits, nullptr);
    length_ = static_cast<int>(n);
    buffer_ = copyUnits(units, n);
    return buffer_ != nullptr;
  }
  const size_t n = np_utf8_to_utf16(utf8, bytes, nullptr, 0, nullptr);
  if (n > kMaxUnits) return false;
  length_ = static_cast<int>(n);
  void* block = nullptr;
  if (!ZnbMemPool::getBytes(static_cast<unsigned int>(n * sizeof(unsigned short)), &block)) return false;
  buffer_ = static_cast<unsigned short*>(block);
  np_utf8_to_utf16(utf8, bytes, buffer_, n, nullptr);
  return true;
}

unsigned short* ZnUtf8ToUC::ucString() { return buffer_; }

int ZnUtf8ToUC::bufLength() { return length_; }

int ZnUtf8ToUC::bufLengthBytes() { return 2 * length_; }

void ZnUtf8ToUC::release() { delete this; }

// ---- ZnUCToUtf8 ---------------------------------------------------------------------

ZnUCToUtf8::ZnUCToUtf8() : buffer_(nullptr), utf8_(nullptr), length_(0) {}

ZnUCToUtf8::~ZnUCToUtf8() {
  ZnbMemPool::freeBytes(buffer_);
  ZnbMemPool::freeBytes(utf8_);
}

ZnUCToUtf8::ZnUCToUtf8(const ZnUCToUtf8& other) : buffer_(nullptr), utf8_(nullptr), length_(0) { *this = other; }

ZnUCToUtf8& ZnUCToUtf8::operator=(const ZnUCToUtf8& other) {
  if (this == &other) return *this;
  ZnbMemPool::freeBytes(buffer_);
  ZnbMemPool::freeBytes(utf8_);
  buffer_ = nullptr;
  utf8_ = nullptr;
  length_ = other.length_;
  if (other.buffer_ == nullptr) return *this;
  // The buffer and its cached UTF-8 go together: a copy with the buffer but
  // without the cache could later read back a text the original never shows.
  unsigned short* buffer = copyUnits(other.buffer_, static_cast<size_t>(other.length_) + 1);
  char* utf8 = nullptr;
  if (buffer != nullptr && other.utf8_ != nullptr) {
    const size_t bytes = std::strlen(other.utf8_) + 1;
    void* block = nullptr;
    if (ZnbMemPool::getBytes(static_cast<unsigned int>(bytes), &block)) {
      utf8 = static_cast<char*>(block);
      std::memcpy(utf8, other.utf8_, bytes);
    } else {
      ZnbMemPool::freeBytes(buffer);
      buffer = nullptr;
    }
  }
  buffer_ = buffer;
  utf8_ = utf8;
  return *this;
}

bool ZnUCToUtf8::set(int length) {
  ZnbMemPool::freeBytes(buffer_);
  ZnbMemPool::freeBytes(utf8_);
  buffer_ = nullptr;
  utf8_ = nullptr;
  if (length < 0 || static_cast<size_t>(length) > kMaxUnits) {
    length_ = 0;
    return false;
  }
  length_ = length;
  if (length == 0) return true;
  void* block = nullptr;
  const size_t units = static_cast<size_t>(length) + 1;
  if (!ZnbMemPool::getBytes(static_cast<unsigned int>(units * sizeof(unsigned short)), &block)) return false;
  buffer_ = static_cast<unsigned short*>(block);
  buffer_[length] = 0;
  return true;
}

unsigned short* ZnUCToUtf8::getUCBuffer() { return buffer_; }

int ZnUCToUtf8::bufLength() { return length_; }

int ZnUCToUtf8::bufLengthBytes() { return 2 * length_; }

char* ZnUCToUtf8::utf8String() {
  if (utf8_ != nullptr || buffer_ == nullptr) return utf8_;
  // The caller may have written over the zero unit set put at the end; the
  // scan stops there all the same.
  const size_t units = np_utf16_length(buffer_, static_cast<size_t>(length_));
  // At most 3 bytes a unit: with kMaxUnits units this still fits the pool's
  // request size.
  const size_t bytes = np_utf16_to_utf8(buffer_, units, nullptr, 0, nullptr);
  void* block = nullptr;
  if (!ZnbMemPool::getBytes(static_cast<unsigned int>(bytes + 1), &block)) return nullptr;
  utf8_ = static_cast<char*>(block);
  np_utf16_to_utf8(buffer_, units, utf8_, bytes, nullptr);
  utf8_[bytes] = '\0';
  return utf8_;
}

void ZnUCToUtf8::release() { delete this; }

// ---- Between caller buffers -------------------------------------------------------

void convertUCToUtf8(const unsigned short* source, char* destination, int destinationBytes) {
  if (destination == nullptr || destinationBytes <= 0) return;
  size_t written = 0;
  if (source != nullptr) {
    np_utf16_to_utf8(source, terminatedLength(source), destination, static_cast<size_t>(destinationBytes) - 1,
                     &written);
  }
  destination[written] = '\0';
}

void convertUtf8ToUC(const char* source, unsigned short* destination, int destinationUnits) {
  if (destination == nullptr || destinationUnits <= 0) return;
  size_t written = 0;
  if (source != nullptr) {
    np_utf8_to_utf16(source, std::strlen(source), destination, static_cast<size_t>(destinationUnits) - 1, &written);
  }
  destination[written] = 0;
}

// ---- ZnbString ------------------------------------------------------------------------

ZnUtf8ToUC* ZnbString::asUCS2() const {
  ZnUtf8ToUC* converted = new (std::nothrow) ZnUtf8ToUC;
  if (converted == nullptr) return nullptr;
  if (!converted->set(asCstr())) {
    converted->release();
    return nullptr;
  }
  return converted;
}

const ZnbString& ZnbString::fromUCS2(const unsigned short* text) {
  const size_t units = text == nullptr ? 0 : terminatedLength(text);
  const size_t bytes = np_utf16_to_utf8(text, units, nullptr, 0, nullptr) + 1;
  if (bytes > UINT_MAX) return *this;
  void* block = nullptr;
  if (!ZnbMemPool::getBytes(static_cast<unsigned int>(bytes), &block)) return *this;
  char* utf8 = static_cast<char*>(block);
  np_utf16_to_utf8(text, units, utf8, bytes - 1, nullptr);
  utf8[bytes - 1] = '\0';
  // Assigned through a second string, so that running out of memory in the
  // assignment (which would leave a string null) leaves this one as it was;
  // taking the other's record then cannot fail.
  ZnbString converted;
  converted.assign(utf8);
  ZnbMemPool::freeBytes(block);
  if (!converted.isNull()) *this = converted;
  return *this;
}
