// The built-in provider's byte stream, seen through text files: open modes,
// the standard streams by name, reading to the end, and the open failures.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "io/io_test_support.h"
#include "testing/temp_dir.h"
#include "znb/txtfile.h"
#include "znsys.h"

namespace {

using znb::testing::readAll;
using znb::testing::TempDir;
using znb::testing::TxtFilePtr;

// Every open in this file uses UTF-8 except the test that passes -1 for the encoding.
constexpr int kUTF8 = ZnbEncodingUTF8;

class FileStreamTest : public znb::testing::IOTestBase {
 protected:
  // Through the root object, which takes the mode as a plain number (a
  // ZnbTxtFileOpenMode cannot hold every value a caller may pass).
  static TxtFilePtr open(const std::string& path, int mode, int flags, ZnbString* error) {
    // ZnbTxtFileEolLF is always added, so writeln ends lines with "\n" and the expected contents
    // read "old\nnew\n".
    return TxtFilePtr(znbGetIORoot()->openTextFile(ZnbString(path.c_str(), false), mode, kUTF8,
                                                   flags | ZnbTxtFileEolLF, error));
  }
  // Expects the open to fail and returns its message for comparison.
  static std::string openError(const std::string& path, int mode) {
    ZnbString error;
    TxtFilePtr file = open(path, mode, 0, &error);
    EXPECT_EQ(file, nullptr);
    return error.asCstr();
  }
};

TEST_F(FileStreamTest, AppendKeepsAndWriteReplaces) {
  struct Case {
    int mode;
    int flags;
    const char* expected;
  };
  const Case cases[] = {
      {ZnbTxtFileAppend, 0, "old\nnew\n"},
      {ZnbTxtFileWrite, 0, "new\n"},
      // Without the layer's buffering, appending still starts at the end.
      {ZnbTxtFileAppend, ZnbTxtFileNoBuffer, "old\nnew\n"},
      {ZnbTxtFileWrite, ZnbTxtFileNoBuffer, "new\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.write("f.txt", "old\n");
    ZnbString error;
    TxtFilePtr file = open(path, c.mode, c.flags, &error);
    ASSERT_NE(file, nullptr) << error.asCstr();
    EXPECT_TRUE(file->writeln("new"));
    EXPECT_TRUE(file->close());
    EXPECT_EQ(TempDir::read(path), c.expected) << "mode " << c.mode << " flags " << c.flags;
  }
  // Appending and writing create a missing file.
  TempDir dir;
  // The mode number is part of each file name, so the two modes create separate files that were
  // missing beforehand.
  for (int mode : {ZnbTxtFileAppend, ZnbTxtFileWrite}) {
    const std::string path = dir.file("new" + std::to_string(mode));
    ZnbString error;
    TxtFilePtr file = open(path, mode, 0, &error);
    ASSERT_NE(file, nullptr) << error.asCstr();
    file->write("x");
    file->close();
    EXPECT_EQ(TempDir::read(path), "x");
  }
}

TEST_F(FileStreamTest, ReadsStopAtTheEnd) {
  TempDir dir;
  // Runs both with and without buffering. Asking for 3 bytes of a 2-byte file returns 2, and the
  // next read returns 0.
  for (int flags : {0, static_cast<int>(ZnbTxtFileNoBuffer)}) {
    const std::string path = dir.write("two", "ab");
    ZnbString error;
    TxtFilePtr file = open(path, ZnbTxtFileRead, flags, &error);
    ASSERT_NE(file, nullptr) << error.asCstr();
    EXPECT_EQ(file->size(), 2);
    char* text = nullptr;
    EXPECT_EQ(file->read(3, &text), 2) << "flags " << flags;
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(file->read(3, &text), 0);
  }
}

// An encoding of -1 follows the locale's charset. When np_uchar_getenc does not recognise that
// name it returns a negative number, and the file reports 24.
TEST_F(FileStreamTest, MinusOneMeansTheLocalesEncoding) {
  TempDir dir;
  ZnbString error;
  TxtFilePtr file(znbGetIORoot()->openTextFile(ZnbString(dir.write("f", "x").c_str(), false),
                                               ZnbTxtFileRead, -1, 0, &error));
  ASSERT_NE(file, nullptr) << error.asCstr();
  char charset[64];
  ASSERT_EQ(np_lcinfo_charset(charset, sizeof charset), 0);
  const int expected = np_uchar_getenc(charset);
  EXPECT_EQ(file->getEncoding(), expected >= 0 ? expected : 24) << charset;
}

TEST_F(FileStreamTest, OpenFailuresSayWhy) {
  TempDir dir;
  const std::string directoryError = openError(dir.path(), ZnbTxtFileRead);
  EXPECT_EQ(directoryError, "Cannot open the file '" + dir.path() + "': Path is a directory");
  // Opening a directory gives the same message whether reading or writing.
  EXPECT_EQ(openError(dir.path(), ZnbTxtFileWrite), directoryError);
  EXPECT_EQ(openError(dir.file("missing"), ZnbTxtFileRead),
            "Cannot open the file '" + dir.file("missing") + "': No such file or directory");
  // Mode 3 and mode -1 are both unknown and give the same message, without touching the file.
  const std::string badMode = openError(dir.write("f", "x"), 3);
  EXPECT_NE(badMode.find("open mode is unknown"), std::string::npos) << badMode;
  EXPECT_EQ(openError(dir.file("f"), -1), badMode);
  EXPECT_EQ(TempDir::read(dir.file("f")), "x");  // untouched
}

TEST_F(FileStreamTest, StandardOutputByName) {
  TempDir dir;
  const std::string captured = dir.file("stdout.txt");
  // Flushing first keeps earlier buffered output out of the capture. dup saves the real descriptor
  // 1 so that it can be put back at the end.
  std::fflush(stdout);
  const int saved = dup(1);
  const int target = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(target, 0);
  dup2(target, 1);
  close(target);
  // "__stdout__" opens standard output in both write and append modes, so the capture holds two
  // lines.
  for (int mode : {ZnbTxtFileWrite, ZnbTxtFileAppend}) {
    ZnbString error;
    TxtFilePtr out = open("__stdout__", mode, 0, &error);
    ASSERT_NE(out, nullptr) << error.asCstr();
    EXPECT_TRUE(out->writeln("to standard output"));
    EXPECT_TRUE(out->close());
  }
  // Flushes what was written to the capture before restoring descriptor 1.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(TempDir::read(captured), "to standard output\nto standard output\n");
}

// Standard stream names match only in lower case, so "__STDOUT__" becomes an ordinary file in the
// current directory, which is moved to the temporary directory for the test.
TEST_F(FileStreamTest, StandardNamesInCapitalsAreFileNames) {
  TempDir dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ZnbString error;
  TxtFilePtr file = open("__STDOUT__", ZnbTxtFileWrite, 0, &error);
  ASSERT_NE(file, nullptr) << error.asCstr();
  EXPECT_TRUE(file->writeln("in a file"));
  EXPECT_TRUE(file->close());
  // The file is released before the working directory is restored.
  file.reset();
  std::filesystem::current_path(previous);
  EXPECT_EQ(TempDir::read(dir.file("__STDOUT__")), "in a file\n");
}

}  // namespace
