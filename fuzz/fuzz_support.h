// What every fuzz target shares: the library started once per process
// (fuzz_support.cc defines LLVMFuzzerInitialize, so a target only links this
// library), a reader that carves the input into typed pieces, and a check
// that stops the run with a message when a promise is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "znb/string.h"

namespace znb::fuzz {

// Splits a fuzz input into values. Every read succeeds: past the end numbers
// are 0 and texts empty, so a target needs no length checks of its own.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t remaining() const { return size_ - pos_; }
  uint8_t byte();
  // A value in [0, bound) taken from one byte (bound 1..256).
  int pick(int bound) { return bound <= 1 ? 0 : byte() % bound; }
  // Up to `maxBytes` bytes, ending early at the first `stop` byte (consumed,
  // not returned) so that texts can be separated in seed files.
  std::string text(size_t maxBytes, char stop = '\0');
  // Everything that is left.
  std::string rest();

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The bytes of a string (empty for null).
std::string bytes(const ZnbString& s);
// An owned string of the bytes up to the first NUL.
ZnbString owned(const std::string& s);
// True when `s` is well-formed UTF-8 (no surrogates, no overlongs).
bool validUtf8(std::string_view s);
// ASCII-only case folding, for models of case-insensitive keys.
std::string asciiLower(std::string s);

// Prints what was broken, with the texts involved, and aborts so that
// libFuzzer keeps the input.
[[noreturn]] void fail(const char* what, std::string_view a = {}, std::string_view b = {});

}  // namespace znb::fuzz

#define ZNB_FUZZ_CHECK(cond, ...) \
  do {                            \
    if (!(cond)) ::znb::fuzz::fail("check failed: " #cond, ##__VA_ARGS__); \
  } while (0)
