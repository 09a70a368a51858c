// The reader of the older block form of stored secrets (see znsys.h).

#include <cstring>

#include "znsys.h"

namespace {

// The starting value of the key stream, set by zns_xc_reset before the first block of each secret
// is read.
constexpr uint32_t kStreamStart = 0x5A17C0DEu;
constexpr char kMarker[] = "*X";
constexpr size_t kMarkerBytes = sizeof kMarker - 1;

// Which reading the state has settled on: kUndecided until the first non-empty block, then kOlder
// or kCopied for every later block until zns_xc_reset.
enum Form : int32_t { kUndecided = 0, kOlder = 1, kCopied = 2 };

// Only uppercase hex digits count, so a block holding a lowercase digit fails isHexPairs and is
// copied unchanged.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when the `length` bytes at `digits` are 2 or more hex digit pairs.
bool isHexPairs(const char* digits, size_t length) {
  if (length < 2 || length % 2 != 0) return false;
  for (size_t i = 0; i < length; ++i) {
    if (hexValue(digits[i]) < 0) return false;
  }
  return true;
}

// Advances the stream by one linear congruential step and takes bits 16..23 as the key byte; every
// decoded byte uses one step, so the blocks of a secret must be read in order from a reset.
uint8_t nextKey(uint32_t* stream) {
  *stream = *stream * 1103515245u + 12345u;
  return static_cast<uint8_t>((*stream >> 16) & 0xFF);
}

}  // namespace

void zns_xc_reset(ZnsXcState* state) {
  if (state == nullptr) return;
  state->stream = kStreamStart;
  state->form = kUndecided;
}

// output needs room for length + 1 bytes, where length is at most ZNS_XC_BLOCK; returns the bytes
// written before the NUL, or 0 for a null argument or an empty block.
int zns_xc_read(ZnsXcState* state, const char* position, char* output) {
  if (output != nullptr) output[0] = '\0';
  if (state == nullptr || position == nullptr || output == nullptr) return 0;
  const size_t length = strnlen(position, ZNS_XC_BLOCK);
  if (length == 0) return 0;

  const char* digits = position;
  size_t digitBytes = length;
  bool older = false;
  // Only the first block is checked for the marker: "*X4142" has 6 bytes, starts with "*X" and
  // leaves "4142", so the form becomes kOlder and 2 bytes are decoded.
  if (state->form == kUndecided) {
    older = length > kMarkerBytes && std::memcmp(position, kMarker, kMarkerBytes) == 0 &&
            isHexPairs(position + kMarkerBytes, length - kMarkerBytes);
    state->form = older ? kOlder : kCopied;
    if (older) {
      digits += kMarkerBytes;
      digitBytes -= kMarkerBytes;
    }
  } else {
    // A later block that is not hex pairs is copied as it stands and leaves the key stream where
    // it was.
    older = state->form == kOlder && isHexPairs(position, length);
  }

  if (!older) {
    std::memcpy(output, position, length);
    output[length] = '\0';
    return static_cast<int>(length);
  }
  const size_t bytes = digitBytes / 2;
  for (size_t i = 0; i < bytes; ++i) {
    const int value = hexValue(digits[2 * i]) * 16 + hexValue(digits[2 * i + 1]);
    output[i] = static_cast<char>(static_cast<uint8_t>(value) ^ nextKey(&state->stream));
  }
  output[bytes] = '\0';
  return static_cast<int>(bytes);
}
