// Text files over strings: reading a string's lines, writing and appending to
// it, and the string stream's own contract.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/textio/raw_string.h"
#include "core/textio/textio_support.h"
#include "znb/txtfile.h"

namespace {

using textio_test::hasMessage;

// The catalog is set up once for the suite, because its constructor changes environment variables
// and initializes the message texts that the error checks look for.
class RawStringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { catalog_ = new textio_test::CatalogScope; }
  static void TearDownTestSuite() {
    delete catalog_;
    catalog_ = nullptr;
  }
  static textio_test::CatalogScope* catalog_;
};
textio_test::CatalogScope* RawStringTest::catalog_ = nullptr;

// readln results until the end: each line with "|" when the flag is set.
std::vector<std::string> lines(const char* content) {
  ZnbString text(content, false);
  ZnbString error;
  ZnbTxtFile* f = znbTxtFileOpenString(&text, ZnbTxtFileRead, &error);
  EXPECT_NE(f, nullptr) << error.asCstr();
  if (f == nullptr) return {};
  EXPECT_EQ(f->getEncoding(), 0);
  std::vector<std::string> out;
  for (;;) {
    char* line;
    bool lineEnd;
    const int n = f->readln(-1, &line, &lineEnd);
    // Reading stops on failure, or on zero bytes without a line end, which marks the end of the
    // text. An empty line comes back as zero bytes with the flag set, so it is kept.
    if (n < 0 || (n == 0 && !lineEnd)) break;
    out.push_back(std::string(line) + (lineEnd ? "|" : ""));
  }
  f->release();
  EXPECT_STREQ(text.asCstr(), content);  // reading leaves the string alone
  return out;
}

TEST_F(RawStringTest, ReadsLines) {
  EXPECT_EQ(lines("no line end"), (std::vector<std::string>{"no line end|"}));
  // A carriage return followed by a line feed counts as one line end, and the last line is flagged
  // even without one.
  EXPECT_EQ(lines("a\r\nb"), (std::vector<std::string>{"a|", "b|"}));
  EXPECT_EQ(lines(""), (std::vector<std::string>{}));
  EXPECT_EQ(lines("\n\n\xC3\xA9"), (std::vector<std::string>{"|", "|", "\xC3\xA9|"}));
}

TEST_F(RawStringTest, WritesAndAppends) {
  ZnbString text("old content", false);
  ZnbString error;
  ZnbTxtFile* f = znbTxtFileOpenString(&text, ZnbTxtFileWrite, &error);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(text.asCstr(), "");  // emptied at once
  EXPECT_TRUE(f->writeln("one"));
  EXPECT_STREQ(text.asCstr(), "one\r\n");  // no transfer size: written through
  // Width 5 here pads the three bytes of text with two spaces.
  EXPECT_TRUE(f->write(ZnbString("t\xC3\xA9", false), 5));
  EXPECT_TRUE(f->close());
  f->release();
  EXPECT_STREQ(text.asCstr(), "one\r\nt\xC3\xA9  ");

  ZnbString ab("ab", false);
  f = znbTxtFileOpenString(&ab, ZnbTxtFileAppend, &error);
  ASSERT_NE(f, nullptr);
  // Appending starts at the end of the existing text, byte 2.
  EXPECT_EQ(f->getPosition(), 2);
  EXPECT_TRUE(f->writeln("x"));
  f->release();
  EXPECT_STREQ(ab.asCstr(), "abx\r\n");

  // A long text in many pieces.
  ZnbString big;
  f = znbTxtFileOpenString(&big, ZnbTxtFileWrite, &error);
  const std::string line(100, 'z');
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(f->writeln(line.c_str()));
  f->release();
  // Each line is 100 bytes plus a two-byte line end, so 1000 * 102 = 102000. cStrSize also counts
  // the terminator, hence the minus one.
  EXPECT_EQ(big.cStrSize() - 1, 1000u * 102u);
}

TEST_F(RawStringTest, StreamContract) {
  ZnbString text("hello", false);
  znb::textio::RawString raw(&text);
  int size = 0;
  int encoding = 7;
  // Over a string, open reports no transfer size and leaves the encoding argument as it was.
  EXPECT_TRUE(raw.open(ZnbTxtFileRead, 0, &size, &encoding));
  EXPECT_EQ(size, 0);
  EXPECT_EQ(encoding, 7);
  EXPECT_TRUE(raw.getName().isNull());
  EXPECT_EQ(raw.size(), 5);
  char* data;
  EXPECT_EQ(raw.read(&data, 100, 2), 2);
  EXPECT_EQ(std::string(data, 2), "he");
  // Seek moves relative to the current position: 2 + 2 = 4.
  EXPECT_EQ(raw.seek(2), 4);
  EXPECT_EQ(raw.seek(2), -1);  // past the end: position unchanged
  EXPECT_TRUE(hasMessage(raw.getErrorMessage(), 654)) << raw.getErrorMessage().asCstr();
  EXPECT_NE(std::string(raw.getErrorMessage().asCstr()).find("-1"), std::string::npos);
  // From 4, an offset of -5 would land before the start, so it is rejected as well.
  EXPECT_EQ(raw.seek(-5), -1);
  // Reading with zero counts delivers the rest, here one byte, and the next read gives 0 at the
  // end.
  EXPECT_EQ(raw.read(&data, 0, 0), 1);
  EXPECT_EQ(*data, 'o');
  EXPECT_EQ(raw.read(&data, 0, 0), 0);
  EXPECT_TRUE(raw.close());
  // Closing a second time still succeeds.
  EXPECT_TRUE(raw.close());
}

}  // namespace
