// Text files written while the file system fails one call at a time: every
// failure is reported with the system's text, and what the file held
// before stays.

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/textio/textio_support.h"
#include "tests/testing/fs_faults.h"
#include "tests/testing/temp_dir.h"
#include "znb/txtfile.h"
#include "testing/concat.h"

namespace {

using znb::testing::FsFaults;
using znb::testing::TempDir;

// The ASCII text in UTF-8 or little-endian UTF-16.
std::string encoded(const std::string& ascii, int encoding) {
  if (encoding == ZnbEncodingUTF8) return ascii;
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

class TxtFileFaults : public ::testing::Test {
 protected:
  textio_test::CatalogScope catalog_;
  TempDir dir_;
};

// Writes enough lines for several transfers to a file that holds a line,
// failing the n-th call; each mode, each encoding, each failure code. What
// the file holds after a failure is the old content or the start of what it
// would hold after success: appending keeps the old line, nothing is garbled.
TEST_F(TxtFileFaults, FailuresAreReportedAndLeaveNoGarbage) {
  const std::string path = dir_.file("text.txt");
  const std::string line(40, 'x');
  constexpr int kLines = 4000;  // 160 KB of text: several 64 KiB transfers
  for (const ZnbTxtFileOpenMode mode : {ZnbTxtFileAppend, ZnbTxtFileWrite})
  for (const int encoding : {ZnbEncodingUTF8, ZnbEncodingUTF16LE}) {
    const std::string old = encoded("old line\n", encoding);
    std::string complete = mode == ZnbTxtFileAppend ? old : "";
    for (int i = 0; i < kLines; ++i) complete += encoded(line + "\n", encoding);
    for (const int code : {ENOSPC, EIO, EACCES}) {
      SCOPED_TRACE(znb::testing::concat(strerror(code), " in encoding ", encoding,
                                     mode == ZnbTxtFileAppend ? ", appending" : ", writing"));
      int failures = 0;
      for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        dir_.write("text.txt", old);
        FsFaults faults(n, code);
        ZnbString error;
        bool ok = false;
        ZnbTxtFile* file = znbTxtFileOpen(path.c_str(), mode, encoding, ZnbTxtFileEolLF, &error);
        if (file != nullptr) {
          ok = true;
          for (int i = 0; ok && i < kLines; ++i) ok = file->writeln(line.c_str());
          ok = file->close() && ok;
          error = file->getErrorMessage();
          file->release();
        }
        const std::string text(error.asCstr(), error.cStrSize() - 1);
        const std::string content = TempDir::read(path);
        if (!faults.fired()) {
          ASSERT_TRUE(ok) << text;
          EXPECT_EQ(content, complete);
          break;
        }
        ++failures;
        EXPECT_FALSE(ok) << "a failed call was reported as success";
        EXPECT_NE(text.find(strerror(code)), std::string::npos) << text;
        EXPECT_NE(text.find(path), std::string::npos) << text;
        // A failed open leaves the file as it was.
        EXPECT_TRUE(content == old || complete.compare(0, content.size(), content) == 0);
        if (mode == ZnbTxtFileAppend) {
          EXPECT_GE(content.size(), old.size());
        }
      }
      EXPECT_GE(failures, 3);  // the open and at least two transfers
    }
  }
}

}  // namespace
