// RawString: the byte stream over a caller's ZnbString that
// znbTxtFileOpenString hands to the text layer.
#pragma once

#include <cstdint>

#include "znb/export.h"
#include "znb/txtfile.h"

namespace znb::textio {

// Reads the string's bytes from the start, or appends to the string. The
// string is the caller's (not a copy): it must outlive the stream and change
// only through it. Reports no transfer size and leaves the encoding alone.
// Exported for the core library's tests only.
class ZNB_CORE_TEST_API RawString final : public ZnbIORaw {
 public:
  explicit RawString(ZnbString* target);

  bool close() override;
  // Everything from the position on, or at most maxBytes when that is
  // positive; minBytes is not used.
  int read(char** data, int minBytes, int maxBytes) override;
  ZnbString getErrorMessage() override;
  // An empty string: a string stream has no name.
  ZnbString getName() override;
  // Mode 2 empties the string, mode 0 moves to its end, others leave it.
  bool open(int mode, int flags, int* bufferSize, int* encoding) override;
  // Appends; -1 with message 444 when the string cannot grow (it keeps what
  // it had).
  int write(const char* data, int length) override;
  void release() override;
  int64_t size() override;
  // Moves within [0, length]; -1 with message 654 otherwise.
  int64_t seek(int64_t offset) override;

 private:
  void takeBytes();

  ZnbString* target_;
  const char* bytes_ = nullptr;
  int64_t length_ = 0;
  int64_t position_ = 0;
  ZnbString error_;
};

}  // namespace znb::textio
