// Encodings of the character layer: the table and its names, single
// characters (valid, invalid, cut short at every byte), bulk conversion both
// ways against ICU's own converters, the buffer rules, and random bytes
// through every encoding. Inputs and outputs sit in heap blocks of exactly
// their size, so the address sanitizer build catches any access past a bound.

#include "znsys.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "random_utf8.h"

namespace {

// Every encoding of the table, with the ICU converter that is its reference.
struct Known {
  // The id the character layer uses for the encoding, and the ICU converter name whose output
  // serves as the expected bytes.
  int id;
  const char* reference;
};
// Ids 7 and 45, and 8 and 46, are compared against the same ICU converter, so for every text in
// these tests each pair must give the same bytes.
const Known kKnown[] = {
    {0, "UTF-8"},       {45, "UTF-16BE"},    {46, "UTF-16LE"},     {7, "UTF-16BE"},   {8, "UTF-16LE"},
    {47, "UTF-32BE"},   {48, "UTF-32LE"},    {1, "US-ASCII"},      {24, "ISO-8859-1"}, {25, "ISO-8859-15"},
    {26, "windows-1252"}, {27, "Shift_JIS"}, {28, "GB18030"},      {37, "ibm-37"},    {38, "ibm-1047"},
};

// Each byte becomes two uppercase hex digits and a space, for example 'A' gives "41 ". Four bytes
// hold those three characters plus the terminator.
std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    out += buffer;
  }
  return out;
}

// A copy of `data` in a heap block of exactly its size.
std::unique_ptr<char[]> exactCopy(const std::string& data) {
  // No spare byte is allocated, so any read just past the data leaves the block. An empty input
  // gives a zero-length array.
  std::unique_ptr<char[]> copy(new char[data.size()]);
  std::memcpy(copy.get(), data.data(), data.size());
  return copy;
}

using Converter = int64_t (*)(int, const char*, size_t, char*, size_t, size_t*);

// The whole conversion into an output of exactly the measured size; checks
// that measure, result and consumed agree.
std::string convertAll(Converter convert, int encoding, const std::string& input) {
  const auto source = exactCopy(input);
  // The first call has a null output of size zero and only measures the full output length.
  const int64_t measured = convert(encoding, source.get(), input.size(), nullptr, 0, nullptr);
  EXPECT_GE(measured, 0);
  std::unique_ptr<char[]> out(new char[static_cast<size_t>(measured)]);
  // `consumed` is preset to a value no input here has, so a converter that never writes it fails
  // the check below.
  size_t consumed = 12345;
  const int64_t result = convert(encoding, source.get(), input.size(), out.get(), static_cast<size_t>(measured),
                                 &consumed);
  EXPECT_EQ(result, measured);
  EXPECT_EQ(consumed, input.size());
  return std::string(out.get(), static_cast<size_t>(measured));
}

// As these wrappers use them, np_uchar_decode turns UTF-8 into the given encoding and
// np_uchar_encode turns that encoding back into UTF-8.
std::string toEncoding(int encoding, const std::string& utf8) { return convertAll(np_uchar_decode, encoding, utf8); }
std::string fromEncoding(int encoding, const std::string& bytes) { return convertAll(np_uchar_encode, encoding, bytes); }

// ICU's bytes for `utf8` in `reference`; false when a character is not in it.
bool icuEncode(const char* reference, const std::string& utf8, std::string* bytes) {
  // A UTF-8 sequence never yields more UTF-16 units than it has bytes, so the input size plus one
  // is enough.
  std::u16string units(utf8.size() + 1, u'\0');
  int32_t unitCount = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &unitCount, utf8.data(),
                static_cast<int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  UConverter* converter = ucnv_open(reference, &status);
  // With the stop callback, a character missing from the target is an error instead of a
  // substitution. The function then returns false and the caller skips that text.
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // In these encodings one UTF-8 byte yields at most one character of at most four bytes. So 4 ×
  // size + 8 covers the output.
  std::string out(4 * utf8.size() + 8, '\0');
  const int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()), units.data(),
                                         unitCount, &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return false;
  bytes->assign(out.data(), static_cast<size_t>(length));
  return true;
}

std::string utf8Of(UChar32 c) {
  char buffer[4];
  int32_t length = 0;
  // This writes one to four bytes without a bounds check. Here c is always a value np_uchar_chscan
  // returned as a character.
  U8_APPEND_UNSAFE(buffer, length, c);
  return std::string(buffer, static_cast<size_t>(length));
}

const std::string kFffd = "\xEF\xBF\xBD";

// Texts of many scripts; each encoding takes those ICU can represent in it.
const std::string kSamples[] = {
    std::string("plain ASCII, tabs\tand\r\nline ends"),
    std::string("NUL \0 inside", 12),
    "caf\xC3\xA9 na\xC3\xAFve \xC3\x9F \xC3\xBF \xC2\xA0\xC2\xA9",
    "\xE2\x82\xAC 5, \xE2\x80\xB0, \xE2\x80\x9Cquoted\xE2\x80\x9D \xC5\x93\xC5\xA0",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 \xEF\xBD\xB1",
    "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC \xE4\xBD\xA0\xE5\xA5\xBD",
    "emoji \xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF at the top",
    "NEL \xC2\x85 LS \xE2\x80\xA8",
};

// ---- The table -------------------------------------------------------------------------

TEST(Encoding, TableNamesPropertiesAndSizes) {
  // For every id, the name maps back to the same id, both size limits are at least 1, and only ids
  // 37 and 38 carry NP_ENC_NEL.
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.id);
    const char* name = np_uchar_encname(k.id);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(np_uchar_getenc(name), k.id) << name;
    EXPECT_GE(np_uchar_chsize_max(k.id), 1);
    EXPECT_GE(np_uchar_xcsize_max(k.id), 1);
    const bool ebcdic = k.id == 37 || k.id == 38;
    EXPECT_EQ(np_uchar_encprop(k.id), ebcdic ? NP_ENC_NEL : 0);
  }
  EXPECT_STREQ(np_uchar_encname(24), "ISO-8859-1");
  EXPECT_EQ(np_uchar_chsize_max(27), 2);
  EXPECT_EQ(np_uchar_chsize_max(28), 4);
  // Ids outside the table give null or -1 from every query and every conversion. A scan gives
  // NP_CHSCAN_INVALID and still takes one byte.
  for (int unknown : {-1, 2, 64, 1000}) {
    EXPECT_EQ(np_uchar_encname(unknown), nullptr);
    EXPECT_EQ(np_uchar_encprop(unknown), -1);
    EXPECT_EQ(np_uchar_chsize_max(unknown), -1);
    EXPECT_EQ(np_uchar_xcsize_max(unknown), -1);
    EXPECT_EQ(np_uchar_encode(unknown, "a", 1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(np_uchar_decode(unknown, "a", 1, nullptr, 0, nullptr), -1);
    // The preset 7 proves that chscan writes the length even for an unknown id.
    int length = 7;
    EXPECT_EQ(np_uchar_chscan(unknown, "a", 1, &length), NP_CHSCAN_INVALID);
    EXPECT_EQ(length, 1);
  }
}

TEST(Encoding, NamesAndAliases) {
  const struct {
    const char* name;
    int id;
  } cases[] = {
      {"UTF-8", 0},          {"utf8", 0},           {"ANSI_X3.4-1968", 1}, {"ascii", 1},        {"latin1", 24},
      {"ISO_8859-1:1987", 24}, {"iso-8859-15", 25}, {"cp1252", 26},        {"SJIS", 27},        {"gb18030", 28},
      {"UTF-16", 45},        {"unicodebigunmarked", 45}, {"utf-16le", 46}, {"UCS-2", 7},        {"ucs2be", 7},
      {"UCS-2LE", 8},        {"UTF-32", 47},        {"utf32le", 48},       {"ibm-037", 37},     {"cp1047", 38},
      {"ISO-8859-2", -1},    {"no such set", -1},   {"", -1},              {nullptr, -1},
  };
  // Aliases of any case map to the same id. Unsupported sets, the empty name and null all give -1.
  for (const auto& c : cases) EXPECT_EQ(np_uchar_getenc(c.name), c.id) << (c.name ? c.name : "(null)");
}

// ---- Single characters ------------------------------------------------------------------

TEST(Encoding, ChscanCases) {
  const struct {
    int encoding;
    std::string bytes;
    int32_t result;
    int length;
  } cases[] = {
      {0, "A", 'A', 1},
      {0, std::string("\0", 1), 0, 1},
      {0, "\xC3\xA9!", 0xE9, 2},
      {0, "\xF0\x9F\x98\x80", 0x1F600, 4},
      {0, "\xE2\x82", NP_CHSCAN_INCOMPLETE, 2},
      {0, "\xE2\x82\x41", NP_CHSCAN_INVALID, 2},
      {0, "\xE0\x80\x80", NP_CHSCAN_INVALID, 1},
      {0, "\xED\xA0\x80", NP_CHSCAN_INVALID, 1},
      {0, "\xF4\x90\x80\x80", NP_CHSCAN_INVALID, 1},
      {0, "\x80", NP_CHSCAN_INVALID, 1},
      {0, "\xFF", NP_CHSCAN_INVALID, 1},
      {46, std::string("A\0", 2), 'A', 2},
      {46, std::string("\0\0", 2), 0, 2},
      {46, std::string("\x3D\xD8\x00\xDE", 4), 0x1F600, 4},
      {46, std::string("\x00\xDE", 2), NP_CHSCAN_INVALID, 2},
      {46, std::string("\x3D\xD8\x41\x00", 4), NP_CHSCAN_INVALID, 2},
      {46, "\x3D\xD8", NP_CHSCAN_INCOMPLETE, 2},
      {46, std::string("\x3D\xD8\x00", 3), NP_CHSCAN_INCOMPLETE, 3},
      {46, "A", NP_CHSCAN_INCOMPLETE, 1},
      {8, std::string("\x3D\xD8\x00\xDE", 4), 0x1F600, 4},
      {45, std::string("\0A", 2), 'A', 2},
      {7, std::string("\xD8\x3D\xDE\x00", 4), 0x1F600, 4},
      {47, std::string("\x00\x01\xF6\x00", 4), 0x1F600, 4},
      {47, std::string("\x00\x11\x00\x00", 4), NP_CHSCAN_INVALID, 4},
      {48, std::string("\x00\xD8\x00\x00", 4), NP_CHSCAN_INVALID, 4},
      {48, std::string("A\0\0", 3), NP_CHSCAN_INCOMPLETE, 3},
      {1, "\x80", NP_CHSCAN_INVALID, 1},
      {24, "\xFF", 0xFF, 1},
      {25, "\xA4", 0x20AC, 1},
      {26, "\x80", 0x20AC, 1},
      {37, "\xC1", 'A', 1},
      {37, "\x15", 0x85, 1},
      {38, "\x25", 0x0A, 1},
      {27, "\x82\xA0", 0x3042, 2},
      {27, "\xB1", 0xFF71, 1},
      {27, "\x82", NP_CHSCAN_INCOMPLETE, 1},
      {27, "\x82\x20", NP_CHSCAN_INVALID, 1},
      {27, "\x85\x40", NP_CHSCAN_INVALID, 2},
      {28, "\xC4\xE3", 0x4F60, 2},
      {28, "\x81\x30\x81\x30", 0x80, 4},
      {28, "\x90\x30\x81\x30", 0x10000, 4},
      {28, "\x81\x30\x81", NP_CHSCAN_INCOMPLETE, 3},
      {28, "\xFF", NP_CHSCAN_INVALID, 1},
  };
  // `result` is either the character's value or a status, and `length` is the bytes taken. An
  // incomplete sequence takes all the given bytes, and a broken one takes only the bytes before
  // the point where it broke.
  for (const auto& c : cases) {
    const auto bytes = exactCopy(c.bytes);
    // The preset -9 shows that the length was written for every case.
    int length = -9;
    EXPECT_EQ(np_uchar_chscan(c.encoding, bytes.get(), c.bytes.size(), &length), c.result)
        << c.encoding << ": " << hex(c.bytes);
    EXPECT_EQ(length, c.length) << c.encoding << ": " << hex(c.bytes);
  }
  int length = -9;
  // Empty input is reported as invalid with a length of 0. This is the only case where no byte is
  // taken.
  EXPECT_EQ(np_uchar_chscan(0, "A", 0, &length), NP_CHSCAN_INVALID);
  EXPECT_EQ(length, 0);
}

// Each character of every sample, in every encoding that has it: read whole
// it is that character; cut short at any byte it is incomplete.
TEST(Encoding, ChscanEveryCharacterAndEverySplit) {
  for (const Known& k : kKnown) {
    for (const std::string& sample : kSamples) {
      for (size_t i = 0; i < sample.size();) {
        UChar32 c;
        const size_t start = i;
        // U8_NEXT_UNSAFE stores one character in c and moves i past it. The samples are
        // well-formed UTF-8.
        U8_NEXT_UNSAFE(sample.data(), i, c);
        std::string bytes;
        // i has already moved on, so `continue` just skips a character the encoding can't hold.
        if (!icuEncode(k.reference, sample.substr(start, i - start), &bytes)) continue;
        const auto copy = exactCopy(bytes);
        int length = 0;
        EXPECT_EQ(np_uchar_chscan(k.id, copy.get(), bytes.size(), &length), c) << k.id << ": " << hex(bytes);
        EXPECT_EQ(static_cast<size_t>(length), bytes.size());
        // Every strict prefix of a character must read as incomplete and take all its bytes, never
        // invalid. A stream reader can then wait for more input.
        for (size_t cut = 1; cut < bytes.size(); ++cut) {
          const auto part = exactCopy(bytes.substr(0, cut));
          EXPECT_EQ(np_uchar_chscan(k.id, part.get(), cut, &length), NP_CHSCAN_INCOMPLETE)
              << k.id << ": " << hex(bytes) << " cut at " << cut;
          EXPECT_EQ(static_cast<size_t>(length), cut);
        }
      }
    }
  }
}

TEST(Encoding, EbcdicLineEndsAndNel) {
  for (int ebcdic : {37, 38}) {
    // In both EBCDIC ids, line feed and NEL go to different bytes, and converting back keeps them
    // apart.
    EXPECT_EQ(toEncoding(ebcdic, "\n"), "\x25");
    EXPECT_EQ(toEncoding(ebcdic, "\xC2\x85"), "\x15");
    EXPECT_EQ(toEncoding(ebcdic, "\r"), "\x0D");
    EXPECT_EQ(toEncoding(ebcdic, " "), "\x40");
    EXPECT_EQ(fromEncoding(ebcdic, "\x15\x25\xC1"), "\xC2\x85\nA");
  }
}

// ---- Bulk conversion ---------------------------------------------------------------------

TEST(Encoding, SamplesMatchIcuAndRoundTrip) {
  for (const Known& k : kKnown) {
    int compared = 0;  // every encoding has the ASCII samples at least
    for (const std::string& sample : kSamples) {
      std::string expected;
      if (!icuEncode(k.reference, sample, &expected)) continue;
      const std::string bytes = toEncoding(k.id, sample);
      EXPECT_EQ(hex(bytes), hex(expected)) << k.id << ": " << sample;
      // The round trip must give back the sample byte for byte, the NUL inside one sample
      // included.
      EXPECT_EQ(fromEncoding(k.id, bytes), sample) << k.id;
      ++compared;
    }
    EXPECT_GE(compared, 2) << k.id;
  }
}

TEST(Encoding, UnrepresentableAndInvalidText) {
  EXPECT_EQ(toEncoding(24, "a\xE2\x82\xAC" "b"), "a?b");
  EXPECT_EQ(toEncoding(1, "\xC3\xA9"), "?");
  EXPECT_EQ(toEncoding(37, "\xE6\x97\xA5"), "\x6F");  // EBCDIC "?"
  EXPECT_EQ(toEncoding(27, "\xF0\x9F\x98\x80"), "?");
  EXPECT_EQ(toEncoding(26, "x\xFFy\xE2\x82"), "x?y?");
  EXPECT_EQ(toEncoding(46, "\xC0\xAF"), std::string("\xFD\xFF\xFD\xFF", 4));
  EXPECT_EQ(toEncoding(0, "a\xE2\x82" "b\xF0\x9F\x98"), "a" + kFffd + "b" + kFffd);
  EXPECT_EQ(fromEncoding(1, "a\x80\xFF"), "a" + kFffd + kFffd);
  // In the other direction each bad or cut unit becomes one U+FFFD in the UTF-8 output.
  EXPECT_EQ(fromEncoding(46, std::string("\x00\xDC" "A\0" "\x3D\xD8", 6)), kFffd + "A" + kFffd);
  EXPECT_EQ(fromEncoding(27, "\x82\xA0\x82"), "\xE3\x81\x82" + kFffd);
  EXPECT_EQ(fromEncoding(28, "\x81\x30"), kFffd);
}

// Long texts cross the bulk steps' chunk bounds at every kind of character;
// unicode encodings and GB18030 hold all of them, Shift_JIS the Japanese.
TEST(Encoding, LongTextsMatchIcu) {
  // Fixed seeds make every run use the same random texts.
  std::mt19937 random(7);
  std::string japanese;
  while (japanese.size() < 20000) japanese += kSamples[4] + kSamples[0] + kSamples[2].substr(0, 5);
  for (const Known& k : kKnown) {
    const std::string text = k.id == 27 ? japanese : znb::testing::randomUtf8(random, 3000, 0);
    std::string expected;
    if (!icuEncode(k.reference, text, &expected)) continue;
    SCOPED_TRACE(k.id);
    const std::string bytes = toEncoding(k.id, text);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both texts of many
    // kilobytes.
    EXPECT_TRUE(bytes == expected);
    EXPECT_TRUE(fromEncoding(k.id, bytes) == text);
  }
}

// Into every output size: the result is the full size, what is written is a
// prefix of the full output made of whole characters, and `consumed` is the
// input that converts to exactly that prefix.
void checkPrefixes(Converter convert, int encoding, const std::string& input, const std::vector<size_t>& sizes) {
  const std::string full = convertAll(convert, encoding, input);
  const auto source = exactCopy(input);
  for (size_t size : sizes) {
    std::unique_ptr<char[]> out(new char[size + 1]);
    size_t consumed = 0;
    // The result is always the full output size, whatever room there is. `consumed` tells how much
    // input fits in `size`.
    const int64_t result = convert(encoding, source.get(), input.size(), out.get(), size, &consumed);
    ASSERT_EQ(result, static_cast<int64_t>(full.size())) << encoding << " size " << size;
    // Converting only the consumed input gives exactly what should have been written. It must be a
    // prefix of the full output and fit in `size`.
    const std::string head = convertAll(convert, encoding, input.substr(0, consumed));
    ASSERT_LE(head.size(), size);
    ASSERT_EQ(full.compare(0, head.size(), head), 0) << encoding << " size " << size;
    ASSERT_EQ(std::string(out.get(), head.size()), head) << encoding << " size " << size;
    // The next character would not have fitted.
    if (consumed < input.size()) {
      // Four more input bytes cover at least the next character, since no encoding here uses more
      // than four bytes per character. Their output must overflow `size`, so the converter stopped
      // only for lack of room.
      const std::string more = convertAll(convert, encoding, input.substr(0, consumed + 4));
      ASSERT_GT(more.size(), size) << encoding << " size " << size;
    }
  }
}

TEST(Encoding, SmallOutputsTakeWholeCharacters) {
  std::mt19937 random(11);
  std::string text;
  for (const std::string& sample : kSamples) text += sample;
  // A cut sequence and a bad byte at the end make the invalid-input path cross the output limits
  // too.
  text += "\xE2\x82 bad \xFF";
  std::vector<size_t> every;
  for (size_t size = 0; size <= 4 * text.size() + 8; ++size) every.push_back(size);
  const std::string longText = znb::testing::randomUtf8(random, 2500, 40);
  std::vector<size_t> some;
  // The long text gets 24 random sizes instead of every size, to keep the test short.
  for (int i = 0; i < 24; ++i) some.push_back(random() % (4 * longText.size()));
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.id);
    checkPrefixes(np_uchar_decode, k.id, text, every);
    checkPrefixes(np_uchar_decode, k.id, longText, some);
    // Two extra bytes are added so the encoded input ends in bytes that may be cut or invalid in
    // that encoding.
    const std::string bytes = toEncoding(k.id, text) + "\x82\xFF";
    std::vector<size_t> all;
    for (size_t size = 0; size <= 3 * bytes.size() + 8; ++size) all.push_back(size);
    checkPrefixes(np_uchar_encode, k.id, bytes, all);
    checkPrefixes(np_uchar_encode, k.id, toEncoding(k.id, longText), some);
  }
}

// ---- Random input ---------------------------------------------------------------------------

// Bytes reading character by character: each scan stays inside the bytes,
// takes at least one, says incomplete only at the end; the bulk conversion
// gives exactly the characters read (U+FFFD for each bad one), and, in the
// other direction, exactly the characters converted one at a time.
TEST(Encoding, RandomBytesAgreeWithCharacterByCharacter) {
  std::mt19937 random(3);
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.id);
    for (int round = 0; round < 200; ++round) {
      std::string bytes(random() % 48, '\0');
      // Even rounds use any byte. Odd rounds use only bytes from 0x80 to 0xBF, since 0x80 | r %
      // 0x40 | r % 2 stays in that range.
      for (char& b : bytes) b = static_cast<char>(round % 2 == 0 ? random() : 0x80 | random() % 0x40 | random() % 2);
      const auto copy = exactCopy(bytes);
      std::string expected;
      for (size_t at = 0; at < bytes.size();) {
        int length = 0;
        const int32_t c = np_uchar_chscan(k.id, copy.get() + at, bytes.size() - at, &length);
        ASSERT_GE(length, 1);
        ASSERT_LE(static_cast<size_t>(length), bytes.size() - at);
        if (c == NP_CHSCAN_INCOMPLETE) {
          // An incomplete result is allowed only when the scan reaches the end of the bytes.
          ASSERT_EQ(static_cast<size_t>(length), bytes.size() - at);
        }
        // Each negative scan result counts as one U+FFFD. For example, a lone bad byte expects
        // exactly one replacement.
        expected += c < 0 ? kFffd : utf8Of(c);
        at += static_cast<size_t>(length);
      }
      ASSERT_EQ(hex(fromEncoding(k.id, bytes)), hex(expected)) << hex(bytes);

      const std::string text = znb::testing::randomUtf8(random, random() % 24, 4);
      std::string single;
      for (size_t at = 0; at < text.size();) {
        int length = 0;
        // Scanning as UTF-8 (id 0) splits the text into characters. Each one is converted alone,
        // and their sum must equal the bulk result.
        np_uchar_chscan(0, text.data() + at, text.size() - at, &length);
        char one[16];
        const int64_t n = np_uchar_decode(k.id, text.data() + at, static_cast<size_t>(length), one, sizeof one, nullptr);
        ASSERT_GT(n, 0);
        single.append(one, static_cast<size_t>(n));
        at += static_cast<size_t>(length);
      }
      ASSERT_EQ(hex(toEncoding(k.id, text)), hex(single)) << hex(text);
    }
  }
}

TEST(EncodingConcurrency, ThreadsConvertWithTheirOwnConverters) {
  std::string text;
  while (text.size() < 4000) text += kSamples[4] + kSamples[5] + kSamples[0];
  // Both are multibyte encodings, run in two threads each.
  const int encodings[] = {27, 28};
  std::string bytes[2], back[2];
  // The expected results are computed before the threads start, so the threads only read them.
  for (int e = 0; e < 2; ++e) {
    bytes[e] = toEncoding(encodings[e], text);
    back[e] = fromEncoding(encodings[e], bytes[e]);
  }
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    // Each thread counts in its own slot of `failures`, so no counter is written by two threads.
    threads.emplace_back([&, t] {
      const size_t e = t % 2;
      for (int round = 0; round < 20; ++round) {
        if (toEncoding(encodings[e], text) != bytes[e] || fromEncoding(encodings[e], bytes[e]) != back[e]) {
          ++failures[t];
        }
        int length = 0;
        // The text begins with kSamples[4], and its first character must scan as 0x65E5 in both
        // encodings.
        if (np_uchar_chscan(encodings[e], bytes[e].data(), bytes[e].size(), &length) != 0x65E5) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
