// Character counting, seeking and decoding, with well-formed and malformed
// UTF-8. Texts are copied into heap blocks of exactly their size so that the
// address sanitizer build catches any read past the terminator.

#include "znsys.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "random_utf8.h"

namespace {

// A text in a heap block of exactly its bytes plus terminator.
class ExactText {
 public:
  // Copies text.size() + 1 bytes from c_str(), so the block ends right at the terminator and a
  // read of even one byte more lands outside the allocation.
  explicit ExactText(const std::string& text) : size_(text.size()), data_(new char[text.size() + 1]) {
    std::memcpy(data_.get(), text.c_str(), text.size() + 1);
  }
  const char* get() const { return data_.get(); }
  char* get() { return data_.get(); }
  size_t size() const { return size_; }

 private:
  // Byte count without the terminator; consistent() passes it to np_uchar_nlength as the whole
  // text.
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// codePoint is -1 for an invalid sequence, and width is the number of bytes consumed. Equality
// compares both, so a decoder that gets the value right but skips the wrong number of bytes still
// fails.
struct Char {
  int32_t codePoint;
  int width;
  bool operator==(const Char& o) const { return codePoint == o.codePoint && width == o.width; }
};

// Lets testing::PrintToString show vectors of Char in failure messages, for example {233,2} for
// U+00E9.
std::ostream& operator<<(std::ostream& out, const Char& c) {
  return out << "{" << c.codePoint << "," << c.width << "}";
}

// The characters of a text as np_uchar_toint reads them.
std::vector<Char> decodeAll(const char* text) {
  std::vector<Char> out;
  for (const char* p = text; *p != '\0';) {
    int width = -1;
    // np_uchar_toint returns the code point and stores the byte width. The expected vectors use -1
    // as the value for an invalid sequence.
    const int32_t c = np_uchar_toint(p, &width);
    out.push_back({c, width});
    if (width <= 0) break;  // would loop; the comparison shows it
    p += width;
  }
  return out;
}

// The characters of a text as ICU's own decoder reads them (maximal subparts).
std::vector<Char> decodeWithIcu(const std::string& text) {
  std::vector<Char> out;
  // U8_NEXT takes uint8_t bytes and an int32_t length, hence the casts.
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT advances i past the character or past the maximal ill-formed subpart and sets c
    // negative for the latter. For E2 82 41 it gives c < 0 with i = 2, then 'A'.
    U8_NEXT(s, i, length, c);
    // Any negative ICU result is folded to -1 so both decoders produce comparable Char values.
    out.push_back({c < 0 ? -1 : c, i - start});
  }
  return out;
}

// Renders bytes as space-separated uppercase pairs, so "a\xFF" becomes "61 FF". Failure messages
// use it because the raw bytes would not print readably.
std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Every way of looking at one text must agree with its list of characters.
testing::AssertionResult consistent(const std::string& textBytes, const std::vector<Char>& expected) {
  // Each call below then reads from a block with no slack after the terminator.
  ExactText text(textBytes);
  const std::vector<Char> got = decodeAll(text.get());
  if (got != expected) {
    return testing::AssertionFailure() << "decoded " << testing::PrintToString(got) << ", expected "
                                       << testing::PrintToString(expected);
  }
  // Each invalid sequence counts as one character, the same as a valid one.
  if (np_uchar_length(text.get()) != expected.size()) {
    return testing::AssertionFailure() << "length " << np_uchar_length(text.get());
  }
  // With the full byte count, which excludes the terminator, nlength must agree with length.
  if (np_uchar_nlength(text.get(), text.size()) != expected.size()) {
    return testing::AssertionFailure() << "nlength " << np_uchar_nlength(text.get(), text.size());
  }
  // Byte offset of character k, the running sum of the widths before it.
  size_t offset = 0;
  // k goes up to expected.size() inclusive, so the seek to the terminator is checked as well.
  for (size_t k = 0; k <= expected.size(); ++k) {
    const char* seek = np_uchar_seek(text.get(), k);
    if (seek != text.get() + offset) {
      return testing::AssertionFailure() << "seek " << k << " gave offset "
                                         << (seek ? seek - text.get() : -1) << ", expected " << offset;
    }
    // A position anywhere inside character k, or just after it, counts it.
    const size_t width = k < expected.size() ? static_cast<size_t>(expected[k].width) : 0;
    // For the text "a" é € 😀, k = 2 is € at offset 3 with width 3, so tell at offsets 4, 5 and 6
    // must all give 3.
    for (size_t inside = 1; inside <= width; ++inside) {
      const size_t told = np_uchar_tell(text.get(), text.get() + offset + inside);
      if (told != k + 1) {
        return testing::AssertionFailure() << "tell at offset " << offset + inside << " gave " << told
                                           << ", expected " << k + 1;
      }
    }
    // At the first byte of character k exactly k characters precede it.
    if (np_uchar_tell(text.get(), text.get() + offset) != k) {
      return testing::AssertionFailure() << "tell at offset " << offset << " gave "
                                         << np_uchar_tell(text.get(), text.get() + offset);
    }
    // On the last pass k equals the size, so offset stays at the terminator.
    if (k < expected.size()) offset += static_cast<size_t>(expected[k].width);
  }
  // One past the terminator's index has no position to return.
  if (np_uchar_seek(text.get(), expected.size() + 1) != nullptr) {
    return testing::AssertionFailure() << "seek past the end is not null";
  }
  return testing::AssertionSuccess();
}

// The loop starts at 1 because byte 0 is the terminator. ASCII bytes decode to themselves; any
// other byte alone is a stray continuation or a lead cut short.
TEST(UcharDecode, EveryByteAloneBeforeTheTerminator) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string text(1, static_cast<char>(b));
    // Any lead byte cut by the terminator is an invalid sequence of one byte.
    EXPECT_TRUE(consistent(text, {{b < 0x80 ? b : -1, 1}}));
  }
}

TEST(UcharDecode, MalformedSequences) {
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<Char> chars;
  };
  // Overlong forms, surrogates and leads beyond U+10FFFF give one invalid per byte, since they
  // cannot begin a valid sequence. A valid prefix that is cut short, such as E2 82, becomes one
  // invalid character as wide as the prefix.
  const std::vector<Row> rows = {
      {"overlong 2-byte NUL", "\xC0\x80", {{-1, 1}, {-1, 1}}},
      {"overlong C1", "\xC1\xBF", {{-1, 1}, {-1, 1}}},
      {"overlong 3-byte", "\xE0\x80\x80", {{-1, 1}, {-1, 1}, {-1, 1}}},
      {"overlong 4-byte", "\xF0\x80\x80\x80", {{-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}}},
      {"encoded surrogate", "\xED\xA0\x80", {{-1, 1}, {-1, 1}, {-1, 1}}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {{-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}}},
      {"F5 lead", "\xF5\x80", {{-1, 1}, {-1, 1}}},
      {"FF byte", "a\xFF" "b", {{'a', 1}, {-1, 1}, {'b', 1}}},
      {"3-byte cut by a letter", "\xE2\x82" "A", {{-1, 2}, {'A', 1}}},
      {"3-byte cut by the terminator", "\xE2\x82", {{-1, 2}}},
      {"4-byte cut after three", "\xF0\x9F\x98", {{-1, 3}}},
      {"4-byte cut by a lead", "\xF0\x9F\x98\xC3\xA9", {{-1, 3}, {0xE9, 2}}},
      {"stray continuations", "\x80\xBF" "a\x80", {{-1, 1}, {-1, 1}, {'a', 1}, {-1, 1}}},
      {"cut 3-byte before a 2-byte", "\xE1\x80\xC2\xA0", {{-1, 2}, {0xA0, 2}}},
      {"lead after lead", "\xC3\xC3\xA9", {{-1, 1}, {0xE9, 2}}},
      {"last below surrogates", "\xED\x9F\xBF", {{0xD7FF, 3}}},
      {"first after surrogates", "\xEE\x80\x80", {{0xE000, 3}}},
      {"U+FFFF", "\xEF\xBF\xBF", {{0xFFFF, 3}}},
      {"first 4-byte", "\xF0\x90\x80\x80", {{0x10000, 4}}},
      {"last code point", "\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
      {"mixed valid", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {{'a', 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(consistent(row.bytes, row.chars));
    // Checks the table itself, so a wrong expectation cannot pass just because np_uchar_toint
    // shares the mistake.
    EXPECT_EQ(decodeWithIcu(row.bytes), row.chars) << "the table disagrees with ICU";
  }
}

// All two-byte beginnings, each followed by tails that complete, continue or
// cut the sequence, read exactly as ICU's decoder reads them.
TEST(UcharDecode, AllTwoBytePrefixesAgreeWithIcu) {
  // After the two bytes come nothing, one, two or three continuation bytes, or an ASCII letter.
  const char* const tails[] = {"", "\x80", "\x80\x80", "\xBF\xBF\xBF", "A"};
  // 255 × 255 × 5 = 325125 texts in all.
  for (int b0 = 1; b0 < 256; ++b0) {
    for (int b1 = 1; b1 < 256; ++b1) {
      for (const char* tail : tails) {
        std::string text{static_cast<char>(b0), static_cast<char>(b1)};
        text += tail;
        ExactText exact(text);
        const std::vector<Char> got = decodeAll(exact.get());
        const std::vector<Char> expected = decodeWithIcu(text);
        if (got != expected) {
          ADD_FAILURE() << hex(text) << ": got " << testing::PrintToString(got) << ", ICU "
                        << testing::PrintToString(expected);
          // Stops at the first mismatch so one fault does not produce thousands of identical
          // reports.
          return;
        }
        ASSERT_EQ(np_uchar_length(exact.get()), expected.size()) << hex(text);
      }
    }
  }
}

TEST(UcharDecode, EveryScalarValueRoundTrips) {
  // Room for four bytes plus the terminator written at buffer[written].
  char buffer[5] = {};
  for (int32_t c = 1; c <= 0x10FFFF; ++c) {
    const int written = np_uchar_intcopy(buffer, c);
    // Surrogate code points have no UTF-8 form, and intcopy writes nothing for them.
    if (c >= 0xD800 && c <= 0xDFFF) {
      ASSERT_EQ(written, 0) << c;
      continue;
    }
    // U8_LENGTH gives 1 to 4 bytes by range, for example 3 for 0x20AC.
    ASSERT_EQ(written, U8_LENGTH(c)) << c;
    buffer[written] = '\0';
    int width = 0;
    ASSERT_EQ(np_uchar_toint(buffer, &width), c);
    ASSERT_EQ(width, written) << c;
    // Encoding and decoding must round-trip as exactly one character.
    ASSERT_EQ(np_uchar_length(buffer), 1u) << c;
  }
  // Negative values and values above U+10FFFF, including the int32 extremes, also write nothing.
  for (int32_t bad : {-1, 0x110000, INT32_MAX, INT32_MIN}) EXPECT_EQ(np_uchar_intcopy(buffer, bad), 0) << bad;
}

TEST(UcharDecode, TerminatorAndNull) {
  // Starting at 7 shows that toint really stores 0 instead of leaving the width alone.
  int width = 7;
  EXPECT_EQ(np_uchar_toint("", &width), 0);
  EXPECT_EQ(width, 0);
  width = 7;
  EXPECT_EQ(np_uchar_toint(nullptr, &width), 0);
  EXPECT_EQ(width, 0);
  // A null width pointer is accepted, and the value is still returned.
  EXPECT_EQ(np_uchar_toint("\xC3\xA9", nullptr), 0xE9);
  EXPECT_EQ(np_uchar_length(nullptr), 0u);
  EXPECT_EQ(np_uchar_length(""), 0u);
  EXPECT_EQ(np_uchar_nlength(nullptr, 5), 0u);
  EXPECT_EQ(np_uchar_seek(nullptr, 0), nullptr);
  EXPECT_EQ(np_uchar_tell(nullptr, nullptr), 0u);
  const char* text = "abc";
  const char* empty = "";
  EXPECT_EQ(np_uchar_seek(text, 0), text);
  // The empty text has one seekable position, index 0, which is its terminator.
  EXPECT_EQ(np_uchar_seek(empty, 0), empty) << "no characters: seek 0 is the terminator";
  EXPECT_EQ(np_uchar_seek(empty, 1), nullptr);
  EXPECT_EQ(np_uchar_tell(text, text), 0u);
}

// Random byte strings, weighted towards UTF-8 structure: the characters must
// match ICU's decoder and the count ICU's conversion with substitution, where
// each invalid sequence becomes one U+FFFD.
TEST(UcharDecode, RandomBytesAgreeWithIcuConversion) {
  // A fixed seed makes every run produce the same texts, so a failure printed in hex can be
  // reproduced.
  std::mt19937 random(20240611);
  // Bytes at the edges of the lead and continuation ranges, plus a few ASCII bytes.
  const unsigned char pool[] = {'a', 'Z', ' ', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  // 512 UTF-16 units is more than texts of at most 39 bytes can produce.
  std::vector<UChar> converted(512);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) {
      // One byte in four comes from the pool; the rest are continuation bytes 0x80–0xBF, which
      // often complete or overrun a lead.
      text += static_cast<char>(random() % 4 == 0 ? pool[random() % sizeof pool] : 0x80 + random() % 0x40);
    }
    ExactText exact(text);
    const std::vector<Char> chars = decodeAll(exact.get());
    ASSERT_EQ(chars, decodeWithIcu(text)) << hex(text);

    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    int32_t substitutions = 0;
    // With U+FFFD as the substitute, ICU replaces each ill-formed subpart and counts how many it
    // replaced, and units receives the UTF-16 length.
    u_strFromUTF8WithSub(converted.data(), static_cast<int32_t>(converted.size()), &units, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, &substitutions, &status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    const size_t invalid = static_cast<size_t>(
        std::count_if(chars.begin(), chars.end(), [](const Char& c) { return c.codePoint < 0; }));
    // u_countChar32 counts a surrogate pair from a 4-byte character as one, so this compares code
    // points rather than UTF-16 units.
    ASSERT_EQ(np_uchar_length(exact.get()), static_cast<size_t>(u_countChar32(converted.data(), units)))
        << hex(text);
    // Each -1 entry from the decoder must match exactly one ICU substitution.
    ASSERT_EQ(invalid, static_cast<size_t>(substitutions)) << hex(text);
  }
}

// Texts long enough to cross the scanner's block and range sizes, with
// multi-byte and invalid characters at every alignment.
TEST(UcharScan, LongTextsAtEveryAlignment) {
  // Valid 2-, 3- and 4-byte characters, a truncated 3-byte sequence and a byte that can never
  // appear in UTF-8.
  const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82", "\xFF"};
  // Leading 'x' runs of 0, 3, …, 78 bytes shift where the first piece falls.
  for (size_t lead = 0; lead < 80; lead += 3) {
    for (const std::string& piece : pieces) {
      std::string text(lead, 'x');
      for (int i = 0; i < 40; ++i) {
        text += piece;
        // Gaps of 0 to 18 'y' bytes move later pieces through different offsets as well.
        text += std::string(static_cast<size_t>(i % 19), 'y');
      }
      SCOPED_TRACE(testing::Message() << "lead " << lead << " piece " << hex(piece));
      // ICU's reading of the text serves as the expected character list.
      ASSERT_TRUE(consistent(text, decodeWithIcu(text)));
    }
  }
  // Long all-ASCII text.
  const std::string ascii(10000, 'q');
  ExactText exact(ascii);
  EXPECT_EQ(np_uchar_length(exact.get()), 10000u);
  // Index 10000 is the terminator, and 10001 is the first index with no position.
  EXPECT_EQ(np_uchar_seek(exact.get(), 10000), exact.get() + 10000);
  EXPECT_EQ(np_uchar_seek(exact.get(), 10001), nullptr);
  EXPECT_EQ(np_uchar_seek(exact.get(), 4097), exact.get() + 4097);
  EXPECT_EQ(np_uchar_tell(exact.get(), exact.get() + 6000), 6000u);
  // Only the first 9999 bytes are counted, although the text is longer.
  EXPECT_EQ(np_uchar_nlength(exact.get(), 9999), 9999u);
}

// Long random texts, mostly well-formed so that the scanner's block paths
// take them, with invalid sequences at every offset of a block: every count,
// seek and copy agrees with ICU's decoder.
TEST(UcharScan, RandomMixedTextsAgreeWithIcu) {
  std::mt19937 random(77);
  for (int round = 0; round < 3000; ++round) {
    // Cycles through 0, 32 and 128 by round, and the value is passed on to randomUtf8.
    const unsigned invalidEvery = round % 3 == 0 ? 0 : 8u << (round % 3 * 2);
    const std::string source = znb::testing::randomUtf8(random, 1 + random() % 120, invalidEvery);
    const std::vector<Char> chars = decodeWithIcu(source);
    std::vector<size_t> starts;  // byte offset of each character, then of the terminator
    size_t offset = 0;
    for (const Char& c : chars) {
      starts.push_back(offset);
      offset += static_cast<size_t>(c.width);
    }
    // The terminator's offset closes the list, so starts[k] is valid up to k = chars.size().
    starts.push_back(offset);
    ExactText text(source);
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << hex(source));
    ASSERT_EQ(np_uchar_length(text.get()), chars.size());
    for (int probe = 0; probe < 8; ++probe) {
      // A byte position: characters that start before it count.
      const size_t at = random() % (source.size() + 1);
      // Counts the starts strictly below at, leaving out the terminator entry. For starts
      // {0,1,3,6,10} and at = 4, lower_bound finds 6 at index 3, giving 3.
      const auto startsBefore =
          static_cast<size_t>(std::lower_bound(starts.begin(), starts.end() - 1, at) - starts.begin());
      ASSERT_EQ(np_uchar_nlength(text.get(), at), startsBefore) << "nlength " << at;
      ASSERT_EQ(np_uchar_tell(text.get(), text.get() + at), startsBefore) << "tell " << at;
      // A character number.
      const size_t k = random() % (chars.size() + 2);
      const char* const seek = np_uchar_seek(text.get(), k);
      ASSERT_EQ(seek, k <= chars.size() ? text.get() + starts[k] : nullptr) << "seek " << k;
      // A copy cut by the destination size and a character count.
      const size_t destSize = 1 + random() % (source.size() + 1);
      const size_t n = random() % (chars.size() + 2);
      size_t whole = 0;
      while (whole < n && whole < chars.size() && starts[whole + 1] <= destSize - 1) ++whole;
      std::vector<char> dest(destSize);
      ASSERT_EQ(np_uchar_bufncopy(dest.data(), text.get(), destSize, n), starts[whole])
          << "bufncopy " << destSize << " " << n;
    }
  }
}

TEST(UcharScan, SeekAndTellAtBoundaries) {
  // Widths 1, 2, 3, 4: characters start at offsets 0, 1, 3, 6; terminator at 10.
  ExactText text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Widths 1, 2, 3 and 4 place the characters at offsets 0, 1, 3 and 6, with the terminator at 10.
  const size_t starts[] = {0, 1, 3, 6, 10};
  for (size_t n = 0; n < 5; ++n) EXPECT_EQ(np_uchar_seek(text.get(), n), text.get() + starts[n]) << n;
  EXPECT_EQ(np_uchar_seek(text.get(), 5), nullptr);
  // A huge index must not overflow into a valid position.
  EXPECT_EQ(np_uchar_seek(text.get(), SIZE_MAX), nullptr);
  // A position counts the characters that start before it, so offsets 2 and 3 give 2, and 4 to 6
  // give 3.
  const size_t tells[] = {0, 1, 2, 2, 3, 3, 3, 4, 4, 4, 4};
  for (size_t offset = 0; offset <= 10; ++offset) {
    EXPECT_EQ(np_uchar_tell(text.get(), text.get() + offset), tells[offset]) << offset;
    EXPECT_EQ(np_uchar_nlength(text.get(), offset), tells[offset]) << offset;
  }
  // Positions before the text or past its terminator.
  EXPECT_EQ(np_uchar_tell(text.get() + 3, text.get()), 0u);
  // A byte count past the terminator stops at the terminator.
  EXPECT_EQ(np_uchar_nlength(text.get(), 1000), 4u);
}

// nlength reads nothing at or after its byte count: the buffer here has no
// terminator and ends inside a character.
TEST(UcharScan, NlengthStaysWithinItsBytes) {
  // "ab" followed by the 3-byte euro sign, five bytes in all.
  const std::string text = "ab\xE2\x82\xAC";
  for (size_t bytes = 0; bytes <= text.size(); ++bytes) {
    // The block holds exactly the given number of bytes and no terminator. One byte is allocated
    // when the count is 0 so the allocation is never empty.
    std::unique_ptr<char[]> block(new char[bytes == 0 ? 1 : bytes]);
    std::memcpy(block.get(), text.data(), bytes);
    // A euro sign cut after one or two bytes still counts as one character, so 3 and 4 bytes both
    // give 3.
    const size_t expected[] = {0, 1, 2, 3, 3, 3};
    EXPECT_EQ(np_uchar_nlength(block.get(), bytes), expected[bytes]) << bytes;
  }
}

TEST(UcharBufncopy, CopiesWholeCharactersThatFit) {
  struct Row {
    const char* name;
    std::string source;
    size_t destSize;
    size_t n;
    std::string expected;
  };
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // widths 1 2 3 4
  const std::vector<Row> rows = {
      {"all characters, room to spare", mixed, 64, 100, mixed},
      {"first two", mixed, 64, 2, "a\xC3\xA9"},
      {"zero characters", mixed, 64, 0, ""},
      {"exact room", mixed, 11, 4, mixed},
      {"one byte short cuts the last character", mixed, 10, 4, "a\xC3\xA9\xE2\x82\xAC"},
      {"room inside the euro sign", mixed, 5, 4, "a\xC3\xA9"},
      {"room for the terminator only", mixed, 1, 4, ""},
      {"invalid sequence is not split", "x\xE2\x82" "A", 3, 9, "x"},
      {"invalid sequence copied whole", "x\xE2\x82" "A", 4, 9, "x\xE2\x82"},
      {"cut before the character limit", std::string(300, 'z') + "\xC3\xA9", 301, 1000, std::string(300, 'z')},
      {"character limit in a long text", std::string(300, 'z') + "\xC3\xA9", 400, 299, std::string(299, 'z')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExactText source(row.source);
    // Eight '#' bytes after destSize reveal any write beyond it.
    std::vector<char> dest(row.destSize + 8, '#');
    const size_t copied = np_uchar_bufncopy(dest.data(), source.get(), row.destSize, row.n);
    EXPECT_EQ(copied, row.expected.size());
    // The copy must be terminated within destSize, since it is read back as a C string.
    EXPECT_EQ(std::string(dest.data()), row.expected);
    EXPECT_EQ(dest[row.destSize], '#') << "wrote past destSize";
  }
}

TEST(UcharBufncopy, InPlaceOverlapAndDegenerateArguments) {
  ExactText text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Source and destination are the same. Three characters take 6 bytes, and the terminator at byte
  // 6 cuts the text.
  EXPECT_EQ(np_uchar_bufncopy(text.get(), text.get(), text.size() + 1, 3), 6u);
  EXPECT_STREQ(text.get(), "a\xC3\xA9\xE2\x82\xAC");
  // The text is now 6 bytes, so asking for 9 characters copies those 6 again.
  EXPECT_EQ(np_uchar_bufncopy(text.get(), text.get(), text.size() + 1, 9), 6u);
  EXPECT_STREQ(text.get(), "a\xC3\xA9\xE2\x82\xAC");

  char shifted[] = "xab\xC3\xA9";
  // The destination starts one byte before the source, so the copy shifts the text left over
  // itself.
  EXPECT_EQ(np_uchar_bufncopy(shifted, shifted + 1, sizeof shifted, 3), 4u);
  EXPECT_STREQ(shifted, "ab\xC3\xA9");

  char untouched[] = "keep";
  // A destination size of 0 leaves the buffer unchanged.
  EXPECT_EQ(np_uchar_bufncopy(untouched, "new", 0, 3), 0u);
  EXPECT_STREQ(untouched, "keep");
  EXPECT_EQ(np_uchar_bufncopy(nullptr, "new", 10, 3), 0u);
  // A null source with room available writes an empty string, as the next line shows.
  EXPECT_EQ(np_uchar_bufncopy(untouched, nullptr, sizeof untouched, 3), 0u);
  EXPECT_STREQ(untouched, "");
}

// Properties of every scalar value follow ICU, on the ASCII fast path too.
TEST(UcharProperties, EveryScalarValueMatchesIcu) {
  char buffer[5] = {};
  for (int32_t c = 1; c <= 0x10FFFF; ++c) {
    // Surrogates give 0 bytes and are skipped.
    const int length = np_uchar_intcopy(buffer, c);
    if (length == 0) continue;
    buffer[length] = '\0';
    int width = 0;
    // Whitespace follows ICU's White_Space property, and the width is the full encoded length.
    ASSERT_EQ(np_uchar_isspace(buffer, &width), u_isUWhiteSpace(c) ? 1 : 0) << c;
    ASSERT_EQ(width, length);
    // Only the Nd general category counts as a digit.
    ASSERT_EQ(np_uchar_isdigit(buffer, &width), u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? 1 : 0) << c;
    ASSERT_EQ(np_uchar_isalpha(buffer, &width), u_isUAlphabetic(c) ? 1 : 0) << c;
    ASSERT_EQ(np_uchar_isascii(buffer, &width), c < 0x80 ? 1 : 0) << c;
    ASSERT_EQ(width, length);
  }
}

TEST(UcharProperties, InvalidSequencesAndTerminatorHaveNone) {
  struct Row {
    const char* text;
    int width;
  };
  // The empty text has width 0. Each invalid sequence keeps the width the decoder gives it: C0 A0
  // is one byte, since C0 cannot lead a valid sequence.
  const Row rows[] = {{"", 0}, {"\x80", 1}, {"\xE2\x82", 2}, {"\xC0\xA0", 1}, {"\xFF", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The four predicates share a signature, so one loop tests them all.
    for (auto* property : {np_uchar_isspace, np_uchar_isdigit, np_uchar_isalpha, np_uchar_isascii}) {
      int width = -1;
      EXPECT_EQ(property(row.text, &width), 0);
      EXPECT_EQ(width, row.width);
    }
  }
  int width = 0;
  EXPECT_EQ(np_uchar_isspace("\xC2\x85", &width), 1);  // NEL
  EXPECT_EQ(np_uchar_isspace("\xE3\x80\x80", &width), 1);  // ideographic space
  EXPECT_EQ(np_uchar_isdigit("\xD9\xA3", &width), 1);  // Arabic-Indic three
  EXPECT_EQ(np_uchar_isdigit("\xC2\xB2", &width), 0);  // superscript two is not Nd
  EXPECT_EQ(np_uchar_isspace("\x1C", &width), 0);  // file separator is not White_Space
}

}  // namespace
