// Base64 encoding: the standard vectors, every length around the group size
// decoded back, and the sizing contract callers allocate by.

#include "znsys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Independent decoder for the checks: the bytes a well-formed text stands for.
std::vector<unsigned char> decode(const std::string& text) {
  // Accumulates 6 bits per character and emits a byte whenever 8 or more are held, stopping at the
  // first '='. Example: "Zg==" gives Z=25 and g=32, bits 011001 100000. At 12 held bits it emits
  // 01100110, 'f', with 4 bits left over.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes;
  unsigned bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<unsigned>(alphabet.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<unsigned char>(bits >> held));
    }
  }
  return bytes;
}

std::string encode(const std::string& bytes) {
  // The first call, with a null buffer of size 0, only measures: it returns the text length
  // without the terminator.
  const int n = zns_b64_encode(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // One extra byte holds the terminator; the '?' filler shows whether the encoder wrote it.
  std::string text(static_cast<size_t>(n) + 1, '?');
  EXPECT_EQ(zns_b64_encode(bytes.data(), static_cast<int>(bytes.size()), text.data(), n + 1), n);
  EXPECT_EQ(text[static_cast<size_t>(n)], '\0');
  text.resize(static_cast<size_t>(n));
  return text;
}

TEST(Base64, StandardVectors) {
  const std::pair<const char*, const char*> rows[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(encode(in), out) << in;
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t length = 0; length <= 70; ++length) {
    // Takes length bytes ending at byte 155, e.g. length 3 gives 153..155.
    const std::string bytes = all.substr(256 - length - 100, length);
    const std::string text = encode(bytes);
    // Output is padded to 4 characters per started 3-byte group, e.g. 4 bytes give 8.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    const std::vector<unsigned char> back = decode(text);
    EXPECT_EQ(std::string(back.begin(), back.end()), bytes) << length;
  }
  const std::vector<unsigned char> back = decode(encode(all));
  EXPECT_EQ(std::string(back.begin(), back.end()), all);
}

TEST(Base64, SizingAndRefusals) {
  // A 57-byte group is one 76-character line; the buffer needs the terminator.
  const std::string group(57, 'x');
  char line[77];
  EXPECT_EQ(zns_b64_encode(group.data(), 57, line, 77), 76);
  // With a buffer one byte short for the terminator, the encoder returns -1 and leaves an empty
  // string.
  EXPECT_EQ(zns_b64_encode(group.data(), 57, line, 76), -1);
  EXPECT_STREQ(line, "");
  // 58 bytes start 20 groups, so 80 characters.
  EXPECT_EQ(zns_b64_encode(group.data(), 58, nullptr, 0), 80);
  EXPECT_EQ(zns_b64_encode(nullptr, 0, line, 77), 0);
  EXPECT_STREQ(line, "");
  // A null source with a nonzero length is refused, unlike null with length 0.
  EXPECT_EQ(zns_b64_encode(nullptr, 1, line, 77), -1);
  EXPECT_EQ(zns_b64_encode(group.data(), -1, line, 77), -1);
  // The encoding of this length would pass the int range, so it is refused even when only
  // measuring.
  EXPECT_EQ(zns_b64_encode(group.data(), 0x7fffffff, nullptr, 0), -1);
}

}  // namespace
