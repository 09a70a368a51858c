// Directory listings of the system layer: which entries each flag admits,
// entry paths and records, and the status codes.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/unprivileged.h"
#include "znsys.h"

namespace {

using znb::testing::TempDir;

// Lists `path` with `flags`: the names of the entries, sorted.
std::vector<std::string> listNames(const std::string& path, int flags) {
  // `dir` starts null so that a failed open leaves it null, and the helper then returns an empty
  // list instead of reading through an unset handle.
  NpDir* dir = nullptr;
  EXPECT_EQ(np_dir_open(path.c_str(), flags, &dir), 0);
  std::vector<std::string> names;
  if (dir == nullptr) return names;
  // The buffer is np_dir_pathlen plus one byte for the terminator, and this helper expects every
  // entry path of the fixture to fit in it.
  std::vector<char> buffer(np_dir_pathlen() + 1);
  int status;
  // np_dir_next returns 0 for each entry and a nonzero status otherwise. The loop keeps that
  // status so the end can be told apart from an error after the loop.
  while ((status = np_dir_next(dir, buffer.data(), buffer.size())) == 0) {
    const std::string full(buffer.data());
    // Each path is the opened path, a slash and the entry name. rfind from position 0 tests for a
    // prefix, so for path "/t/x" the entry "/t/x/a.txt" passes.
    EXPECT_EQ(full.rfind(path + "/", 0), 0u) << full;
    // Cutting off the path and its slash leaves the bare name, for example "a.txt".
    names.push_back(full.substr(path.size() + 1));
  }
  EXPECT_EQ(status, NP_DIR_END);
  // Once the end is reached, later calls must keep reporting it instead of failing or starting
  // over.
  EXPECT_EQ(np_dir_next(dir, buffer.data(), buffer.size()), NP_DIR_END);  // stays at the end
  EXPECT_EQ(np_dir_close(dir), 0);
  // Entries come in no fixed order, so the names are sorted before being compared with sorted
  // expectations.
  std::sort(names.begin(), names.end());
  return names;
}

class DirListingTest : public ::testing::Test {
 protected:
  // The fixture has one plain file, one dot file, one plain directory and one dot directory, so
  // each flag's effect can be seen on its own.
  void SetUp() override {
    dir_.write("a.txt", "1");
    dir_.write(".hidden", "22");
    std::filesystem::create_directory(dir_.file("sub"));
    std::filesystem::create_directory(dir_.file(".hdir"));
  }
  TempDir dir_;
};

TEST_F(DirListingTest, FlagsSelectTheEntries) {
  using V = std::vector<std::string>;
  EXPECT_EQ(listNames(dir_.path(), NP_DIR_FILES), V({"a.txt"}));
  EXPECT_EQ(listNames(dir_.path(), NP_DIR_DIRS), V({"sub"}));
  EXPECT_EQ(listNames(dir_.path(), NP_DIR_FILES | NP_DIR_DIRS), V({"a.txt", "sub"}));
  // NP_DIR_HIDDEN only adds dot-named entries of the kinds already admitted, so ".hdir" stays out
  // while directories are not requested.
  EXPECT_EQ(listNames(dir_.path(), NP_DIR_FILES | NP_DIR_HIDDEN), V({".hidden", "a.txt"}));
  EXPECT_EQ(listNames(dir_.path(), NP_DIR_FILES | NP_DIR_DIRS | NP_DIR_HIDDEN),
            V({".hdir", ".hidden", "a.txt", "sub"}));
  EXPECT_EQ(listNames(dir_.path(), NP_DIR_DIRS | NP_DIR_DOTS), V({".", "..", "sub"}));
  // NP_DIR_DOTS admits "." and ".." even without NP_DIR_DIRS.
  EXPECT_EQ(listNames(dir_.path(), NP_DIR_DOTS), V({".", ".."}));
}

TEST_F(DirListingTest, RecordsDescribeEachEntry) {
  // The link points at the "sub" directory. This shows whether the listing follows links or
  // reports them as they are.
  symlink("sub", dir_.file("link").c_str());
  NpDir* dir = nullptr;
  // The trailing slash on the opened path checks that the entry paths are joined without a second
  // separator.
  ASSERT_EQ(np_dir_open((dir_.path() + "/").c_str(), NP_DIR_FILES | NP_DIR_DIRS, &dir), 0);
  std::vector<char> buffer(np_dir_pathlen() + 1);
  NpStatRecord record;
  int seen = 0;
  while (np_dir_next_stat(dir, buffer.data(), buffer.size(), &record) == 0) {
    const std::string full(buffer.data());
    EXPECT_EQ(full.find("//"), std::string::npos) << "no doubled separator: " << full;
    const std::string name = full.substr(full.rfind('/') + 1);
    struct stat info;
    // lstat describes the link itself rather than its target, so the record's mtime and mode must
    // come from the entry, not from where it points.
    ASSERT_EQ(lstat(full.c_str(), &info), 0);
    EXPECT_EQ(record.mtime, info.st_mtime);
    EXPECT_EQ(record.status, info.st_mode);
    if (name == "a.txt") {
      EXPECT_EQ(record.type, 0);
      EXPECT_EQ(record.size, 1);
    } else if (name == "sub") {
      EXPECT_EQ(record.type, 1);
    } else {
      EXPECT_EQ(name, "link");  // a link is reported as itself, among the files
      EXPECT_EQ(record.type, 0);
      EXPECT_TRUE(S_ISLNK(record.status));
    }
    ++seen;
  }
  // Three entries: a.txt, sub and link. The dot entries are left out because NP_DIR_HIDDEN is not
  // set.
  EXPECT_EQ(seen, 3);
  np_dir_close(dir);
}

TEST_F(DirListingTest, OpenFailuresHaveStatusCodes) {
  NpDir* dir = nullptr;
  EXPECT_EQ(np_dir_open(dir_.file("none").c_str(), NP_DIR_FILES, &dir), NP_DIR_NOT_FOUND);
  EXPECT_EQ(np_dir_open(dir_.file("a.txt").c_str(), NP_DIR_FILES, &dir), NP_DIR_NOT_A_DIR);
  // An empty path is reported as not found rather than with a separate code.
  EXPECT_EQ(np_dir_open("", NP_DIR_FILES, &dir), NP_DIR_NOT_FOUND);
  // Mode 0 removes every permission on "sub". The open runs through runUnprivileged because a root
  // process could read the directory anyway.
  chmod(dir_.file("sub").c_str(), 0);
  EXPECT_TRUE(znb::testing::runUnprivileged({dir_.path()}, [&]() -> ::testing::AssertionResult {
    NpDir* denied = nullptr;
    const int code = np_dir_open(dir_.file("sub").c_str(), NP_DIR_FILES, &denied);
    // A refused open must also leave the handle null.
    if (code != NP_DIR_ACCESS || denied != nullptr)
      return ::testing::AssertionFailure() << "unreadable directory gave " << code;
    return ::testing::AssertionSuccess();
  }));
  // The mode is restored so the directory is readable again before the fixture ends.
  chmod(dir_.file("sub").c_str(), 0755);
  // None of the failed opens above wrote a handle into `dir`.
  EXPECT_EQ(dir, nullptr);
  // Each listed code has a description, including a system error number offset by
  // NP_DIR_SYSERR_BASE. Success (0) has none.
  const int codes[] = {NP_DIR_NOT_FOUND, NP_DIR_NOT_A_DIR, NP_DIR_ACCESS, NP_DIR_END,
                       NP_DIR_SYSERR_BASE + ENAMETOOLONG};
  for (int code : codes) {
    EXPECT_NE(np_dir_errdesc(code), nullptr) << code;
  }
  EXPECT_EQ(np_dir_errdesc(0), nullptr);
}

TEST_F(DirListingTest, EntryTooLongForTheBufferIsReportedAndSkipped) {
  NpDir* dir = nullptr;
  // Worked sizes: "<dir>/sub" needs the path length + 4 + 1 for the terminator = path + 5 bytes,
  // while "<dir>/a.txt" needs path + 7.
  ASSERT_EQ(np_dir_open(dir_.path().c_str(), NP_DIR_FILES | NP_DIR_DIRS, &dir), 0);
  // Room for "<dir>/sub" but not for "<dir>/a.txt".
  std::vector<char> buffer(dir_.path().size() + 5);
  std::vector<int> statuses;
  int status;
  // The loop runs until NP_DIR_END rather than while the status is 0, because the too-long entry
  // returns an error and the listing must go on past it.
  while ((status = np_dir_next(dir, buffer.data(), buffer.size())) != NP_DIR_END) {
    statuses.push_back(status);
    if (status == 0) {
      EXPECT_EQ(std::string(buffer.data()), dir_.file("sub"));
    }
  }
  std::sort(statuses.begin(), statuses.end());
  // Exactly one success (sub) and one ENAMETOOLONG-based error (a.txt): the long entry is skipped,
  // not fatal. The statuses are sorted because the order of entries is not fixed.
  EXPECT_EQ(statuses, std::vector<int>({0, NP_DIR_SYSERR_BASE + ENAMETOOLONG}));
  np_dir_close(dir);
}

}  // namespace
