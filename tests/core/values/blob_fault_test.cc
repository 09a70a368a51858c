// Blobs when the page file cannot be made or cannot grow.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/values/blob_support.h"
#include "testing/fs_faults.h"
#include "znb/blob.h"

namespace {

using znb::testing::BlobFixture;
using znb::testing::FsFaults;
using znb::testing::LogCapture;
using znb::testing::pattern;
using znb::testing::readAll;

class BlobFault : public BlobFixture {};

TEST_F(BlobFault, NoTemporaryDirectoryLeavesTheBlobNullAndLogsWhy) {
  setOption("BASE/TEMP", temp_.file("missing").c_str());
  LogCapture log(temp_);
  ZnbBlob blob;
  EXPECT_FALSE(blob.append("abc", 3));
  EXPECT_TRUE(blob.isNull());
  EXPECT_EQ(blob.size(), 0);
  char byte;
  EXPECT_EQ(blob.read(&byte, 1), -1);
  EXPECT_FALSE(blob.append(nullptr, 0));
  const std::string text = log.text();
  EXPECT_NE(text.find("ERROR ZN.Base.Blob.PageServer znbblob_pageserver:"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Failed to create temp file: 2 No such file or directory"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Startup succeeded"), std::string::npos);

  // The failed start-up left nothing behind: with a directory it works.
  setOption("BASE/TEMP", temp_.path().c_str());
  EXPECT_TRUE(blob.append("abc", 3));
  EXPECT_EQ(blob.size(), 3);
}

// The disk fills while a blob grows: a file-size limit (with SIGXFSZ
// ignored, so writes fail with EFBIG instead of killing the process) stops
// the page file. Runs in a child so the limit stays there.
TEST_F(BlobFault, DiskFullWhileGrowingKeepsWhatTheBlobHeld) {
  setOption("BASE/BLOB/PAGESIZE", "4096");
  setOption("BASE/BLOB/MEMPAGES", "1");
  constexpr rlim_t kLimit = 64 * 1024;
  const std::string logPath = temp_.file("capture.log");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    auto check = [&failures](bool ok, int code) {
      if (!ok && failures == 0) failures = code;
    };
    {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{kLimit, kLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
      LogCapture log(temp_);
      const std::string data = pattern(200 * 1000);
      ZnbBlob blob;
      bool appended = true;
      size_t at = 0;
      constexpr size_t kChunk = 1000;
      while (appended && at < data.size()) {
        appended = blob.append(data.data() + at, kChunk);
        if (appended) at += kChunk;
      }
      check(!appended, 10);
      // The failed append kept the bytes it wrote before the file stopped.
      const int64_t held = blob.size();
      check(held >= static_cast<int64_t>(at) && held < static_cast<int64_t>(at + kChunk), 11);
      check(held > 4096 && held <= static_cast<int64_t>(kLimit), 12);
      check(blob.rewind(), 13);
      check(readAll(blob, 777) == data.substr(0, static_cast<size_t>(held)), 14);
      check(!blob.append(data.data(), 5000), 15);  // still full: fails again, nothing lost
      check(blob.size() == held, 16);
      ZnbBlob copy = blob;
      check(copy.rewind() && readAll(copy, 4096).size() == static_cast<size_t>(held), 17);
      check(log.has("File write failed at "), 18);
      check(log.has("ERROR ZN.Base.Blob.PageServer znbblob_pageserver:"), 19);
      // A small value still fits in memory pages freed by others; here the
      // only memory page is taken, so a new blob's first file page fails.
      ZnbBlob other;
      check(!other.append("x", 1) && !other.isNull() && other.size() == 0, 20);
    }
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check failed; log:\n" << znb::testing::TempDir::read(logPath);
}

// A blob grows past its memory page while the file system fails one call
// at a time (making the page file, writing a page, reading it back): the
// failure is logged with the system's text, and the bytes the blob held
// before it read back intact.
TEST_F(BlobFault, EveryFailingFileCallKeepsWhatTheBlobHeld) {
  setOption("BASE/BLOB/PAGESIZE", "4096");
  setOption("BASE/BLOB/MEMPAGES", "1");
  const std::string data = pattern(40 * 1000);
  constexpr size_t kChunk = 1000;
  for (const int code : {ENOSPC, EIO, EACCES}) {
    SCOPED_TRACE(strerror(code));
    int failures = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      LogCapture log(temp_);
      std::string back;
      bool appended = true;
      size_t at = 0;
      bool fired;
      {
        FsFaults faults(n, code);
        ZnbBlob blob;
        while (appended && at < data.size()) {
          appended = blob.append(data.data() + at, kChunk);
          if (appended) at += kChunk;
        }
        if (!appended) {
          // What was appended before the failure is all there.
          EXPECT_GE(blob.size(), static_cast<int64_t>(at));
          EXPECT_LE(blob.size(), static_cast<int64_t>(at + kChunk));
          at = static_cast<size_t>(blob.size());
        }
        if (blob.rewind()) {
          std::vector<char> buffer(at + 1);
          const int64_t got = blob.read(buffer.data(), static_cast<int64_t>(buffer.size()));
          if (got >= 0) back.assign(buffer.data(), static_cast<size_t>(got));
        }
        fired = faults.fired();
      }
      if (!fired) {
        EXPECT_TRUE(appended);
        EXPECT_EQ(back, data);
        break;
      }
      ++failures;
      const std::string text = log.text();
      EXPECT_NE(text.find(strerror(code)), std::string::npos) << text;
      if (!appended) {
        EXPECT_EQ(back, data.substr(0, at));  // the failure came while writing
      } else {
        EXPECT_NE(back, data);  // the failure came while reading back, and showed
      }
    }
    EXPECT_GE(failures, 10);  // the page file, its pages, their reading
  }
}

// One append larger than a single transfer (256 pages of 16 bytes here)
// fails in its n-th transfer: the transfers before it stay whole, nothing
// of the failed one shows, and the rest appended afterwards lands on the
// pages the failure gave back.
TEST_F(BlobFault, FailedTransferInsideALargeAppendKeepsTheTransfersBefore) {
  setOption("BASE/BLOB/PAGESIZE", "16");
  setOption("BASE/BLOB/MEMPAGES", "1");
  constexpr int64_t kTransfer = 256 * 16;
  const std::string data = pattern(5 * kTransfer + 100);
  int64_t mostHeld = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    ZnbBlob blob;
    bool appended;
    bool fired;
    {
      FsFaults faults(n, EIO);
      appended = blob.append(data.data(), static_cast<int64_t>(data.size()));
      fired = faults.fired();
    }
    if (!fired) {
      EXPECT_TRUE(appended);
      EXPECT_EQ(readAll(blob, 1000), data);
      break;
    }
    EXPECT_FALSE(appended);
    const int64_t held = blob.size();
    EXPECT_EQ(held % kTransfer, 0) << held;
    EXPECT_LT(held, static_cast<int64_t>(data.size()));
    mostHeld = std::max(mostHeld, held);
    ASSERT_TRUE(blob.append(data.data() + held, static_cast<int64_t>(data.size()) - held));
    EXPECT_EQ(readAll(blob, 1000), data);
  }
  EXPECT_EQ(mostHeld, 5 * kTransfer);  // a failure came in every transfer, the last one too
}

}  // namespace
