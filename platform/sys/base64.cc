// Base64 encoding for mail bodies and headers.

#include <climits>

#include "znsys.h"

// Returns the text length without its terminator, or -1. A null output or a size of 0 or less only
// measures: five bytes give (5 + 2) / 3 * 4 = 8 characters, which need a buffer of 9.
int zns_b64_encode(const void* data, int count, char* output, int outputSize) {
  if (count < 0 || (data == nullptr && count > 0)) return -1;
  // Keeps (count + 2) / 3 * 4 below INT_MAX.
  if (count / 3 >= (INT_MAX - 4) / 4) return -1;
  const int length = (count + 2) / 3 * 4;
  if (output == nullptr || outputSize <= 0) return length;
  if (length >= outputSize) {
    output[0] = '\0';
    return -1;
  }
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = static_cast<const unsigned char*>(data);
  char* out = output;
  int i = 0;
  for (; i + 3 <= count; i += 3) {
    const unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  // One leftover byte yields two characters and "==", two leftover bytes yield three characters
  // and "=".
  if (i < count) {
    const bool two = i + 1 < count;
    const unsigned v = (unsigned{in[i]} << 16) | (two ? unsigned{in[i + 1]} << 8 : 0u);
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = two ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  *out = '\0';
  return length;
}
