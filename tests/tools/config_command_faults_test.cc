// znb config in process, with the file system failing one call at a time:
// the command reports the failure and leaves the old file as it was.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fs_faults.h"
#include "testing/temp_dir.h"
#include "tools/znb/commands.h"

namespace {

using namespace std::string_literals;
using znb::testing::FsFaults;
using znb::testing::TempDir;

// Builds a null-terminated argv whose pointers point into the by-value copy `args`, so the strings
// stay alive for the whole call; argc leaves out the final null.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return znb::tool::runConfigCommand(static_cast<int>(args.size()), argv.data());
}

TEST(ConfigCommandFaults, EveryFailingCallLeavesTheOldFile) {
  TempDir dir;
  // The `s` suffix makes a std::string that keeps every byte, because the text has embedded NULs
  // where a plain literal would end.
  const std::string old = "\xFF\xFE#\0 \0s\0e\0t\0\r\0\n\0a\0=\0001\0\r\0\n\0"s;
  const std::string path = dir.file("app.cfg");
  for (const int code : {ENOSPC, EIO, EACCES}) {
    SCOPED_TRACE(strerror(code));
    int failures = 0;
    // No upper bound: n only grows, and the loop ends at the break once the faults are not fired,
    // meaning n is past every call the command makes.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      // The old file is written again on each pass because a run that went on to succeed has
      // already replaced it.
      dir.write("app.cfg", old);
      ::testing::internal::CaptureStderr();
      int status;
      bool fired;
      {
        // The faults live only in this block, so reading stderr, the directory and the file below
        // runs without them.
        FsFaults faults(n, code);
        status = run({"config", "set", path, "a", "2"});
        fired = faults.fired();
      }
      const std::string err = ::testing::internal::GetCapturedStderr();
      if (!fired) {
        ASSERT_EQ(status, 0) << err;
        // Without a fault, a is rewritten as 2 and the bytes around it stay as in `old`.
        EXPECT_EQ(TempDir::read(path), "\xFF\xFE#\0 \0s\0e\0t\0\r\0\n\0a\0=\0002\0\r\0\n\0"s);
        break;
      }
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
      // Whichever call failed, no temporary file is left beside app.cfg.
      EXPECT_EQ(names, std::vector<std::string>{"app.cfg"});
      // A zero status here skips the error checks; only the directory check above applies to this
      // case.
      if (status == 0) continue;  // failed after the new file was in place
      ++failures;
      EXPECT_NE(err.find(strerror(code)), std::string::npos) << err;
      EXPECT_NE(err.find(path), std::string::npos) << err;
      EXPECT_EQ(status, 1);
      EXPECT_EQ(err.rfind("znb config: ", 0), 0u) << err;
      EXPECT_EQ(TempDir::read(path), old);
    }
    // At least four failing calls must reach the user as errors, so a sweep that never hit the
    // write path fails.
    EXPECT_GE(failures, 4);
  }
}

}  // namespace
