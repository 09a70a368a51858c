// Shared set-up of the blob tests: a fresh options registry whose default
// store points BASE/TEMP at a private directory, a handle on the page server
// to look inside it, and a log capture.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/options_registry.h"
#include "core/values/page_server.h"
#include "testing/temp_dir.h"
#include "znb/blob.h"
#include "znb/options.h"
#include "znlog.h"

namespace znb::testing {

class BlobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(znb::config::createOptionsRegistry());
    store_ = znbGetConfigOptions(ZnbString("", true));
    ASSERT_NE(store_, nullptr);
    setOption("BASE/TEMP", temp_.path().c_str());
  }
  void TearDown() override { znb::config::destroyOptionsRegistry(); }

  void setOption(const char* key, const char* value) {
    ASSERT_TRUE(store_->setEntry(ZnbString(key, false), ZnbString(value, false)));
  }
  void clearOption(const char* key) { store_->deleteEntry(ZnbString(key, false)); }

  ZnbConfigOptions* store_ = nullptr;
  TempDir temp_;
};

// Attaches to the page server for the test's look inside; create a blob
// first, or the server found is a new, unstarted one.
class PageServerProbe {
 public:
  PageServerProbe() { attached_ = handle_.initialize(nullptr); }
  ~PageServerProbe() {
    if (attached_) handle_.terminate();
  }
  znb::values::PageServer* operator->() const {
    return static_cast<znb::values::PageServer*>(handle_.getObject());
  }
  std::vector<int64_t> freeLists() const {
    std::vector<int64_t> ends(4);
    (*this)->freeLists(&ends[0], &ends[1], &ends[2], &ends[3]);
    return ends;
  }

 private:
  mutable ZnbBlobPageServer handle_;
  bool attached_ = false;
};

// Sends every log record of the process (level 1 and up) to a file while
// it lives, as "LEVEL logger file:line text".
class LogCapture {
 public:
  explicit LogCapture(const TempDir& dir)
      : logPath_(dir.file("capture.log")), configPath_(dir.file("capture.properties")) {
    std::remove(logPath_.c_str());
    std::ofstream config(configPath_);
    config << "log4j.rootLogger=TRACE, file\n"
              "log4j.appender.file=org.apache.log4j.FileAppender\n"
              "log4j.appender.file.File=" << logPath_ << "\n"
              "log4j.appender.file.ImmediateFlush=true\n"
              "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
              "log4j.appender.file.layout.ConversionPattern=%p %c %F:%L %m%n\n";
    config.close();
    EXPECT_EQ(znlogConfigure(configPath_.c_str()), 0);
  }
  ~LogCapture() { znlogConfigure(nullptr); }
  std::string text() const { return TempDir::read(logPath_); }
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  std::string logPath_;
  std::string configPath_;
};

// Descriptors of this process whose target lies in `directory` (an unnamed
// file shows as "<directory>/#<inode> (deleted)" or "<directory>/<name>
// (deleted)").
inline std::vector<int> openFilesIn(const std::string& directory) {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    if (std::string(target, static_cast<size_t>(n)).rfind(directory + "/", 0) == 0) {
      fds.push_back(std::stoi(entry->d_name));
    }
  }
  closedir(dir);
  return fds;
}

inline int directoryEntries(const std::string& directory) {
  int count = 0;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name.rfind("capture.", 0) != 0) ++count;
  }
  closedir(dir);
  return count;
}

// `size` bytes of a pattern that differs per position and per `seed`.
inline std::string pattern(size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xff);
  return bytes;
}

// Everything from the read position to the end, in pieces of `piece` bytes.
inline std::string readAll(ZnbBlob& blob, int64_t piece) {
  std::string out;
  std::vector<char> buffer(static_cast<size_t>(piece));
  for (;;) {
    const int64_t n = blob.read(buffer.data(), piece);
    if (n <= 0) {
      EXPECT_EQ(n, 0);
      return out;
    }
    out.append(buffer.data(), static_cast<size_t>(n));
  }
}

}  // namespace znb::testing
