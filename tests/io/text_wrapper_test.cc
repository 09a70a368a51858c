// The text layer over in-memory streams: marks, line ends, undecodable bytes,
// NUL, widths, positions, pre-reading, skipping, failures, and a randomized
// comparison of every reading operation against a character-by-character
// reference, with the bytes delivered whole and one at a time.

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/textio/textio_support.h"
#include "znb/txtfile.h"
#include "znsys.h"

namespace {

using textio_test::CatalogScope;
using textio_test::encode;
using textio_test::hasMessage;
using textio_test::MemoryStream;
using textio_test::openMemory;
using textio_test::StreamLog;
using textio_test::StreamSetup;

// Encoding codes as openMemory and encode take them. The bare 0 passed as an encoding in
// FailureMessages is the same code as kUtf8.
constexpr int kUtf8 = 0;
constexpr int kUtf16BE = 45;
constexpr int kUtf16LE = 46;

// Every readln of a file until the end: each line, and "<END>" or "<ERR>".
std::vector<std::string> readLines(ZnbTxtFile* f, int maxBytes = -1) {
  std::vector<std::string> lines;
  for (int guard = 0; guard < 100000; ++guard) {
    char* text = nullptr;
    bool lineEnd = false;
    const int n = f->readln(maxBytes, &text, &lineEnd);
    if (n < 0) {
      lines.push_back("<ERR>");
      break;
    }
    // The returned count must equal strlen, so the text is NUL-terminated at n and holds no NUL
    // before it.
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(text));
    // A count of 0 with the line-end flag set is an empty line, not the end. Only 0 without it
    // ends the data.
    if (n == 0 && !lineEnd) {
      lines.push_back("<END>");
      break;
    }
    lines.push_back(std::string(text, static_cast<size_t>(n)) + (lineEnd ? "" : "<CUT>"));
  }
  return lines;
}

// Opens `bytes` as an in-memory stream handed over in `chunk`-byte pieces, where the tests use 0
// for the whole data at once. It then reads it with readLines and releases the file. A failed open
// yields an empty list, so the caller's comparison fails instead of crashing.
std::vector<std::string> readAll(const std::string& bytes, int encoding, int flags, size_t chunk, int maxBytes = -1) {
  StreamSetup setup;
  setup.content = bytes;
  setup.chunk = chunk;
  ZnbTxtFile* f = openMemory(setup, ZnbTxtFileRead, encoding, flags);
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return {};
  std::vector<std::string> lines = readLines(f, maxBytes);
  f->release();
  return lines;
}

// One CatalogScope lives for the whole suite. It is created before the first test and deleted
// after the last one.
class TextWrapperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { catalog_ = new CatalogScope; }
  static void TearDownTestSuite() {
    // Reset to null so that a later SetUpTestSuite starts from an empty slot.
    delete catalog_;
    catalog_ = nullptr;
  }
  static CatalogScope* catalog_;
};
CatalogScope* TextWrapperTest::catalog_ = nullptr;

// ---- Reading ----------------------------------------------------------------

TEST_F(TextWrapperTest, LineEndsInEveryEncodingFamily) {
  // LF, CR LF, FF, NEL, LS and PS end lines; a lone CR does not; a last line
  // without a line end still counts as ended.
  const std::string text = "a\nb\r\nc\fd\xC2\x85" "e\xE2\x80\xA8" "f\xE2\x80\xA9g\rh\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  // The CR of CR LF is dropped, while the lone CR stays inside "g\rh". The last line has no line
  // end yet comes back whole, before "<END>".
  const std::vector<std::string> expected = {"a", "b", "c", "d", "e", "f", "g\rh", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
                                             "<END>"};
  // Each encoding must be able to encode the whole text, the four-byte character included; an
  // empty result fails at once.
  const int gb18030 = np_uchar_getenc("GB18030");
  for (int encoding : {kUtf8, kUtf16BE, kUtf16LE, 7, 8, 48, gb18030}) {
    const std::string bytes = encode(encoding, text);
    ASSERT_FALSE(bytes.empty()) << encoding;
    // Chunks of 1 and 3 split multi-byte characters and CR LF pairs across deliveries; the lines
    // must not change.
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{3}}) {
      EXPECT_EQ(readAll(bytes, encoding, 0, chunk), expected) << "encoding " << encoding << " chunk " << chunk;
    }
  }
  // A single-byte encoding: NEL is the byte 0x85 there, a line end as well.
  const int latin1 = np_uchar_getenc("ISO-8859-1");
  // The Latin-1 byte 0xE9 comes back as the two UTF-8 bytes of é, so the layer returns UTF-8 text
  // whatever the file's encoding.
  EXPECT_EQ(readAll("x\x85y\r\n\xE9", latin1, 0, 1), (std::vector<std::string>{"x", "y", "\xC3\xA9", "<END>"}));
}

// Each case gives the requested encoding, the one getEncoding must report, the first line, and the
// byte position after it. For example, mark (3) + "abc\n" (4) = 7. In UTF-16 the two-byte mark
// plus three two-byte units gives 8.
TEST_F(TextWrapperTest, ByteOrderMarksAreDetectedAndSkipped) {
  struct Case {
    std::string bytes;
    int requested;
    int encoding;
    std::string firstLine;
    int64_t positionAfter;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF" "abc\nx", -1, kUtf8, "abc", 7},
      {std::string("\xFF\xFE" "a\0b\0\n\0x\0", 10), kUtf8, kUtf16LE, "ab", 8},
      {std::string("\xFE\xFF\0a\0b\0\n", 8), kUtf8, kUtf16BE, "ab", 8},
      {"ab", kUtf8, kUtf8, "ab", 2},            // two bytes, no mark: both are text
      {"\xEF\xBB\xBF", kUtf8, kUtf8, "<END>", 3},  // the mark alone
      {"", kUtf8, kUtf8, "<END>", 0},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{2}}) {
      StreamSetup setup;
      setup.content = c.bytes;
      setup.chunk = chunk;
      // Only the case that requests -1 has the stream report an encoding (UTF-8); the others set
      // -2.
      setup.encodingOut = c.requested == -1 ? kUtf8 : -2;
      // A detected mark overrides the requested kUtf8: the UTF-16 cases report kUtf16LE and
      // kUtf16BE.
      ZnbTxtFile* f = openMemory(setup, ZnbTxtFileRead, c.requested, ZnbTxtFileDetectBOM);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->getEncoding(), c.encoding);
      char* text;
      bool lineEnd;
      const int n = f->readln(-1, &text, &lineEnd);
      // A first read with count 0 and no line end means there was no line at all, shown as
      // "<END>".
      EXPECT_EQ(n > 0 || lineEnd ? std::string(text) : "<END>", c.firstLine) << c.bytes << " chunk " << chunk;
      // The position counts the mark's bytes. For the mark alone it is 3, although no text was
      // read.
      EXPECT_EQ(f->getPosition(), c.positionAfter);
      f->release();
    }
  }
  // Without the flag the mark is text.
  EXPECT_EQ(readAll("\xEF\xBB\xBFz", kUtf8, 0, 0).front(), "\xEF\xBB\xBFz");
}

TEST_F(TextWrapperTest, UndecodableBytesAndNul) {
  struct Case {
    std::string bytes;
    int encoding;
    int flags;
    std::vector<std::string> lines;
  };
  // U+FFFD in UTF-8, the replacement for each undecodable unit.
  const std::string r = "\xEF\xBF\xBD";
  // Without ZnbTxtFileLenient a NUL fails the whole line it sits on: "a\0b" yields no "a" first,
  // only "<ERR>". In UTF-16LE the bytes "\0\0" after "a\0" are a NUL character.
  const Case cases[] = {
      {"a\xFF" "b\n", kUtf8, 0, {"a" + r + "b", "<END>"}},
      {"\xE2\x82\n", kUtf8, 0, {r, "<END>"}},               // cut sequence: one U+FFFD
      {"x\xE2\x82", kUtf8, 0, {"x" + r, "<END>"}},          // cut by the end of the data
      {"\xC0\xAF\n", kUtf8, 0, {r + r, "<END>"}},           // each byte of an overlong form
      {std::string("\xD8\0\0z", 4), kUtf16BE, 0, {r + "z", "<END>"}},  // lone surrogate
      {std::string("a\0b", 3), kUtf8, ZnbTxtFileLenient, {"a" + r + "b", "<END>"}},
      {std::string("a\0b", 3), kUtf8, 0, {"<ERR>"}},
      {std::string("a\0\0\0", 4), kUtf16LE, 0, {"<ERR>"}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{0}, size_t{1}}) {
      EXPECT_EQ(readAll(c.bytes, c.encoding, c.flags, chunk), c.lines) << c.encoding << " chunk " << chunk;
    }
  }
  // The line before the NUL still reads normally (2 bytes). Only the next readln fails, and the
  // error carries message 728.
  StreamSetup setup;
  setup.content = std::string("ok\nx\0y", 6);
  ZnbTxtFile* f = openMemory(setup, ZnbTxtFileRead, kUtf8, 0);
  char* text;
  bool lineEnd;
  EXPECT_EQ(f->readln(-1, &text, &lineEnd), 2);
  EXPECT_LT(f->readln(-1, &text, &lineEnd), 0);
  EXPECT_TRUE(hasMessage(f->getErrorMessage(), 728)) << f->getErrorMessage().asCstr();
  f->release();
}

// The content is "abc" (3), é (2), "def" (3), LF, "xy", CR LF, "z": 14 bytes in all. The final
// position check relies on that sum.
TEST_F(TextWrapperTest, LimitsAndCounts) {
  StreamSetup setup;
  setup.content = "abc\xC3\xA9" "def\nxy\r\nz";
  for (size_t chunk : {size_t{0}, size_t{1}}) {
    setup.chunk = chunk;
    ZnbTxtFile* f = openMemory(setup, ZnbTxtFileRead, kUtf8, 0);
    char* text;
    // Starts as true, so the expectation of false proves readln wrote the flag.
    bool lineEnd = true;
    // The two-byte é would pass the limit of 4: the read stops before it.
    EXPECT_EQ(f->readln(4, &text, &lineEnd), 3);
    EXPECT_STREQ(text, "abc");
    EXPECT_FALSE(lineEnd);
    // readlnBytes counts bytes consumed, the line end included.
    EXPECT_EQ(f->readlnBytes(100, &text, &lineEnd), 6);
    EXPECT_STREQ(text, "\xC3\xA9" "def");
    EXPECT_TRUE(lineEnd);
    // readBytes stops once the count is reached; line ends are text there.
    EXPECT_EQ(f->readBytes(3, &text), 3);
    EXPECT_STREQ(text, "xy\r");
    // read(-1) takes everything left, the line end as text: "\nz".
    EXPECT_EQ(f->read(-1, &text), 2);
    EXPECT_STREQ(text, "\nz");
    EXPECT_EQ(f->read(-1, &text), 0);
    EXPECT_EQ(f->getPosition(), static_cast<int64_t>(setup.content.size()));
    f->release();
  }
}

// A line that fits the byte limit exactly ends there; one byte more cuts it,
// a CR included, whether the line lies in one chunk or comes a byte at a time.
TEST_F(TextWrapperTest, ReadlnLimitAtTheLineEnd) {
  // With limit 4, "abc\r\n" and "abcd\n" both fit: the results equal the unlimited ones. With
  // limit 3, "abc" is cut, and the CR LF left over reads as an empty line. "abcd" is cut after
  // "abc", leaving "d" as a line of its own.
  struct Case {
    int maxBytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {-1, {"abc", "abcd", "", "xy", "<END>"}},
      {5, {"abc", "abcd", "", "xy", "<END>"}},
      {4, {"abc", "abcd", "", "xy", "<END>"}},
      {3, {"abc<CUT>", "", "abc<CUT>", "d", "", "xy", "<END>"}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{0}, size_t{1}}) {
      EXPECT_EQ(readAll("abc\r\nabcd\n\nxy", kUtf8, 0, chunk, c.maxBytes), c.lines)
          << "limit " << c.maxBytes << " chunk " << chunk;
    }
  }
}

TEST_F(TextWrapperTest, LongSingleLine) {
  // 64 MiB without a line end, in the chunks a file stream would deliver.
  StreamSetup setup;
  // 64 MiB of 'q' (64 << 20 = 67108864 bytes), which still fits the int count readln returns.
  setup.content.assign(64u << 20, 'q');
  setup.content += "\nend";
  // 65536-byte deliveries: the line arrives in 1024 pieces that must be joined into one buffer.
  setup.chunk = 65536;
  ZnbTxtFile* f = openMemory(setup, ZnbTxtFileRead, kUtf8, 0);
  char* text;
  bool lineEnd;
  ASSERT_EQ(f->readln(-1, &text, &lineEnd), 64 << 20);
  EXPECT_TRUE(lineEnd);
  // The last byte of the long line proves the whole buffer was filled, not just the first chunk.
  EXPECT_EQ(text[(64 << 20) - 1], 'q');
  EXPECT_EQ(f->readln(-1, &text, &lineEnd), 3);
  f->release();
}

TEST_F(TextWrapperTest, SkipSeekRecordAndPosition) {
  StreamSetup setup;
  // 36 characters (digits, then a to z), LF, "second", LF, "third". Byte 30 is 'u' (a is 10, u is
  // 10 + 20).
  setup.content = "0123456789abcdefghijklmnopqrstuvwxyz\nsecond\nthird";
  for (size_t chunk : {size_t{0}, size_t{1}, size_t{8}}) {
    setup.chunk = chunk;
    ZnbTxtFile* f = openMemory(setup, ZnbTxtFileRead, kUtf8, 0);
    char* text;
    EXPECT_EQ(f->readBytes(25, &text), 25);
    // seekRecord(record, length) goes to record × length. Here that is 2 × 10 = 20, behind
    // position 25, so it is refused.
    EXPECT_FALSE(f->seekRecord(2, 10));  // byte 20 lies behind
    EXPECT_TRUE(hasMessage(f->getErrorMessage(), 336));
    // 5 × 5 = 25 is the current position and is accepted. 3 × 10 = 30 moves forward.
    EXPECT_TRUE(f->seekRecord(5, 5));     // where it is
    EXPECT_TRUE(f->seekRecord(3, 10));
    EXPECT_EQ(f->getPosition(), 30);
    EXPECT_EQ(f->readBytes(2, &text), 2);
    EXPECT_STREQ(text, "uv");
    EXPECT_EQ(f->skip(2, nullptr), 2);
    EXPECT_EQ(f->readBytes(1, &text), 1);
    EXPECT_STREQ(text, "y");
    bool lineEnd = false;
    // A negative count skips the rest of the line: only "z" is counted, and the position jumps
    // past the LF to 37.
    EXPECT_EQ(f->skip(-1, &lineEnd), 1);  // "z", the line end not counted
    EXPECT_TRUE(lineEnd);
    EXPECT_EQ(f->getPosition(), 37);
    // Three of "second" are skipped, ending at 40 without a line end. The next skip stops after
    // "ond" at the line end.
    EXPECT_EQ(f->skip(3, &lineEnd), 3);
    EXPECT_FALSE(lineEnd);
    EXPECT_EQ(f->skip(100, &lineEnd), 3);
    EXPECT_TRUE(lineEnd);
    EXPECT_EQ(f->skip(4, nullptr), 4);  // past "thir" (a stream seek when nothing is at hand)
    EXPECT_EQ(f->read(-1, &text), 1);
    EXPECT_STREQ(text, "d");
    f->release();
  }
  // A failed stream seek carries the stream's text.
  setup.chunk = 4;
  // With a failing seek and 4-byte deliveries, byte 20 is not yet at hand when seekRecord(1, 20)
  // is called. The stream's own error text comes back, and skip reports -1.
  setup.failSeek = true;
  ZnbTxtFile* f = openMemory(setup, ZnbTxtFileRead, kUtf8, 0);
  EXPECT_FALSE(f->seekRecord(1, 20));
  EXPECT_STREQ(f->getErrorMessage().asCstr(), "seek failed");
  EXPECT_EQ(f->skip(10, nullptr), -1);
  f->release();
}

TEST_F(TextWrapperTest, PrereadAndDecode) {
  // "héllo wörld" is 13 bytes in UTF-8 (two two-byte letters among 9 ASCII ones) and 22 in
  // UTF-16LE. decodePreread returns the decoded UTF-8 length, 13 in both cases.
  const std::string text = "h\xC3\xA9llo w\xC3\xB6rld\r\nnext";
  for (int encoding : {kUtf8, kUtf16LE}) {
    const std::string bytes = encode(encoding, text);
    const int unit = encoding == kUtf8 ? 1 : 2;
    for (size_t chunk : {size_t{0}, size_t{1}}) {
      StreamSetup setup;
      setup.content = bytes;
      setup.chunk = chunk;
      ZnbTxtFile* f = openMemory(setup, ZnbTxtFileRead, encoding, 0);
      bool lineEnd = false;
      const int n = f->preread(1000, &lineEnd);
      ASSERT_EQ(n, static_cast<int>(encode(encoding, "h\xC3\xA9llo w\xC3\xB6rld").size()));
      EXPECT_TRUE(lineEnd);
      EXPECT_EQ(f->getPosition(), 0);  // pre-reading does not move the position
      char* decoded;
      EXPECT_EQ(f->decodePreread(0, n, &decoded), 13);
      EXPECT_STREQ(decoded, "h\xC3\xA9llo w\xC3\xB6rld");
      // A character that would pass the count is left out.
      EXPECT_EQ(f->decodePreread(0, encoding == kUtf8 ? 2 : 3, &decoded), 1);
      EXPECT_STREQ(decoded, "h");
      // Starting at the last pre-read unit ('d'), the 10-unit request is clipped to the one unit
      // that was pre-read.
      EXPECT_EQ(f->decodePreread(n - unit, 10 * unit, &decoded), 1);  // clipped to what was pre-read
      EXPECT_EQ(f->decodePreread(n, 4, &decoded), 0);
      EXPECT_EQ(f->decodePreread(0, 0, &decoded), 0);
      // The next pre-read starts after the first line's end, as the decoded "ne" shows. Without a
      // line-end flag it takes exactly the bytes asked for.
      EXPECT_EQ(f->preread(2 * unit), 2 * unit);  // raw bytes, no character walk
      EXPECT_EQ(f->decodePreread(0, 2 * unit, &decoded), 2);
      EXPECT_STREQ(decoded, "ne");
      // The remaining two units end the data, which counts as a line end. A further pre-read finds
      // nothing and clears the flag.
      EXPECT_EQ(f->preread(100, &lineEnd), 2 * unit);
      EXPECT_TRUE(lineEnd);
      EXPECT_EQ(f->preread(100, &lineEnd), 0);
      EXPECT_FALSE(lineEnd);
      f->release();
    }
  }
}

// ---- Writing ----------------------------------------------------------------

std::string writeWith(int encoding, int flags, int mode, const std::function<void(ZnbTxtFile*)>& body,
                      const std::string& existing = "", int transfer = 0) {
  // transferSize is handed to the memory stream. The tests use 0 to write through at once and
  // larger values to buffer.
  StreamSetup setup;
  setup.content = existing;
  setup.transferSize = transfer;
  // The log is shared with the stream and outlives the file, so released and written can be
  // checked after release.
  std::shared_ptr<StreamLog> log;
  ZnbTxtFile* f = openMemory(setup, mode, encoding, flags, &log);
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return "<open failed>";
  body(f);
  EXPECT_TRUE(f->close());
  f->release();
  EXPECT_TRUE(log->released);
  return log->written;
}

TEST_F(TextWrapperTest, LineEndChoiceAndMarks) {
  struct Case {
    int encoding;
    int flags;
    std::string bytes;
  };
  // Every case writes the one-letter line "a"; only the flags and the encoding choose the line end
  // and the mark.
  const auto line = [](ZnbTxtFile* f) { EXPECT_TRUE(f->writeln("a")); };
  const int ebcdic = np_uchar_getenc("IBM037");
  const Case cases[] = {
      {kUtf8, 0, "a\r\n"},
      {kUtf8, ZnbTxtFileEolLF, "a\n"},
      {kUtf8, ZnbTxtFileEolCR | ZnbTxtFileEolLF, "a\r"},  // the first bit in order wins
      {kUtf8, ZnbTxtFileEolNEL, "a\xC2\x85"},
      {kUtf8, ZnbTxtFileWriteBOM | ZnbTxtFileEolLF, "\xEF\xBB\xBF" "a\n"},
      {kUtf16LE, ZnbTxtFileWriteBOM, std::string("\xFF\xFE" "a\0\r\0\n\0", 8)},
      {kUtf16BE, ZnbTxtFileWriteBOM | ZnbTxtFileEolLF, std::string("\xFE\xFF\0a\0\n", 6)},
      {ebcdic, 0, "\x81\x15"},  // NEL (0x15 in this code page) by the encoding's property
  };
  for (const Case& c : cases) {
    for (int transfer : {0, 4096}) {
      EXPECT_EQ(writeWith(c.encoding, c.flags, ZnbTxtFileWrite, line, "", transfer), c.bytes)
          << c.encoding << " flags " << std::hex << c.flags;
      // Writing without the layer's buffer must give the same bytes as the buffered runs.
      EXPECT_EQ(writeWith(c.encoding, c.flags | ZnbTxtFileNoBuffer, ZnbTxtFileWrite, line, "", 8192), c.bytes);
    }
  }
}

// Widths count bytes of the output encoding. Text that would pass the width is cut before the
// first character that does not fit whole, and the rest is padded with spaces of whole width.
TEST_F(TextWrapperTest, Widths) {
  struct Case {
    int encoding;
    std::string text;
    int width;
    std::string bytes;
  };
  // UTF-16LE width 5: "ab" is 4 bytes, and a two-byte space would make 6. The four-byte emoji in
  // UTF-16BE does not fit in 3, leaving one two-byte space.
  const Case cases[] = {
      {kUtf8, "abc", 5, "abc  "},
      {kUtf8, "abc", 2, "ab"},
      {kUtf8, "abc", 0, ""},
      {kUtf8, "", 5, "     "},
      {kUtf8, "a\xC3\xA9z", 2, "a "},  // é does not fit: cut there, then padded
      {kUtf8, "\xFF", 4, "\xEF\xBF\xBD "},
      {kUtf16LE, "ab", 5, std::string("a\0b\0", 4)},  // a third space would not fit whole
      {kUtf16LE, "", 5, std::string(" \0 \0", 4)},
      {kUtf16BE, "\xF0\x9F\x98\x80", 3, std::string("\0 ", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writeWith(c.encoding, 0, ZnbTxtFileWrite,
                        [&](ZnbTxtFile* f) { EXPECT_TRUE(f->write(ZnbString(c.text.c_str(), false), c.width)); }),
              c.bytes)
        << c.text << " width " << c.width;
  }
  // The width of 3 applies to the text only: "xy" is padded to "xy " before the LF is added.
  EXPECT_EQ(writeWith(kUtf8, ZnbTxtFileEolLF, ZnbTxtFileWrite,
                      [](ZnbTxtFile* f) { EXPECT_TRUE(f->writeln(ZnbString("xy", false), 3)); }),
            "xy \n");
}

TEST_F(TextWrapperTest, BulkWritingMatchesCharacterWriting) {
  // Long mixed text with invalid sequences, through buffers small and large,
  // in UTF-8 and UTF-16; the result must equal writing it a character at a time.
  std::mt19937 random(7);
  std::string text;
  // "\xFF" and the cut "\xE2\x82" are not valid UTF-8, so both paths must replace them the same
  // way.
  const char* pieces[] = {"abc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x82", "\n", "z"};
  for (int i = 0; i < 20000; ++i) text += pieces[random() % 8];
  for (int encoding : {kUtf8, kUtf16LE, kUtf16BE, np_uchar_getenc("GB18030")}) {
    const std::string whole = writeWith(encoding, 0, ZnbTxtFileWrite,
                                        [&](ZnbTxtFile* f) { EXPECT_TRUE(f->write(text.data(), static_cast<int>(text.size()))); },
                                        "", 1024);
    const std::string single = writeWith(encoding, 0, ZnbTxtFileWrite, [&](ZnbTxtFile* f) {
      for (size_t at = 0; at < text.size();) {
        int width = 0;
        // np_uchar_toint gives the byte width of the character at `at`. A width that is not
        // positive is treated as one byte, so the walk always advances.
        np_uchar_toint(text.c_str() + at, &width);
        if (width <= 0) width = 1;
        EXPECT_TRUE(f->write(text.data() + at, width));
        at += static_cast<size_t>(width);
      }
    });
    EXPECT_EQ(whole, single) << encoding;
    // Both results must also equal what encode produces for the same text.
    EXPECT_EQ(whole, encode(encoding, text)) << encoding;
  }
}

TEST_F(TextWrapperTest, AppendPositionAndBuffering) {
  std::shared_ptr<StreamLog> log;
  StreamSetup setup;
  setup.content = "0123456789";
  setup.transferSize = 1024;
  // Append mode with ZnbTxtFileWriteBOM on a file that already holds 10 bytes.
  ZnbTxtFile* f = openMemory(setup, ZnbTxtFileAppend, kUtf8, ZnbTxtFileEolLF | ZnbTxtFileWriteBOM, &log);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(log->openedMode, ZnbTxtFileAppend);
  // The position starts at the existing size, and no mark is written in the middle of a file.
  EXPECT_EQ(f->getPosition(), 10);  // no mark in the middle of a file
  const std::string line(700, 'x');
  EXPECT_TRUE(f->writeln(line.c_str()));
  EXPECT_TRUE(f->writeln(line.c_str()));
  // 10 existing bytes plus two lines of 700 'x' and an LF: 10 + 1402 = 1412.
  EXPECT_EQ(f->getPosition(), 10 + 2 * 701);
  EXPECT_TRUE(f->close());
  ASSERT_FALSE(log->writeSizes.empty());
  // No single hand-over to the stream is larger than 2048 bytes.
  for (int size : log->writeSizes) EXPECT_LE(size, 2048);
  // The log holds only what was written, not the existing content.
  EXPECT_EQ(log->written, line + "\n" + line + "\n");
  EXPECT_FALSE(f->writeln("late"));  // after close nothing is written
  f->release();

  // A writer released without close still delivers its output.
  f = openMemory(setup, ZnbTxtFileWrite, kUtf8, ZnbTxtFileEolLF, &log);
  EXPECT_TRUE(f->write("tail"));
  f->release();
  EXPECT_EQ(log->written, "tail");
  // Release without close closes the stream exactly once.
  EXPECT_EQ(log->closes, 1);
}

// ---- Failures ---------------------------------------------------------------

TEST_F(TextWrapperTest, FailureMessages) {
  ZnbString error;
  // A null stream is refused with message 1663.
  EXPECT_EQ(znbTxtFileOpenStream(nullptr, ZnbTxtFileRead, 0, 0, &error), nullptr);
  EXPECT_TRUE(hasMessage(error, 1663)) << error.asCstr();

  std::shared_ptr<StreamLog> log;
  StreamSetup setup;
  setup.content = "abc";
  setup.failOpen = true;
  // The stream's own open failure text is passed on, and the stream is released.
  EXPECT_EQ(openMemory(setup, ZnbTxtFileRead, 0, 0, &log, &error), nullptr);
  EXPECT_STREQ(error.asCstr(), "open failed");
  EXPECT_TRUE(log->released);

  setup.failOpen = false;
  setup.failReadAt = 0;
  // Mark detection reads at open, so a failing first read fails the open itself. The error holds
  // message 472 and the stream's text.
  EXPECT_EQ(openMemory(setup, ZnbTxtFileRead, 0, ZnbTxtFileDetectBOM, &log, &error), nullptr);
  EXPECT_TRUE(hasMessage(error, 472)) << error.asCstr();
  EXPECT_NE(std::string(error.asCstr()).find("read failed"), std::string::npos);
  EXPECT_TRUE(log->released);

  setup.failReadAt = -1;
  // An unknown encoding code is refused at open (1491), and so is mode 3 (728).
  EXPECT_EQ(openMemory(setup, ZnbTxtFileRead, 9999, 0, &log, &error), nullptr);
  EXPECT_TRUE(hasMessage(error, 1491)) << error.asCstr();
  EXPECT_EQ(openMemory(setup, 3, 0, 0, &log, &error), nullptr);
  EXPECT_TRUE(hasMessage(error, 728)) << error.asCstr();

  // A read failure in the middle of the data.
  setup.chunk = 2;
  setup.failReadAt = 1;
  ZnbTxtFile* f = openMemory(setup, ZnbTxtFileRead, 0, 0);
  char* text;
  bool lineEnd;
  // readln fails outright instead of returning the part already delivered.
  EXPECT_EQ(f->readln(-1, &text, &lineEnd), -1);
  EXPECT_STREQ(f->getErrorMessage().asCstr(), "read failed");
  // Reading the other way round, and a pre-read buffer past any size.
  EXPECT_FALSE(f->write("x"));
  EXPECT_TRUE(hasMessage(f->getErrorMessage(), 728));
  EXPECT_EQ(f->preread(INT32_MAX), -1);
  EXPECT_TRUE(hasMessage(f->getErrorMessage(), 1513)) << f->getErrorMessage().asCstr();
  f->release();

  // Writing: a failed hand-over reports the stream's text, from write and close.
  setup = StreamSetup();
  setup.failWrite = true;
  setup.transferSize = 1024;
  f = openMemory(setup, ZnbTxtFileWrite, 0, 0);
  // With a 1024-byte transfer size the text stays buffered, so write succeeds. The failure shows
  // only when close hands it over.
  EXPECT_TRUE(f->write("buffered"));
  EXPECT_FALSE(f->close());
  EXPECT_STREQ(f->getErrorMessage().asCstr(), "write failed");
  f->release();
  setup.transferSize = 0;  // written through at once
  f = openMemory(setup, ZnbTxtFileWrite, 0, 0);
  EXPECT_FALSE(f->writeln("x"));
  // A writer refuses reading, and seekRecord(0, 0) fails with 336.
  EXPECT_FALSE(f->readln(-1, &text, &lineEnd) >= 0);
  EXPECT_FALSE(f->seekRecord(0, 0));
  EXPECT_TRUE(hasMessage(f->getErrorMessage(), 336));
  f->release();
}

// ---- Randomized comparison ------------------------------------------------

// The lines a character-by-character walk through the character layer finds
// in the whole of `bytes`, with the position after each.
struct RefLine {
  std::string text;
  int64_t position;
};
// Walks `bytes` one character at a time through np_uchar_chscan. An incomplete sequence takes all
// remaining bytes as one U+FFFD, and any other negative result becomes U+FFFD too. A NUL stops the
// walk with `failed` set, or becomes U+FFFD when lenient. LF, FF, NEL, LS and PS end a line. A CR
// just before any of them is dropped, so "a\r\n" gives "a".
std::vector<RefLine> referenceLines(int encoding, const std::string& bytes, bool lenient, bool* failed) {
  std::vector<RefLine> lines;
  size_t at = 0;
  *failed = false;
  for (;;) {
    std::string text;
    bool ended = false;
    bool any = false;
    while (at < bytes.size()) {
      int length = 0;
      int32_t c = np_uchar_chscan(encoding, bytes.data() + at, bytes.size() - at, &length);
      if (c == NP_CHSCAN_INCOMPLETE) length = static_cast<int>(bytes.size() - at);
      if (c < 0) c = 0xFFFD;
      if (c == 0) {
        if (!lenient) {
          *failed = true;
          // The lines found before the NUL are kept; the reader must give exactly these and then
          // fail.
          return lines;
        }
        c = 0xFFFD;
      }
      at += static_cast<size_t>(length);
      if (c == 0x0A || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029) {
        ended = true;
        break;
      }
      char utf8[4];
      text.append(utf8, static_cast<size_t>(np_uchar_intcopy(utf8, c)));
      any = true;
    }
    // Data ending right after a line end adds no empty last line. A last line without a line end
    // is still kept.
    if (!ended && !any) return lines;
    if (ended && !text.empty() && text.back() == '\r') text.pop_back();
    // The position after each line is the byte offset past its line end, matching getPosition
    // after readln.
    lines.push_back({text, static_cast<int64_t>(at)});
  }
}

std::string randomBytes(std::mt19937& random, size_t n) {
  static const unsigned char kInteresting[] = {0x0A, 0x0D, 0x0C, 0x00, 0xC2, 0x85, 0xE2, 0x80, 0xA8, 0xA9, 0xFF,
                                               0xFE, 0xD8, 0xDC, 0xDF, 0xF0, 0x9F, 0x20, 0x28, 'a', 'b', 0x81};
  std::string bytes;
  for (size_t i = 0; i < n; ++i) {
    const unsigned r = static_cast<unsigned>(random());
    // One draw in three gives an arbitrary byte from the draw's high bits; the others pick from
    // the fixed table.
    bytes += static_cast<char>(r % 3 == 0 ? r >> 8 : kInteresting[(r >> 8) % sizeof kInteresting]);
  }
  return bytes;
}

TEST_F(TextWrapperTest, RandomInputMatchesCharacterWalk) {
  std::mt19937 random(20240611);
  const int encodings[] = {kUtf8, kUtf16BE, kUtf16LE, 7, 8, 47, 48, np_uchar_getenc("ISO-8859-1"),
                           np_uchar_getenc("Shift_JIS"), np_uchar_getenc("GB18030"), np_uchar_getenc("IBM037")};
  for (int round = 0; round < 150; ++round) {
    const std::string bytes = randomBytes(random, 1 + random() % 300);
    for (int encoding : encodings) {
      // np_uchar_getenc must find every named encoding; a negative code would void the round.
      ASSERT_GE(encoding, 0);
      for (bool lenient : {false, true}) {
        bool failed;
        const std::vector<RefLine> expected = referenceLines(encoding, bytes, lenient, &failed);
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{5}}) {
          StreamSetup setup;
          setup.content = bytes;
          setup.chunk = chunk;
          ZnbTxtFile* f = openMemory(setup, ZnbTxtFileRead, encoding, lenient ? ZnbTxtFileLenient : 0);
          ASSERT_NE(f, nullptr);
          size_t i = 0;
          for (;; ++i) {
            char* text;
            bool lineEnd;
            const int n = f->readln(-1, &text, &lineEnd);
            if (n < 0) {
              // A read failure is only right when the reference failed too and every line before
              // the NUL was read.
              EXPECT_TRUE(failed && i == expected.size()) << "encoding " << encoding << " chunk " << chunk;
              break;
            }
            if (n == 0 && !lineEnd) {
              EXPECT_FALSE(failed);
              EXPECT_EQ(i, expected.size()) << "encoding " << encoding << " chunk " << chunk;
              break;
            }
            // More lines than the reference found fail at once instead of indexing past it.
            ASSERT_LT(i, expected.size()) << "encoding " << encoding << " chunk " << chunk;
            EXPECT_EQ(std::string(text, static_cast<size_t>(n)), expected[i].text)
                << "encoding " << encoding << " chunk " << chunk << " line " << i;
            EXPECT_EQ(f->getPosition(), expected[i].position);
          }
          f->release();
        }
      }
    }
  }
}

// Random mixes of read, readBytes, readlnBytes, readln, preread,
// decodePreread and skip give the same results whether the bytes come whole or one at a time.
TEST_F(TextWrapperTest, RandomOperationsIgnoreChunking) {
  std::mt19937 random(99);
  const int encodings[] = {kUtf8, kUtf16LE, kUtf16BE, np_uchar_getenc("GB18030"), 48};
  for (int round = 0; round < 150; ++round) {
    const std::string bytes = randomBytes(random, 1 + random() % 200);
    const int encoding = encodings[random() % 5];
    const int flags = random() % 2 == 0 ? ZnbTxtFileLenient : 0;
    std::vector<int> ops;
    // Each op value selects the call by op % 8 and the count by op % 17. The counts are shifted so
    // that negative ones (such as -2 or -3) occur too.
    for (int i = 0; i < 30; ++i) ops.push_back(static_cast<int>(random() % 1000));
    std::vector<std::string> results[2];
    for (int pass = 0; pass < 2; ++pass) {
      StreamSetup setup;
      setup.content = bytes;
      setup.chunk = pass == 0 ? 0 : 1;
      ZnbTxtFile* f = openMemory(setup, ZnbTxtFileRead, encoding, flags);
      ASSERT_NE(f, nullptr);
      for (int op : ops) {
        // Reset per call: preread and skip do not set `text`, and a stale pointer must not be
        // printed.
        char* text = nullptr;
        bool lineEnd = false;
        const int count = op % 17;
        int n = 0;
        switch (op % 8) {
          case 0: n = f->read(count - 2, &text); break;
          case 1: n = f->readBytes(count + 1, &text); break;
          case 2: n = f->readlnBytes(count + 1, &text, &lineEnd); break;
          case 3: n = f->preread(count); break;
          case 4: n = f->preread(count, &lineEnd); break;
          case 5: n = f->decodePreread(op % 5, count, &text); break;
          case 6: n = f->skip(count - 3, (op & 8) != 0 ? &lineEnd : nullptr); break;
          case 7: n = f->readln(count - 2, &text, &lineEnd); break;
        }
        // Each result records the op, the returned count, the line-end flag and the position after
        // it, so any drift in position shows up.
        std::string r = std::to_string(op) + ":" + std::to_string(n) + (lineEnd ? "E" : "") + "@" +
                        std::to_string(f->getPosition());
        if (text != nullptr && n >= 0) r.append("=").append(text);
        results[pass].push_back(r);
      }
      f->release();
    }
    // Pass 0 gets the bytes whole and pass 1 one at a time; every recorded result must match.
    EXPECT_EQ(results[0], results[1]) << "encoding " << encoding;
  }
}

}  // namespace
