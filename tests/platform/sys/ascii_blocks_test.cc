// The block scans behind the ASCII fast paths, each variant the processor can
// run, against a byte-by-byte reference. The library picks one variant at run
// time, so the others would go untested on this machine without these checks.

#include "ascii_blocks.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

#include "random_utf8.h"

namespace {

using znb::detail::Byte;

size_t referenceMatch(const Byte* a, const Byte* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const bool ascii = a[i] < 0x80 && b[i] < 0x80;
    const auto lower = [](Byte c) { return c >= 'A' && c <= 'Z' ? static_cast<Byte>(c + 32) : c; };
    if (!ascii || lower(a[i]) != lower(b[i])) return i;
  }
  return n;
}

struct Variant {
  const char* name;
  size_t (*match)(const Byte*, const Byte*, size_t);
  size_t minimum;  // shortest range the variant accepts
};

std::vector<Variant> variants() {
  std::vector<Variant> out = {{"baseline", znb::detail::asciiMatchBaseline, 0},
                              {"dispatch", znb::detail::asciiMatch, 0}};
#if defined(ZNB_SYS_ASCII_AVX2)
  if (znb::detail::cpuHasAvx2()) out.push_back({"avx2", znb::detail::asciiMatchAvx2, 32});
#endif
  return out;
}

// Bytes either side of every boundary the folding tests: '@' 'A' 'Z' '['
// '`' 'a' 'z' '{', DEL, the first and last non-ASCII bytes.
const Byte kEdges[] = {0x01, '@', 'A', 'M', 'Z', '[', '`', 'a', 'm', 'z', '{', 0x7F, 0x80, 0xC3, 0xFF};

TEST(AsciiBlocks, MatchFindsTheFirstStopAtEveryPosition) {
  for (const Variant& variant : variants()) {
    SCOPED_TRACE(variant.name);
    for (size_t n = variant.minimum; n <= 140; ++n) {
      // Each text in an exact block, so the sanitizer sees any read beyond n.
      std::vector<Byte> a(n), b(n);
      for (size_t i = 0; i < n; ++i) {
        a[i] = static_cast<Byte>('a' + i % 26);
        b[i] = static_cast<Byte>(i % 3 == 0 ? 'A' + i % 26 : 'a' + i % 26);
      }
      ASSERT_EQ(variant.match(a.data(), b.data(), n), n) << n;
      for (size_t at = 0; at < n; ++at) {
        for (Byte x : kEdges) {
          for (Byte y : {Byte{'a'}, Byte{'A'}, Byte{'@'}, Byte{0x80}, x, static_cast<Byte>(x ^ 0x20)}) {
            const Byte savedA = a[at];
            const Byte savedB = b[at];
            a[at] = x;
            b[at] = y;
            const size_t expected = referenceMatch(a.data(), b.data(), n);
            const size_t got = variant.match(a.data(), b.data(), n);
            a[at] = savedA;
            b[at] = savedB;
            ASSERT_EQ(got, expected) << "n " << n << " at " << at << " bytes " << int{x} << "/" << int{y};
          }
        }
      }
    }
  }
}

TEST(AsciiBlocks, MatchOnRandomPairs) {
  std::mt19937 random(3);
  for (const Variant& variant : variants()) {
    SCOPED_TRACE(variant.name);
    for (int round = 0; round < 20000; ++round) {
      const size_t n = variant.minimum + random() % 150;
      std::vector<Byte> a(n), b(n);
      for (size_t i = 0; i < n; ++i) {
        a[i] = kEdges[random() % sizeof kEdges];
        // Mostly the same letter in some case, so runs get long.
        b[i] = random() % 8 == 0 ? kEdges[random() % sizeof kEdges]
                                 : static_cast<Byte>(a[i] < 0x80 && random() % 2 ? a[i] ^ 0x20 : a[i]);
        if (random() % 4 != 0 && a[i] < 0x80) b[i] = a[i];
      }
      ASSERT_EQ(variant.match(a.data(), b.data(), n), referenceMatch(a.data(), b.data(), n));
    }
  }
}

TEST(AsciiBlocks, PrefixAndAllAscii) {
  for (size_t at = 0; at <= 64; ++at) {
    for (Byte high : {Byte{0x80}, Byte{0xC3}, Byte{0xFF}}) {
      std::vector<Byte> block(64, 'x');
      if (at < 64) block[at] = high;
      EXPECT_EQ(znb::detail::allAscii64(block.data()), at == 64) << at;
      const size_t expected = at < 16 ? at : 16;
      EXPECT_EQ(znb::detail::asciiPrefix16(block.data()), expected) << at;
    }
  }
}

// Characters of text[0, n) by ICU's decoder, or -1 when any is ill-formed.
long validCharacters(const Byte* text, size_t n) {
  long count = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(n); ++count) {
    UChar32 c;
    U8_NEXT(text, i, static_cast<int32_t>(n), c);
    if (c < 0) return -1;
  }
  return count;
}

// The run may stop early, but what it takes must be whole, well-formed
// characters counted exactly, and on well-formed text it must cover every
// block but for a character cut by the last one.
TEST(AsciiBlocks, WellFormedRunTakesOnlyWholeValidCharacters) {
  std::mt19937 random(11);
  size_t covered = 0;
  for (int round = 0; round < 20000; ++round) {
    const unsigned invalidEvery = round % 4 == 0 ? 0 : 4u << (round % 4 * 2);
    const std::string source = znb::testing::randomUtf8(random, 1 + random() % 40, invalidEvery);
    // A character start somewhere in the text, and an exact block from
    // there, so the sanitizer sees any read outside the n bytes.
    size_t from = random() % (source.size() + 1);
    while (from < source.size() && (static_cast<Byte>(source[from]) & 0xC0) == 0x80) ++from;
    const std::vector<Byte> text(source.begin() + static_cast<ptrdiff_t>(from), source.end());
    const size_t n = text.size();
    const znb::detail::Utf8Run run = znb::detail::wellFormedRun(text.data(), n);
    ASSERT_LE(run.bytes, n / 16 * 16);
    ASSERT_EQ(validCharacters(text.data(), run.bytes), static_cast<long>(run.characters))
        << "round " << round << " took " << run.bytes << " of " << n;
    covered += run.bytes;
    if (invalidEvery == 0 && n >= 16 && !(text[0] < 0x80 && validCharacters(text.data(), 16) == 16)) {
      // Well-formed and not starting in ASCII: only a second block of
      // ASCII alone in a row stops the run before the end.
      bool asciiBefore = false;
      size_t expectedEnd = n / 16 * 16;
      for (size_t block = 0; block + 16 <= n; block += 16) {
        bool ascii = true;
        for (size_t i = block; i < block + 16; ++i) ascii = ascii && text[i] < 0x80;
        if (ascii && asciiBefore) {
          expectedEnd = block;
          break;
        }
        asciiBefore = ascii;
      }
      ASSERT_GE(run.bytes + 3, expectedEnd) << "round " << round;
      ASSERT_LE(run.bytes, expectedEnd) << "round " << round;
    }
  }
  EXPECT_GT(covered, 100000u) << "the runs should take most well-formed text";
}

TEST(AsciiBlocks, WellFormedRunStopsAtEachKindOfInvalidSequence) {
  // Each sequence after 16 well-formed bytes, at each offset of the second
  // block: the run takes the first block, never the sequence.
  const std::string good = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE4\xB8\x96xy\xCE\xB1";  // 16 bytes
  const char* const invalid[] = {"\x80", "\xC0\x80", "\xC1\xBF", "\xF5\x80\x80\x80", "\xE0\x9F\xBF",
                                 "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", ("\xE2\x82" "a"), "\xC3\xA9\xA9"};
  for (const char* bad : invalid) {
    for (size_t at = 0; at < 16; ++at) {
      std::string source = good + std::string(at, 'q') + bad;
      source.resize(48, 'q');
      const std::vector<Byte> text(source.begin(), source.end());
      const znb::detail::Utf8Run run = znb::detail::wellFormedRun(text.data(), text.size());
      SCOPED_TRACE(testing::Message() << "sequence at " << 16 + at);
      EXPECT_GE(run.bytes, 16u);
      EXPECT_EQ(validCharacters(text.data(), run.bytes), static_cast<long>(run.characters));
    }
  }
}

TEST(AsciiBlocks, CaseOfEveryByte) {
  for (int c = 0; c < 256; ++c) {
    const Byte b = static_cast<Byte>(c);
    EXPECT_EQ(znb::detail::asciiLower(b), c >= 'A' && c <= 'Z' ? c + 32 : c) << c;
    EXPECT_EQ(znb::detail::asciiUpper(b), c >= 'a' && c <= 'z' ? c - 32 : c) << c;
  }
}

}  // namespace
