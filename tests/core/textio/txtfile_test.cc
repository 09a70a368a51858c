// ZnbTxtFile's exported overloads and the opening functions of the core
// library, over the bound I/O library.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/textio/textio_support.h"
#include "znb/txtfile.h"

namespace {

using textio_test::hasMessage;
using textio_test::openMemory;
using textio_test::StreamLog;
using textio_test::StreamSetup;

// This uses the same once-per-suite catalog as the string tests, so failure texts carry their
// message numbers.
class TxtFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { catalog_ = new textio_test::CatalogScope; }
  static void TearDownTestSuite() {
    delete catalog_;
    catalog_ = nullptr;
  }
  static textio_test::CatalogScope* catalog_;
};
textio_test::CatalogScope* TxtFileTest::catalog_ = nullptr;

TEST_F(TxtFileTest, ExportedOverloads) {
  std::shared_ptr<StreamLog> log;
  // The default setup reports no transfer size, and the LF flag makes every line end a single
  // newline.
  ZnbTxtFile* f = openMemory(StreamSetup(), ZnbTxtFileWrite, 0, ZnbTxtFileEolLF, &log);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->write(ZnbString()));                 // nothing
  EXPECT_TRUE(f->write(static_cast<const char*>(nullptr)));  // nothing
  EXPECT_TRUE(f->write("a"));
  EXPECT_TRUE(f->write(ZnbString("b", false)));
  EXPECT_TRUE(f->write(ZnbString("cde", false), 0));  // width 0: nothing
  EXPECT_TRUE(f->write(ZnbString(), 3));              // three spaces
  EXPECT_TRUE(f->writeln(ZnbString()));               // just the line end
  EXPECT_TRUE(f->writeln(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(f->writeln(ZnbString("xyz", false), 2));
  EXPECT_TRUE(f->writeln("end"));
  EXPECT_TRUE(f->writeln(ZnbString("s", false)));
  EXPECT_TRUE(f->close());
  f->release();
  // Null or empty text writes nothing and width 0 drops "cde". A null text at width 3 writes three
  // spaces, and writeln at width 2 cuts "xyz" to "xy".
  EXPECT_EQ(log->written, "ab   \n\nxy\nend\ns\n");
}

TEST_F(TxtFileTest, FilesThroughTheRoot) {
  // The process id in the directory name keeps concurrent runs apart.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("znb_txtfile_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "t.txt").string();
  ZnbString error;
  ZnbTxtFile* f = znbTxtFileOpen(path.c_str(), ZnbTxtFileWrite, 46, ZnbTxtFileWriteBOM, &error);
  ASSERT_NE(f, nullptr) << error.asCstr();
  EXPECT_TRUE(f->writeln("first"));
  EXPECT_TRUE(f->close());
  f->release();
  f = znbTxtFileOpen(path.c_str(), ZnbTxtFileAppend, 46, ZnbTxtFileWriteBOM | ZnbTxtFileEolLF, &error);
  ASSERT_NE(f, nullptr) << error.asCstr();
  EXPECT_TRUE(f->writeln("second"));
  f->release();

  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str().substr(0, 4), std::string("\xFF\xFE" "f\0", 4));
  // The file holds a two-byte mark, then seven two-byte units per line: "first" with a two-unit
  // default line end and "second" with an LF. Appending wrote no second mark.
  EXPECT_EQ(bytes.str().size(), 2u + 2 * 7 + 2 * 7);

  // With -1 and detection on, the mark alone yields encoding 46 again.
  f = znbTxtFileOpen(path.c_str(), ZnbTxtFileRead, -1, ZnbTxtFileDetectBOM, &error);
  ASSERT_NE(f, nullptr) << error.asCstr();
  EXPECT_EQ(f->getEncoding(), 46);
  EXPECT_EQ(f->size(), static_cast<int64_t>(bytes.str().size()));
  char* text;
  bool lineEnd;
  // readln returns the byte count of the line without its line end.
  EXPECT_EQ(f->readln(-1, &text, &lineEnd), 5);
  EXPECT_STREQ(text, "first");
  EXPECT_EQ(f->readln(-1, &text, &lineEnd), 6);
  EXPECT_STREQ(text, "second");
  // At the end of the file, readln gives zero bytes and no line end.
  EXPECT_EQ(f->readln(-1, &text, &lineEnd), 0);
  EXPECT_FALSE(lineEnd);
  EXPECT_TRUE(f->close());
  f->release();

  // Mode 3 is rejected with message 728.
  EXPECT_EQ(znbTxtFileOpen(path.c_str(), static_cast<ZnbTxtFileOpenMode>(3), 0, 0, &error), nullptr);
  EXPECT_TRUE(hasMessage(error, 728)) << error.asCstr();
  // Opening a directory for reading fails with the system's own text.
  EXPECT_EQ(znbTxtFileOpen(dir.string().c_str(), ZnbTxtFileRead, 0, 0, &error), nullptr);
  EXPECT_NE(std::string(error.asCstr()).find("Path is a directory"), std::string::npos) << error.asCstr();
  std::filesystem::remove_all(dir);
}

TEST_F(TxtFileTest, UnboundRootFailsCleanly) {
  // The root is saved and put back at the end, because leaving it unset would break later tests.
  ZnbIO* root = znbGetIORoot();
  znbSetIORoot(nullptr);
  ZnbString error;
  std::shared_ptr<StreamLog> log = std::make_shared<StreamLog>();
  EXPECT_EQ(znbTxtFileOpenStream(new textio_test::MemoryStream(StreamSetup(), log), ZnbTxtFileRead, 0, 0, &error),
            nullptr);
  // The stream is released even though opening fails, so ownership passes to the call in every
  // case.
  EXPECT_TRUE(log->released);
  EXPECT_TRUE(hasMessage(error, 1663)) << error.asCstr();
  EXPECT_EQ(znbTxtFileOpen("/tmp/x", ZnbTxtFileRead, 0, 0, &error), nullptr);
  znbSetIORoot(root);
}

}  // namespace
