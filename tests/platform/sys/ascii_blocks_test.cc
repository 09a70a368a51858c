// The block scans behind the ASCII fast paths, each variant the processor can
// run, against a byte-by-byte reference. The library picks one variant at run
// time, so the others would go untested on this machine without these checks.

#include "ascii_blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

TEST(AsciiBlocks, CaseOfEveryByte) {
  for (int c = 0; c < 256; ++c) {
    const Byte b = static_cast<Byte>(c);
    EXPECT_EQ(znb::detail::asciiLower(b), c >= 'A' && c <= 'Z' ? c + 32 : c) << c;
    EXPECT_EQ(znb::detail::asciiUpper(b), c >= 'a' && c <= 'z' ? c - 32 : c) << c;
  }
}

}  // namespace
