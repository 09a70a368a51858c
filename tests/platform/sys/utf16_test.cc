// UTF-8 <-> UTF-16 conversion: exact results for malformed input, agreement
// with ICU's conversion with U+FFFD substitution on random text, destinations
// of every size, and the ASCII block functions against a unit-by-unit
// reference. Sources and destinations sit in heap blocks of exactly their
// size, so the address sanitizer build catches any access past either bound.

#include "znsys.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "utf16_blocks.h"

namespace {

using U16 = std::u16string;

// A copy of `data` in a heap block of exactly its size (no terminator).
template <class T>
std::unique_ptr<T[]> exactCopy(const std::basic_string<T>& data) {
  std::unique_ptr<T[]> copy(new T[data.size()]);
  std::memcpy(copy.get(), data.data(), data.size() * sizeof(T));
  return copy;
}

const uint16_t* units(const char16_t* p) { return reinterpret_cast<const uint16_t*>(p); }

// Our conversion of the whole text into a destination of exactly the size the
// measure asked for; checks that measure, result and written count agree.
::testing::AssertionResult toUtf16(const std::string& text, U16* out) {
  const auto source = exactCopy(text);
  const size_t measured = np_utf8_to_utf16(source.get(), text.size(), nullptr, 0, nullptr);
  std::unique_ptr<uint16_t[]> dest(new uint16_t[measured + 1]);
  size_t written = 12345;
  const size_t result = np_utf8_to_utf16(source.get(), text.size(), dest.get(), measured, &written);
  if (result != measured || written != measured) {
    return ::testing::AssertionFailure() << "measured " << measured << ", result " << result << ", written "
                                         << written;
  }
  out->assign(reinterpret_cast<const char16_t*>(dest.get()), measured);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult toUtf8(const U16& text, std::string* out) {
  const auto source = exactCopy(text);
  const size_t measured = np_utf16_to_utf8(units(source.get()), text.size(), nullptr, 0, nullptr);
  std::unique_ptr<char[]> dest(new char[measured + 1]);
  size_t written = 12345;
  const size_t result = np_utf16_to_utf8(units(source.get()), text.size(), dest.get(), measured, &written);
  if (result != measured || written != measured) {
    return ::testing::AssertionFailure() << "measured " << measured << ", result " << result << ", written "
                                         << written;
  }
  out->assign(dest.get(), measured);
  return ::testing::AssertionSuccess();
}

U16 icuToUtf16(const std::string& text) {
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &error);
  U16 out(static_cast<size_t>(length), u'\0');
  error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &error);
  EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
  return out;
}

std::string icuToUtf8(const U16& text) {
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                     &error);
  std::string out(static_cast<size_t>(length), '\0');
  error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                     &error);
  EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    out += buffer;
  }
  return out;
}

std::string hex(const U16& text) {
  std::string out;
  char buffer[6];
  for (char16_t u : text) {
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(u));
    out += buffer;
  }
  return out;
}

// ---- Random text ------------------------------------------------------------------

void appendUtf8(std::string& text, UChar32 c) {
  char buffer[4];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, c);
  text.append(buffer, static_cast<size_t>(length));
}

// Random bytes mixing well-formed characters of every width (often at the
// bounds of their ranges), ASCII runs long enough for the widest blocks,
// zero bytes, ill-formed sequences of every kind and plain random bytes.
std::string randomBytes(std::mt19937& random, size_t pieces) {
  static const char* const kInvalid[] = {
      "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xC2", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xE0\xA0", "\xED\xA0\x80",
      "\xED\xBF\xBF", "\xED\x9F", "\xE2\x82", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF0\x90", "\xF0\x9F\x98",
      "\xF4\x90\x80\x80", "\xF4\x8F\xBF", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFE", "\xFF"};
  static const UChar32 kEdges[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFF, 0x1000, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF,
                                   0x10000, 0x3FFFF, 0x40000, 0xFFFFF, 0x100000, 0x10FFFF};
  std::string text;
  for (size_t i = 0; i < pieces; ++i) {
    switch (random() % 11) {
      case 0:
        text.append(1 + random() % 90, static_cast<char>('a' + random() % 26));
        break;
      case 10:  // a run of three-byte characters, as East Asian text has
        for (size_t n = 1 + random() % 40; n > 0; --n) {
          appendUtf8(text, random() % 8 == 0 ? kEdges[3 + random() % 7]
                                             : 0x4E00 + static_cast<UChar32>(random() % 0x5200));
        }
        break;
      case 1: text += kInvalid[random() % (sizeof kInvalid / sizeof kInvalid[0])]; break;
      case 2: text += static_cast<char>(random() % 256); break;
      case 3: text += '\0'; break;
      case 4: appendUtf8(text, 0x80 + static_cast<UChar32>(random() % 0x780)); break;
      case 5:
      case 6: {
        UChar32 c = 0x800 + static_cast<UChar32>(random() % 0xF800);
        if (U_IS_SURROGATE(c)) c -= 0x800;
        appendUtf8(text, c);
        break;
      }
      case 7: appendUtf8(text, 0x10000 + static_cast<UChar32>(random() % 0x100000)); break;
      case 8: appendUtf8(text, kEdges[random() % (sizeof kEdges / sizeof kEdges[0])]); break;
      default: text += static_cast<char>(' ' + random() % 95); break;
    }
  }
  return text;
}

// Random UTF-16 with pairs, lone and reversed surrogates, and ASCII runs.
U16 randomUnits(std::mt19937& random, size_t pieces) {
  static const char16_t kEdges[] = {0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF};
  U16 text;
  for (size_t i = 0; i < pieces; ++i) {
    switch (random() % 11) {
      case 9:  // a run of units U+0800 and up, none a surrogate
        for (size_t n = 1 + random() % 40; n > 0; --n) {
          text += random() % 8 == 0 ? kEdges[random() % 5] : static_cast<char16_t>(0x4E00 + random() % 0x5200);
        }
        break;
      case 0: text.append(1 + random() % 90, static_cast<char16_t>('A' + random() % 26)); break;
      case 1: text += static_cast<char16_t>(0xD800 + random() % 0x400); break;  // lone high
      case 2: text += static_cast<char16_t>(0xDC00 + random() % 0x400); break;  // lone low
      case 3:
        text += static_cast<char16_t>(0xDC00 + random() % 0x400);  // reversed pair
        text += static_cast<char16_t>(0xD800 + random() % 0x400);
        break;
      case 4:
      case 5: {
        const uint32_t c = 0x10000 + static_cast<uint32_t>(random() % 0x100000);
        text += static_cast<char16_t>(U16_LEAD(c));
        text += static_cast<char16_t>(U16_TRAIL(c));
        break;
      }
      case 6: text += static_cast<char16_t>(0x80 + random() % 0x780); break;
      case 7: text += static_cast<char16_t>(random() % 0x10000); break;
      case 8: text += u'\0'; break;
      default: text += static_cast<char16_t>(0x800 + random() % 0xD000); break;
    }
  }
  return text;
}

// ---- Exact results --------------------------------------------------------------------

struct Utf8Case {
  const char* name;
  std::string input;
  U16 expected;
};

TEST(Utf16Convert, MalformedUtf8BecomesOneReplacementPerMaximalSubpart) {
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"zero byte is a character", std::string("a\0b", 3), U16(u"a\0b", 3)},
      {"every width", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"A\u00E9\u20AC\U0001F600"},
      {"range bounds",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       u"\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000\U0010FFFF"},
      // Overlong forms: the lead (C0, C1) or its second byte is impossible,
      // so every byte is its own subpart.
      {"overlong C0 80", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"overlong C1 BF", "\xC1\xBF", u"\uFFFD\uFFFD"},
      {"overlong E0 80 80", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong F0 80 80 80", "\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Surrogates encoded in UTF-8.
      {"surrogate ED A0 80", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate ED BF BF", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate pair in UTF-8", "\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Truncated sequences: the valid start of a sequence is one subpart.
      {"E2 82 then A", "\xE2\x82" "A", u"\uFFFDA"},
      {"E2 82 at end", "\xE2\x82", u"\uFFFD"},
      {"E2 at end", "x\xE2", u"x\uFFFD"},
      {"C3 then A", "\xC3" "A", u"\uFFFDA"},
      {"F0 9F 98 then A", "\xF0\x9F\x98" "A", u"\uFFFDA"},
      {"F0 9F 98 at end", "\xF0\x9F\x98", u"\uFFFD"},
      {"F0 9F then E2 82 AC", "\xF0\x9F\xE2\x82\xAC", u"\uFFFD\u20AC"},
      {"E2 82 then a zero byte", std::string("\xE2\x82\0", 3), U16(u"\uFFFD\0", 2)},
      {"E2 then stray continuation", "\xE2\xC0", u"\uFFFD\uFFFD"},
      // Bytes that never occur.
      {"F5 80 80 80", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F8 88 80 80 80", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"FC to FF", "\xFC\xFD\xFE\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Stray continuation bytes.
      {"lone 80", "a\x80z", u"a\uFFFDz"},
      {"BF BF after a character", "\xC3\xA9\xBF\xBF", u"\u00E9\uFFFD\uFFFD"},
      {"continuation after four bytes", "\xF0\x9F\x98\x80\x80", u"\U0001F600\uFFFD"},
  };
  for (const Utf8Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Alone, and at the end of long ASCII and non-ASCII stretches, so that
    // the fast loops meet it as well as the careful one.
    const std::string kanji = "\xE6\xBC\xA2";
    for (const std::string& before : {std::string(), std::string(77, 'q'), kanji + std::string(40, 'q')}) {
      U16 expectedBefore;
      ASSERT_TRUE(toUtf16(before, &expectedBefore));
      for (const std::string& after : {std::string(), std::string(70, 'z')}) {
        U16 out;
        ASSERT_TRUE(toUtf16(before + row.input + after, &out));
        const U16 expected = expectedBefore + row.expected + U16(after.begin(), after.end());
        EXPECT_EQ(hex(out), hex(expected)) << "input " << hex(row.input) << " after " << before.size() << " bytes";
      }
    }
    EXPECT_EQ(hex(row.expected), hex(icuToUtf16(row.input)));
  }
}

struct Utf16Case {
  const char* name;
  U16 input;
  std::string expected;
};

TEST(Utf16Convert, UnpairedSurrogatesBecomeReplacementCharacters) {
  const char16_t high = 0xD83D;
  const char16_t low = 0xDE00;
  const Utf16Case cases[] = {
      {"empty", u"", ""},
      {"every width", u"A\u00E9\u20AC\U0001F600", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"range bounds", U16(u"\0\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF", 10),
       std::string("\0\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 20)},
      {"lone high", U16{u'a', high, u'b'}, "a\xEF\xBF\xBD" "b"},
      {"lone low", U16{u'a', low, u'b'}, "a\xEF\xBF\xBD" "b"},
      {"reversed pair", U16{low, high}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high at end", U16{u'a', high}, "a\xEF\xBF\xBD"},
      {"high then high then low", U16{high, high, low}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"pair then low", U16{high, low, low}, "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"high then zero", U16{high, u'\0'}, std::string("\xEF\xBF\xBD\0", 4)},
  };
  for (const Utf16Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (const U16& before : {U16(), U16(77, u'q'), U16(u"\u6F22") + U16(40, u'q')}) {
      std::string expectedBefore;
      ASSERT_TRUE(toUtf8(before, &expectedBefore));
      for (const U16& after : {U16(), U16(70, u'z')}) {
        std::string out;
        ASSERT_TRUE(toUtf8(before + row.input + after, &out));
        const std::string expected = expectedBefore + row.expected + std::string(after.begin(), after.end());
        EXPECT_EQ(hex(out), hex(expected)) << "input " << hex(row.input) << " after " << before.size() << " units";
      }
    }
    EXPECT_EQ(hex(row.expected), hex(icuToUtf8(row.input)));
  }
}

TEST(Utf16Convert, NullSourceAndNullDestination) {
  size_t written = 99;
  EXPECT_EQ(np_utf8_to_utf16(nullptr, 10, nullptr, 0, &written), 0u);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(np_utf16_to_utf8(nullptr, 10, nullptr, 0, &written), 0u);
  EXPECT_EQ(written, 0u);
  // A null destination only measures, whatever size comes with it.
  EXPECT_EQ(np_utf8_to_utf16("\xF0\x9F\x98\x80", 4, nullptr, 100, &written), 2u);
  EXPECT_EQ(written, 0u);
  const uint16_t pair[] = {0xD83D, 0xDE00};
  EXPECT_EQ(np_utf16_to_utf8(pair, 2, nullptr, 100, &written), 4u);
  EXPECT_EQ(written, 0u);
}

// ---- Agreement with ICU ----------------------------------------------------------------

TEST(Utf16Convert, RandomBytesMatchIcu) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = randomBytes(random, 1 + random() % 60);
    U16 ours;
    ASSERT_TRUE(toUtf16(text, &ours)) << hex(text);
    ASSERT_EQ(hex(ours), hex(icuToUtf16(text))) << "input " << hex(text);
  }
}

TEST(Utf16Convert, RandomUnitsMatchIcu) {
  std::mt19937 random(777);
  for (int round = 0; round < 3000; ++round) {
    const U16 text = randomUnits(random, 1 + random() % 60);
    std::string ours;
    ASSERT_TRUE(toUtf8(text, &ours)) << hex(text);
    ASSERT_EQ(hex(ours), hex(icuToUtf8(text))) << "input " << hex(text);
  }
}

// Every sequence of a non-ASCII byte and two more bytes, each followed by an
// ASCII byte, matches ICU: all leads meet every second and third byte.
TEST(Utf16Convert, EveryThreeByteSequenceMatchesIcu) {
  for (int lead = 0x80; lead < 0x100; ++lead) {
    std::string text;
    text.reserve(4 * 65536);
    for (int b1 = 0; b1 < 256; ++b1) {
      for (int b2 = 0; b2 < 256; ++b2) {
        text += static_cast<char>(lead);
        text += static_cast<char>(b1);
        text += static_cast<char>(b2);
        text += 'A';
      }
    }
    U16 ours;
    ASSERT_TRUE(toUtf16(text, &ours));
    const U16 icu = icuToUtf16(text);
    ASSERT_EQ(ours.size(), icu.size()) << "lead " << lead;
    ASSERT_TRUE(ours == icu) << "lead " << lead;
  }
}

// Every scalar value survives the round trip, in one text and one at a time
// behind an ASCII stretch.
TEST(Utf16Convert, EveryScalarValueRoundTrips) {
  std::string text;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (!U_IS_SURROGATE(c)) appendUtf8(text, c);
  }
  U16 wide;
  ASSERT_TRUE(toUtf16(text, &wide));
  ASSERT_TRUE(wide == icuToUtf16(text));
  std::string back;
  ASSERT_TRUE(toUtf8(wide, &back));
  ASSERT_TRUE(back == text);
}

// ---- Destinations of every size --------------------------------------------------------

// The longest prefix of whole characters of `full` (well-formed UTF-16) within `room` units.
size_t wholeUnits(const U16& full, size_t room) {
  if (room >= full.size()) return full.size();
  return room > 0 && U16_IS_LEAD(full[room - 1]) ? room - 1 : room;
}

size_t wholeBytes(const std::string& full, size_t room) {
  if (room >= full.size()) return full.size();
  while (room > 0 && U8_IS_TRAIL(full[room])) --room;
  return room;
}

TEST(Utf16Convert, SmallDestinationsTakeAPrefixOfWholeCharacters) {
  std::mt19937 random(4242);
  constexpr uint16_t kGuard = 0xA5A5;
  for (int round = 0; round < 60; ++round) {
    const std::string text = randomBytes(random, 40);
    const auto source = exactCopy(text);
    U16 full;
    ASSERT_TRUE(toUtf16(text, &full));
    for (size_t room = 0; room <= full.size() + 2; ++room) {
      std::vector<uint16_t> dest(room + 1, kGuard);
      size_t written = 0;
      const size_t result = np_utf8_to_utf16(source.get(), text.size(), dest.data(), room, &written);
      ASSERT_EQ(result, full.size());
      const size_t expected = wholeUnits(full, room);
      ASSERT_EQ(written, expected) << "room " << room << " input " << hex(text);
      ASSERT_EQ(std::memcmp(dest.data(), full.data(), written * 2), 0) << "room " << room;
      ASSERT_EQ(dest[room], kGuard) << "room " << room;
    }
  }
}

TEST(Utf16Convert, SmallDestinationsTakeAPrefixOfWholeCharactersBack) {
  std::mt19937 random(2424);
  constexpr char kGuard = '\x5A';
  for (int round = 0; round < 60; ++round) {
    const U16 text = randomUnits(random, 40);
    const auto source = exactCopy(text);
    std::string full;
    ASSERT_TRUE(toUtf8(text, &full));
    for (size_t room = 0; room <= full.size() + 2; ++room) {
      std::string dest(room + 1, kGuard);
      size_t written = 0;
      const size_t result = np_utf16_to_utf8(units(source.get()), text.size(), dest.data(), room, &written);
      ASSERT_EQ(result, full.size());
      ASSERT_EQ(written, wholeBytes(full, room)) << "room " << room << " input " << hex(text);
      ASSERT_EQ(dest.compare(0, written, full, 0, written), 0) << "room " << room;
      ASSERT_EQ(dest[room], kGuard) << "room " << room;
    }
  }
}

// A destination exactly as large as the result must not cost the fast loops
// any character: long texts of each kind convert whole into it.
TEST(Utf16Convert, LongTextsIntoExactDestinations) {
  std::mt19937 random(99);
  for (int round = 0; round < 20; ++round) {
    const std::string text = randomBytes(random, 2000 + random() % 2000);
    U16 ours;
    ASSERT_TRUE(toUtf16(text, &ours));
    ASSERT_TRUE(ours == icuToUtf16(text));
    const U16 wide = randomUnits(random, 2000 + random() % 2000);
    std::string back;
    ASSERT_TRUE(toUtf8(wide, &back));
    ASSERT_TRUE(back == icuToUtf8(wide));
  }
}

// ---- Block functions ----------------------------------------------------------------------

namespace blocks = znb::detail::utf16;

size_t referenceAsciiPrefix(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

size_t referenceAsciiUnits(const uint16_t* s, size_t n) {
  size_t i = 0;
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Each variant, for every length up to 130 and a stop (or none) at every
// position: it returns the ASCII prefix, converts it, and touches nothing at
// or past n. Stops are every kind of byte or unit that ends a run.
TEST(Utf16Blocks, EveryVariantStopsAtTheFirstNonAsciiAtEveryPosition) {
  using Widen = size_t (*)(const unsigned char*, size_t, uint16_t*);
  using Narrow = size_t (*)(const uint16_t*, size_t, unsigned char*);
  struct Variant {
    const char* name;
    Widen widen;
    Narrow narrow;
    size_t minimum;
  };
  std::vector<Variant> variants = {{"baseline", blocks::widenAsciiBaseline, blocks::narrowAsciiBaseline, 0},
                                   {"dispatch", blocks::widenAscii, blocks::narrowAscii, 0}};
#if defined(ZNB_SYS_UTF16_AVX2)
  if (blocks::cpuHasAvx2()) variants.push_back({"avx2", blocks::widenAsciiAvx2, blocks::narrowAsciiAvx2, 32});
#endif
  const unsigned char byteStops[] = {0x80, 0xC3, 0xFF};
  const uint16_t unitStops[] = {0x80, 0xFF, 0x100, 0x7FF, 0xD800, 0xDFFF, 0xFFFF};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    for (size_t n = v.minimum; n <= 130; ++n) {
      for (size_t stop = 0; stop <= n; ++stop) {
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[n + 1]);
        std::unique_ptr<uint16_t[]> wide(new uint16_t[n + 1]);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(1 + (i * 37) % 127);
        if (stop < n) bytes[stop] = byteStops[(n + stop) % 3];
        wide[n] = 0xBEEF;
        ASSERT_EQ(v.widen(bytes.get(), n, wide.get()), stop) << "n " << n;
        for (size_t i = 0; i < stop; ++i) ASSERT_EQ(wide[i], bytes[i]) << "n " << n << " at " << i;
        ASSERT_EQ(wide[n], 0xBEEF) << "n " << n;
        ASSERT_EQ(blocks::asciiPrefix(bytes.get(), n), referenceAsciiPrefix(bytes.get(), n));

        for (size_t i = 0; i < n; ++i) wide[i] = static_cast<uint16_t>(1 + (i * 37) % 127);
        if (stop < n) wide[stop] = unitStops[(n + stop) % 7];
        bytes[n] = 0xEE;
        ASSERT_EQ(v.narrow(wide.get(), n, bytes.get()), stop) << "n " << n;
        ASSERT_EQ(referenceAsciiUnits(wide.get(), n), stop);
        for (size_t i = 0; i < stop; ++i) ASSERT_EQ(bytes[i], wide[i]) << "n " << n << " at " << i;
        ASSERT_EQ(bytes[n], 0xEE) << "n " << n;
      }
    }
  }
}

#if defined(ZNB_SYS_UTF16_AVX2)
// The three-byte block decoder takes exactly the whole blocks before the
// first thing that is not a well-formed three-byte character, wherever it
// falls, and decodes them as the character loop would.
TEST(Utf16Blocks, ThreeByteBlocksStopBeforeAnythingElse) {
  if (!blocks::cpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  struct Intruder {
    const char* name;
    std::string bytes;
  };
  const Intruder intruders[] = {
      {"ASCII", "a"},
      {"two bytes", "\xC3\xA9"},
      {"overlong E0 9F BF", "\xE0\x9F\xBF"},
      {"surrogate ED A0 80", "\xED\xA0\x80"},
      {"surrogate ED BF BF", "\xED\xBF\xBF"},
      {"four bytes", "\xF0\x9F\x98\x80"},
      {"truncated", "\xE4\xB8"},
      {"stray continuation", "\x80\x80\x80"},
  };
  // Good characters include the edges of the three-byte range.
  const char16_t good[] = {0x800, 0x4E00, 0xD7FF, 0xE000, 0xFFFF, 0x9FA5};
  constexpr size_t kChars = 23;
  for (const Intruder& intruder : intruders) {
    SCOPED_TRACE(intruder.name);
    for (size_t at = 0; at <= kChars; ++at) {
      U16 wide;
      std::string utf8;
      for (size_t i = 0; i < kChars; ++i) {
        if (i == at) utf8 += intruder.bytes;
        wide += good[i % 6];
        appendUtf8(utf8, good[i % 6]);
      }
      const auto source = exactCopy(utf8);
      const auto* bytes = reinterpret_cast<const unsigned char*>(source.get());
      std::unique_ptr<uint16_t[]> decoded(new uint16_t[utf8.size()]);
      const size_t taken = blocks::decodeThreeByteBlocksAvx2(bytes, utf8.size(), decoded.get());
      // Blocks of 5 characters, each needing 16 readable bytes.
      const size_t wholeBlocks = at / 5;
      const size_t readable = (utf8.size() - 1) / 15;
      ASSERT_EQ(taken, 15 * std::min(wholeBlocks, readable)) << "intruder before character " << at;
      ASSERT_EQ(std::memcmp(decoded.get(), wide.data(), taken / 3 * 2), 0) << "at " << at;
      ASSERT_EQ(blocks::countThreeByteBlocksAvx2(bytes, utf8.size()), taken);
    }
  }
}

// The block encoder takes blocks of units of every width below U+10000 and
// writes exactly their UTF-8; it stops before the block of a surrogate,
// before a block that is not ASCII alone and lacks 8 more units after it, and
// after a long run of blocks of ASCII alone.
TEST(Utf16Blocks, BmpBlocksStopAtSurrogatesAndAsciiRuns) {
  if (!blocks::cpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  const auto encode = [](const U16& text, std::string* out) {
    const auto source = exactCopy(text);
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[3 * text.size()]);
    const blocks::Encoded encoded = blocks::encodeBmpBlocksAvx2(units(source.get()), text.size(), bytes.get());
    out->assign(reinterpret_cast<const char*>(bytes.get()), encoded.bytes);
    return encoded.units;
  };
  const auto utf8 = [](const U16& text, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) appendUtf8(out, text[i]);
    return out;
  };
  std::mt19937 random(5150);
  // Every width, every mix in a lane group; each block holds a two-byte and
  // a three-byte unit, so none is ASCII or three-byte units alone.
  const char16_t widths[] = {u'a', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x6F22, 0xD7FF, 0xE000, 0xFFFF};
  for (int round = 0; round < 300; ++round) {
    U16 text;
    for (size_t i = 0; i < 40; ++i) {
      text += i % 8 == 3 ? char16_t{0x6F22} : i % 8 == 5 ? char16_t{0xE9} : widths[random() % 10];
    }
    const size_t at = random() % 41;  // where a surrogate goes, 40 for none
    if (at < 40) text[at] = static_cast<char16_t>(random() % 2 == 0 ? 0xD83D : 0xDE00);
    std::string out;
    const size_t taken = encode(text, &out);
    // The block at 32 lacks the 8 units after it.
    ASSERT_EQ(taken, std::min<size_t>(at / 8, 4) * 8) << hex(text);
    ASSERT_EQ(hex(out), hex(utf8(text, taken))) << hex(text);
  }
  // A block of ASCII alone needs no units after it; others need 8.
  std::string out;
  const U16 asciiLast = U16(8, char16_t{0x6F22}) + U16(8, u'a') + U16(8, char16_t{0x6F22}) + U16(8, u'b');
  ASSERT_EQ(encode(asciiLast, &out), 32u);
  EXPECT_EQ(hex(out), hex(utf8(asciiLast, 32)));
  // A run of blocks of ASCII alone is taken up to its limit; one more ends it.
  const size_t run = 8 * blocks::kAsciiBlocksInRun;
  const U16 mixed = U16(8, u'\u00E9') + U16(run, u'x') + U16(8, u'y') + U16(16, u'\u00E9');
  ASSERT_EQ(encode(mixed, &out), 8 + run);
  EXPECT_EQ(hex(out), hex(utf8(mixed, 8 + run)));
  const U16 shortRun = U16(8, u'\u00E9') + U16(run, u'x') + U16(16, u'\u00E9');
  ASSERT_EQ(encode(shortRun, &out), 16 + run);
}
#endif

}  // namespace
