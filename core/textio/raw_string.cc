// The string-backed byte stream and znbTxtFileOpenString.

#include "core/textio/raw_string.h"

#include <new>
#include <string>

#include "znb/message.h"

namespace znb::textio {

RawString::RawString(ZnbString* target) : target_(target) { takeBytes(); }

void RawString::takeBytes() {
  bytes_ = target_->asCstr();
  length_ = static_cast<int64_t>(target_->cStrSize()) - 1;
}

bool RawString::close() { return true; }

int RawString::read(char** data, int /*minBytes*/, int maxBytes) {
  int64_t n = length_ - position_;
  if (maxBytes > 0 && maxBytes < n) n = maxBytes;
  // The text layer reads an int at a time; a longer rest comes in pieces.
  if (n > INT32_MAX) n = INT32_MAX;
  *data = const_cast<char*>(bytes_) + position_;
  position_ += n;
  return static_cast<int>(n);
}

ZnbString RawString::getErrorMessage() { return error_; }

ZnbString RawString::getName() { return ZnbString(); }

bool RawString::open(int mode, int /*flags*/, int* /*bufferSize*/, int* /*encoding*/) {
  if (mode == ZnbTxtFileWrite) {
    target_->truncate(0);
    takeBytes();
    length_ = 0;
    position_ = 0;
  } else if (mode == ZnbTxtFileAppend) {
    position_ = length_;
  }
  return true;
}

int RawString::write(const char* data, int length) {
  if (length <= 0) return length < 0 ? -1 : 0;
  // The string takes text up to a terminator, and the caller's bytes need not
  // have one after them.
  bool failed = false;
  try {
    const std::string piece(data, static_cast<size_t>(length));
    target_->append(piece.c_str(), &failed);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (failed || target_->isNull()) {
    error_ = ZNB_MESSAGE(444);
    return -1;
  }
  takeBytes();
  position_ = length_;
  return length;
}

void RawString::release() { delete this; }

int64_t RawString::size() { return length_; }

int64_t RawString::seek(int64_t offset) {
  const int64_t target = position_ + offset;
  if (target < 0 || target > length_) {
    error_ = ZNB_MESSAGE(654, -1);
    return -1;
  }
  position_ = target;
  return position_;
}

}  // namespace znb::textio

ZnbTxtFile* znbTxtFileOpenString(ZnbString* text, ZnbTxtFileOpenMode mode, ZnbString* error) {
  auto* raw = new (std::nothrow) znb::textio::RawString(text);
  if (raw == nullptr) {
    if (error != nullptr) *error = ZNB_MESSAGE(29, "String as file");
    return nullptr;
  }
  return znbTxtFileOpenStream(raw, mode, 0, 0, error);
}
