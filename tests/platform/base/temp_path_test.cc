/*
 * Tests the runtime's temporary-path setting: znbbSetTempPath takes a path once per
 * initialisation, returns a positive result with explanatory text for an unusable directory, and a
 * negative one whose text names the path already in force when it is called again. znbbGetTempPath
 * copies the path out, or returns minus the size it needs. The fixture wraps each test in its own
 * initialisation and a fresh directory from mkdtemp; TearDown terminates first so the path is
 * forgotten, then restores write permission so the files and directories a test made can be
 * removed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/unprivileged.h"
#include "znbb.h"

namespace {

// Each test runs inside its own runtime initialisation, whose last
// terminate forgets the path.
class TempPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char error[256];
    ASSERT_EQ(znbbInitialize("temp_path_test", error, sizeof error), 0);
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created path.
    char pattern[] = "/tmp/znbb_temp_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    znbbTerminate();
    ::chmod(dir_.c_str(), 0700);
    ::rmdir((dir_ + "/sub").c_str());
    ::unlink((dir_ + "/file").c_str());
    ::rmdir(dir_.c_str());
  }

  std::string get() {
    char buffer[4096];
    // A failed get maps to "<unset>", so tests can compare plain strings.
    return znbbGetTempPath(buffer, sizeof buffer) == 0 ? std::string(buffer) : std::string("<unset>");
  }

  std::string dir_;
  // Preset to "stale" so a test can tell whether the setter wrote any text.
  char text_[2048] = "stale";
};

TEST_F(TempPath, SetOnceThenAlreadySetWithTheKeptPath) {
  EXPECT_EQ(get(), "<unset>");
  EXPECT_EQ(znbbSetTempPath(dir_.c_str(), text_, sizeof text_), 0);
  // Success clears the text.
  EXPECT_STREQ(text_, "");
  EXPECT_EQ(get(), dir_);

  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
  // A second set fails with a negative result and keeps the first path.
  EXPECT_LT(znbbSetTempPath((dir_ + "/sub").c_str(), text_, sizeof text_), 0);
  EXPECT_EQ(std::string(text_), dir_);  // the text names the path in force
  EXPECT_EQ(get(), dir_);

  // The last terminate forgets it; a new initialisation may set another.
  znbbTerminate();
  char error[256];
  // After the last terminate, a new initialisation starts with no path.
  ASSERT_EQ(znbbInitialize("temp_path_test", error, sizeof error), 0);
  EXPECT_EQ(get(), "<unset>");
  EXPECT_EQ(znbbSetTempPath((dir_ + "/sub").c_str(), text_, sizeof text_), 0);
  EXPECT_EQ(get(), dir_ + "/sub");
}

TEST_F(TempPath, UnusableDirectoriesFailWithText) {
  const std::string file = dir_ + "/file";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  struct Case {
    const char* what;
    std::string path;
    bool givePath;
  };
  const Case cases[] = {
      {"null", "", false},
      {"empty", "", true},
      {"missing", dir_ + "/missing", true},
      {"a file", file, true},
  };
  for (const Case& c : cases) {
    std::snprintf(text_, sizeof text_, "stale");
    // A bad path gives a positive result, writes a non-empty text and leaves the path unset.
    EXPECT_GT(znbbSetTempPath(c.givePath ? c.path.c_str() : nullptr, text_, sizeof text_), 0) << c.what;
    EXPECT_STRNE(text_, "stale") << c.what;
    EXPECT_STRNE(text_, "") << c.what;
    EXPECT_EQ(get(), "<unset>") << c.what;
  }
  // Mode 0500 drops write permission, so the directory must be refused as not writable.
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  EXPECT_TRUE(znb::testing::runUnprivileged({dir_}, [&]() -> ::testing::AssertionResult {
    if (znbbSetTempPath(dir_.c_str(), text_, sizeof text_) <= 0)
      return ::testing::AssertionFailure() << "a read-only directory was taken";
    if (std::string(text_).find("not writable") == std::string::npos)
      return ::testing::AssertionFailure() << "unexpected text: " << text_;
    if (get() != "<unset>") return ::testing::AssertionFailure() << "the path was set: " << get();
    return ::testing::AssertionSuccess();
  }));
  EXPECT_EQ(get(), "<unset>");
  // A failure leaves the way open for a good path; a text buffer is optional.
  ::chmod(dir_.c_str(), 0700);
  // A null text buffer with size 0 is accepted.
  EXPECT_EQ(znbbSetTempPath(dir_.c_str(), nullptr, 0), 0);
  EXPECT_EQ(get(), dir_);
}

TEST_F(TempPath, TextsAreCutToTheBufferAndGetterReportsSize) {
  ASSERT_EQ(znbbSetTempPath(dir_.c_str(), text_, sizeof text_), 0);
  char small[5];
  // The repeat fails and its text, naming the kept path, is cut to 4 characters plus the
  // terminator, giving "/tmp".
  EXPECT_LT(znbbSetTempPath("/", small, sizeof small), 0);
  EXPECT_EQ(std::string(small), dir_.substr(0, 4));
  // Too small a buffer yields minus the path length plus one, e.g. "/tmp/znbb_temp_AbC123" has 21
  // characters, giving -22.
  EXPECT_EQ(znbbGetTempPath(small, sizeof small), -static_cast<int>(dir_.size() + 1));
  // A null buffer also reports the size needed.
  EXPECT_EQ(znbbGetTempPath(nullptr, 0), -static_cast<int>(dir_.size() + 1));
}

}  // namespace
