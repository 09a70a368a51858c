// znb config overlay in process: the merged listing, edits that reach only
// the overlay file, failures and usage errors, and the file system failing
// one call at a time under a write.

#include <algorithm>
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

// Exit status of one command run, plus everything it printed to stdout and stderr.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Prepends "config" as the command's first argument, then captures both streams around
// runConfigCommand so tests can match its messages.
Outcome config(std::vector<std::string> args) {
  args.insert(args.begin(), "config");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = znb::tool::runConfigCommand(static_cast<int>(args.size()), argv.data());
  std::string out = ::testing::internal::GetCapturedStdout();
  return {status, out, ::testing::internal::GetCapturedStderr()};
}

// Each test gets a fresh directory that holds only base.cfg; user.cfg is just a path until a
// command writes it. dir_ must stay declared first, because base_ and user_ are initialized from
// it.
class ConfigOverlayCommand : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string base_ = dir_.write("base.cfg", "#about a\na=1\nb=2\n");
  std::string user_ = dir_.file("user.cfg");

  // Puts "overlay", base and user before the action, so overlay({"get", "a"}) runs config overlay
  // base.cfg user.cfg get a.
  Outcome overlay(std::vector<std::string> args) {
    args.insert(args.begin(), {"overlay", base_, user_});
    return config(args);
  }
};

TEST_F(ConfigOverlayCommand, ListsBothValuesAndEditsOnlyTheOverlay) {
  const std::string base = TempDir::read(base_);
  Outcome r = overlay({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\tbase: 1\toverlay: (not set)\nb\tbase: 2\toverlay: (not set)\n");
  // Listing alone must not create the overlay file.
  EXPECT_FALSE(std::filesystem::exists(user_)) << "listing wrote the overlay";

  // The key is given as "A"; the later get of "a" returning 5 shows that keys match without regard
  // to case.
  ASSERT_EQ(overlay({"set", "A", "5"}).status, 0);
  ASSERT_EQ(overlay({"set", "new", "x y"}).status, 0);
  ASSERT_EQ(overlay({"comment", "b", "why"}).status, 0);
  // The overlay takes base's comment above a and keeps the key's case as given. Commenting b
  // copies b's base value 2 into it, which is why the next listing shows overlay: 2 for b.
  EXPECT_EQ(TempDir::read(user_), "\r\n#about a\r\nA=5\r\n\r\nnew=x y\r\n\r\n#why\r\nb=2\r\n");
  r = overlay({"list"});
  EXPECT_EQ(r.out,
            "a\tbase: 1\toverlay: 5\nb\tbase: 2\toverlay: 2\nnew\tbase: (not set)\toverlay: x y\n");
  EXPECT_EQ(overlay({"get", "a"}).out, "5\n");
  EXPECT_EQ(overlay({"get", "NEW"}).out, "x y\n");

  // An empty value removes the override: the base value shows again.
  ASSERT_EQ(overlay({"set", "a", ""}).status, 0);
  EXPECT_EQ(overlay({"get", "a"}).out, "1\n");
  EXPECT_EQ(overlay({"list"}).out, "a\tbase: 1\toverlay: (not set)\nb\tbase: 2\toverlay: 2\n"
                                   "new\tbase: (not set)\toverlay: x y\n");
  // The removed override stays in the file as a marked line.
  EXPECT_NE(TempDir::read(user_).find("#-DELETED a=5"), std::string::npos);
  // No edit ever writes the base file.
  EXPECT_EQ(TempDir::read(base_), base);

  for (const char* action : {"get", "comment"}) {
    SCOPED_TRACE(action);
    // The "s" suffix makes a std::string, so == compares the text and not two pointers; comment
    // needs one more argument, the text.
    r = action == "get"s ? overlay({action, "zz"}) : overlay({action, "zz", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'zz' is set in neither file"), std::string::npos) << r.err;
  }
}

// Each entry has a missing or extra argument and must print the usage and exit with 2.
TEST_F(ConfigOverlayCommand, UsageErrorsAndFailures) {
  const std::vector<std::vector<std::string>> usage = {
      {"overlay"},
      {"overlay", base_},
      {"overlay", base_, user_, "get"},
      {"overlay", base_, user_, "set", "k"},
      {"overlay", base_, user_, "list", "k"},
      {"overlay", base_, user_, "delete", "k"},
      {"overlay", base_, user_, "comment", "k", "t", "u"},
  };
  for (const auto& args : usage) {
    // The trace shows the argument count, which tells the failing entry apart.
    SCOPED_TRACE(args.size());
    const Outcome r = config(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Usage: znb config overlay"), std::string::npos) << r.err;
  }
  // A base that does not exist fails with 1 before anything is written, so the overlay is never
  // created.
  Outcome r = config({"overlay", dir_.file("none.cfg"), user_, "set", "k", "v"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(user_));

  // An overlay that cannot be read whole is left as it is.
  const std::string broken = "a=1\nb\0=2\n"s;
  dir_.write("user.cfg", broken);
  r = overlay({"set", "c", "3"});
  EXPECT_EQ(r.status, 1);
  // rfind(prefix, 0) == 0 means the message starts with that prefix.
  EXPECT_EQ(r.err.rfind("znb config: cannot read '" + user_ + "'", 0), 0u) << r.err;
  EXPECT_EQ(TempDir::read(user_), broken);
}

// The same one-call-at-a-time sweep as for a plain file, aimed at the overlay, while base.cfg is
// never touched.
TEST_F(ConfigOverlayCommand, EveryFailingCallLeavesTheOldOverlay) {
  const std::string old = "\xFF\xFE#\0 \0s\0e\0t\0\r\0\n\0a\0=\0003\0\r\0\n\0"s;
  for (const int code : {ENOSPC, EIO, EACCES}) {
    SCOPED_TRACE(strerror(code));
    int failures = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      dir_.write("user.cfg", old);
      Outcome r;
      bool fired;
      {
        FsFaults faults(n, code);
        r = overlay({"set", "a", "4"});
        fired = faults.fired();
      }
      if (!fired) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(TempDir::read(user_), "\xFF\xFE#\0 \0s\0e\0t\0\r\0\n\0a\0=\0004\0\r\0\n\0"s);
        break;
      }
      // A zero status is the only case skipped before the checks below.
      if (r.status == 0) continue;  // failed after the new file was in place
      // A failure while reading leaves nothing to write; one while writing
      // names the overlay and the system's reason.
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(strerror(code)), std::string::npos) << r.err;
      EXPECT_EQ(TempDir::read(user_), old);
      // Only failures reported as writing the overlay count toward the minimum below.
      if (r.err.find("cannot write '" + user_ + "'") != std::string::npos) ++failures;
    }
    EXPECT_GE(failures, 4);  // open, write, flush and rename at least
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    // No temporary file is left next to the two files.
    EXPECT_EQ(names, (std::vector<std::string>{"base.cfg", "user.cfg"}));
  }
}

}  // namespace
