// Random texts for the character layer's tests: mostly well-formed UTF-8 of
// every width, with ill-formed sequences mixed in, so that both fall at every
// offset of the block scans.

#ifndef ZNB_TESTS_PLATFORM_SYS_RANDOM_UTF8_H_
#define ZNB_TESTS_PLATFORM_SYS_RANDOM_UTF8_H_

#include <unicode/utf8.h>

#include <cstdint>
#include <random>
#include <string>

namespace znb::testing {

// Random UTF-8 of about `pieces` characters: code points of every width (the
// bounds of the second-byte ranges often), ASCII runs long enough to fill
// blocks, and, one piece in `invalidEvery` (0: never), an ill-formed sequence.
inline std::string randomUtf8(std::mt19937& random, size_t pieces, unsigned invalidEvery) {
  static const char* const kInvalid[] = {
      "\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xF5\x80", "\xFF", "\xE0\x80\x80", "\xE0\x9F\xBF",
      "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
      "\xF4\xBF\xBF\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xE0\xA0", "\xF4\x8F", "\xED\x9F"};
  static const int32_t kEdges[] = {0x80, 0x7FF, 0x800, 0xFFF, 0x1000, 0xD7FF, 0xE000, 0xFFFF,
                                   0x10000, 0x3FFFF, 0x40000, 0xFFFFF, 0x100000, 0x10FFFF};
  std::string text;
  for (size_t i = 0; i < pieces; ++i) {
    if (invalidEvery != 0 && random() % invalidEvery == 0) {
      text += kInvalid[random() % (sizeof kInvalid / sizeof kInvalid[0])];
      continue;
    }
    int32_t c;
    switch (random() % 6) {
      case 0:
        text.append(16 + random() % 24, static_cast<char>('a' + random() % 26));
        continue;
      case 1: c = 1 + static_cast<int32_t>(random() % 0x7F); break;
      case 2: c = 0x80 + static_cast<int32_t>(random() % 0x780); break;
      case 3: c = 0x800 + static_cast<int32_t>(random() % 0xF800); break;
      case 4: c = 0x10000 + static_cast<int32_t>(random() % 0x100000); break;
      default: c = kEdges[random() % (sizeof kEdges / sizeof kEdges[0])]; break;
    }
    if (c >= 0xD800 && c <= 0xDFFF) c -= 0x800;
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    text.append(buffer, static_cast<size_t>(length));
  }
  return text;
}

}  // namespace znb::testing

#endif  // ZNB_TESTS_PLATFORM_SYS_RANDOM_UTF8_H_
