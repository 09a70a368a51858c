// The codec steps of znsys_utf.h that callers outside the layer build on:
// the well-formed prefix and the cut between characters against a walk with
// np_uchar_chscan, and the plain UTF-16 run against np_utf16_to_utf8 over
// the units it took. Inputs sit in heap blocks of exactly their size, so the
// address sanitizer build catches a read past the end.

#include "znsys_utf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "random_utf8.h"

namespace {

std::unique_ptr<char[]> exactCopy(const std::string& data) {
  std::unique_ptr<char[]> copy(new char[data.size()]);
  std::memcpy(copy.get(), data.data(), data.size());
  return copy;
}

// The well-formed prefix by the character layer's own scanner.
size_t referencePrefix(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    int length = 0;
    if (np_uchar_chscan(NP_ENCID_UTF8, text.data() + at, text.size() - at, &length) < 0) break;
    at += static_cast<size_t>(length);
  }
  return at;
}

TEST(UtfSteps, ValidPrefixAgreesWithTheCharacterScanner) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const std::string text = znb::testing::randomUtf8(random, 1 + random() % 60, round % 3 == 0 ? 0 : 9);
    // Every length, so that the stop falls at each place in the block scans
    // and a character is cut by the end.
    for (size_t n = 0; n <= text.size(); n += 1 + n / 16) {
      const std::string part = text.substr(0, n);
      const auto copy = exactCopy(part);
      ASSERT_EQ(np_utf8_valid_prefix(copy.get(), n), referencePrefix(part)) << "round " << round << " n " << n;
    }
  }
  EXPECT_EQ(np_utf8_valid_prefix(nullptr, 5), 0u);
  // A zero byte is a character like any other.
  EXPECT_EQ(np_utf8_valid_prefix("a\0b", 3), 3u);
}

TEST(UtfSteps, CutSplitsNoCharacter) {
  struct Case {
    const char* text;
    size_t at;
    size_t cut;
  };
  const Case cases[] = {
      {"abcd", 2, 2},
      {"\xE2\x82\xAC" "x", 1, 0},  // inside the first character: the start
      {"\xE2\x82\xAC" "x", 2, 0},
      {"\xE2\x82\xAC" "x", 3, 3},
      {"a\xF0\x9F\x98\x80" "b", 4, 1},
      {"a\xF0\x9F\x98\x80" "b", 5, 5},
      {"\x80\x80\x80\x80\x80\x80", 5, 5},  // stray continuation bytes belong to no character
      {"ab\x80\x80\x80" "c", 4, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(znb::utf::utf8Cut(reinterpret_cast<const unsigned char*>(c.text), c.at), c.cut)
        << c.text << " at " << c.at;
  }
}

// The plain run by units, as np_utf16_to_utf8 converts them.
std::string referenceRun(const std::u16string& units, size_t* taken) {
  size_t i = 0;
  for (; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u == 0 || u == 0x0A || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029 || (u & 0xF800) == 0xD800) break;
  }
  *taken = 2 * i;
  std::string out(3 * i, '\0');
  out.resize(np_utf16_to_utf8(reinterpret_cast<const uint16_t*>(units.data()), i, out.data(), out.size(), nullptr));
  return out;
}

std::string bytesOf(const std::u16string& units, bool bigEndian) {
  std::string bytes;
  for (char16_t u : units) {
    bytes += static_cast<char>(bigEndian ? u >> 8 : u & 0xFF);
    bytes += static_cast<char>(bigEndian ? u & 0xFF : u >> 8);
  }
  return bytes;
}

TEST(UtfSteps, Utf16PlainRunStopsBeforeEachUnitOfItsOwn) {
  const char16_t stops[] = {0, 0x0A, 0x0C, 0x85, 0x2028, 0x2029, 0xD800, 0xDBFF, 0xDC00, 0xDFFF};
  const char16_t fillers[] = {u'a', 0xE9, 0x20AC, 0x84, 0x2027, 0xFFFF};
  for (bool bigEndian : {false, true}) {
    for (char16_t filler : fillers) {
      for (char16_t stop : stops) {
        // The stop at every place of the first blocks and after them.
        for (size_t at : {0, 1, 7, 8, 9, 15, 16, 17, 40}) {
          std::u16string units(at, filler);
          units += stop;
          units += u"tail";
          const std::string bytes = bytesOf(units, bigEndian);
          const auto copy = exactCopy(bytes);
          std::vector<char> out(3 * units.size());
          size_t written = 0;
          const size_t taken = np_utf16_plain_run(copy.get(), bytes.size(), bigEndian, out.data(), &written);
          size_t expectedTaken = 0;
          const std::string expected = referenceRun(units, &expectedTaken);
          ASSERT_EQ(taken, expectedTaken) << std::hex << "stop " << int{stop} << " filler " << int{filler} << std::dec
                                          << " at " << at << " big " << bigEndian;
          ASSERT_EQ(std::string(out.data(), written), expected);
        }
      }
    }
  }
}

TEST(UtfSteps, Utf16PlainRunLeavesAnOddLastByte) {
  const std::string bytes = bytesOf(std::u16string(20, u'x'), false) + "y";
  const auto copy = exactCopy(bytes);
  char out[64];
  size_t written = 0;
  EXPECT_EQ(np_utf16_plain_run(copy.get(), bytes.size(), false, out, &written), 40u);
  EXPECT_EQ(std::string(out, written), std::string(20, 'x'));
}

}  // namespace
