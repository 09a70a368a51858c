// The built-in provider's directory listing: entries and their properties,
// the listing flags, the open failures, and opening an entry as a text file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_test_support.h"
#include "testing/temp_dir.h"
#include "znb/path.h"
#include "znb/txtfile.h"

namespace {

using znb::testing::readAll;
using znb::testing::TempDir;
using znb::testing::TxtFilePtr;

// Listing flags. The dot-entries bit is the top bit, so as an int it is negative.
constexpr int kDotEntries = static_cast<int>(0x80000000u);
constexpr int kHidden = 0x40000000;

// Listings are given back through release(), so ListingPtr calls it in place of delete.
struct ListingRelease {
  void operator()(ZnbDirectoryListing* listing) const { listing->release(); }
};
using ListingPtr = std::unique_ptr<ZnbDirectoryListing, ListingRelease>;

class DirectoryListingTest : public znb::testing::IOTestBase {
 protected:
  // error may be null, as some tests pass it.
  static ListingPtr open(const std::string& path, int flags, ZnbString* error) {
    return ListingPtr(znbDirectoryOpen(ZnbString(path.c_str(), false), flags, error));
  }
  // The sorted names of the entries `flags` admit.
  static std::vector<std::string> names(const std::string& path, int flags) {
    ZnbString error;
    ListingPtr listing = open(path, flags, &error);
    EXPECT_NE(listing, nullptr) << error.asCstr();
    std::vector<std::string> result;
    if (listing == nullptr) return result;
    while (listing->next()) result.emplace_back(listing->getName().asCstr());
    EXPECT_STREQ(listing->getErrorMessage().asCstr(), "");
    std::sort(result.begin(), result.end());
    return result;
  }
};

TEST_F(DirectoryListingTest, EmptyDirectoryEndsAtOnce) {
  TempDir dir;
  ZnbString error;
  ListingPtr listing = open(dir.path(), 0, &error);
  ASSERT_NE(listing, nullptr) << error.asCstr();
  EXPECT_FALSE(listing->next());
  EXPECT_STREQ(listing->getErrorMessage().asCstr(), "");
  // Once the listing has ended, next keeps returning false.
  EXPECT_FALSE(listing->next());
}

TEST_F(DirectoryListingTest, EntriesCarryNamePathDateAndKind) {
  TempDir dir;
  const std::string file = dir.write("a.txt", "alpha\n");
  std::filesystem::create_directory(dir.file("sub"));
  // A fixed local time, so the date can be checked field by field.
  std::tm fields{};
  fields.tm_year = 2001 - 1900;
  fields.tm_mon = 1;
  fields.tm_mday = 3;
  fields.tm_hour = 4;
  fields.tm_min = 5;
  fields.tm_sec = 6;
  fields.tm_isdst = -1;
  const std::time_t when = std::mktime(&fields);
  // Sets both the access time and the modification time to `when`.
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  ZnbString error;
  ListingPtr listing = open(dir.path(), 0, &error);
  ASSERT_NE(listing, nullptr) << error.asCstr();
  int seen = 0;
  while (listing->next()) {
    ++seen;
    const std::string name = listing->getName().asCstr();
    EXPECT_EQ(std::string(listing->getPath().asCstr()), dir.file(name));
    struct stat info;
    ASSERT_EQ(lstat(dir.file(name).c_str(), &info), 0);
    // The status word and time are compared with lstat's mode and modification time, each cast to
    // int.
    EXPECT_EQ(listing->getStatusWord(), static_cast<int>(info.st_mode));
    EXPECT_EQ(listing->getTime(), static_cast<int>(info.st_mtime));
    if (name == "a.txt") {
      EXPECT_FALSE(listing->isDirectory());
      EXPECT_EQ(listing->getDate().compare(ZnbDate(2001, 2, 3, 4, 5, 6)), 0)
          << listing->getDate().asString(false).asCstr();
      EXPECT_FALSE(listing->isReadOnly());
      ZnbString openError;
      TxtFilePtr text(listing->openTextFile(ZnbTxtFileRead, ZnbEncodingUTF8, 0, &openError));
      ASSERT_NE(text, nullptr) << openError.asCstr();
      EXPECT_EQ(readAll(text.get()), "alpha\n");
    } else {
      EXPECT_EQ(name, "sub");
      EXPECT_TRUE(listing->isDirectory());
      EXPECT_FALSE(listing->getDate().isNull());
    }
  }
  EXPECT_EQ(seen, 2);
  EXPECT_STREQ(listing->getErrorMessage().asCstr(), "");
}

TEST_F(DirectoryListingTest, ReadOnlyEntriesAreRecognised) {
  // The superuser may write any ordinary file; a sysfs attribute without a
  // writer stays read-only even for it.
  TempDir dir;
  std::string path = dir.path();
  std::string readOnlyName = "ro";
  // For a non-root user, mode 0444 makes "ro" read-only. As root, the test lists /sys/kernel
  // instead and looks for uevent_seqnum.
  chmod(dir.write("ro", "x").c_str(), 0444);
  if (geteuid() == 0) {
    path = "/sys/kernel";
    readOnlyName = "uevent_seqnum";
    if (access("/sys/kernel/uevent_seqnum", F_OK) != 0) GTEST_SKIP() << "no sysfs";
  }
  ListingPtr listing = open(path, 0, nullptr);
  ASSERT_NE(listing, nullptr);
  bool found = false;
  while (listing->next()) {
    if (readOnlyName != listing->getName().asCstr()) continue;
    found = true;
    EXPECT_TRUE(listing->isReadOnly());
  }
  EXPECT_TRUE(found);
  // Listing the directory must leave the file's contents unchanged.
  EXPECT_EQ(TempDir::read(dir.file("ro")), "x");
}

TEST_F(DirectoryListingTest, FlagsAddDotAndHiddenEntries) {
  TempDir dir;
  dir.write("f", "");
  dir.write(".h", "");
  using V = std::vector<std::string>;
  EXPECT_EQ(names(dir.path(), 0), V({"f"}));
  EXPECT_EQ(names(dir.path(), kHidden), V({".h", "f"}));
  EXPECT_EQ(names(dir.path(), kDotEntries), V({".", "..", "f"}));
  // The unknown bits 0x1234 change nothing; only the two known flags add entries.
  EXPECT_EQ(names(dir.path(), kDotEntries | kHidden | 0x1234), V({".", "..", ".h", "f"}));
}

TEST_F(DirectoryListingTest, OpenFailuresByCause) {
  TempDir dir;
  ZnbString error;
  EXPECT_EQ(open(dir.file("none"), 0, &error), nullptr);
  EXPECT_EQ(std::string(error.asCstr()), "The directory '" + dir.file("none") + "' does not exist.");
  EXPECT_EQ(open(dir.write("f", "x"), 0, &error), nullptr);
  EXPECT_EQ(std::string(error.asCstr()), "The path '" + dir.file("f") + "' is not a directory.");
  // Only checked for non-root users, since root can open a directory with mode 0.
  if (geteuid() != 0) {
    std::filesystem::create_directory(dir.file("closed"));
    chmod(dir.file("closed").c_str(), 0);
    EXPECT_EQ(open(dir.file("closed"), 0, &error), nullptr);
    EXPECT_EQ(std::string(error.asCstr()),
              "Access to the directory '" + dir.file("closed") + "' is denied.");
  }
}

TEST_F(DirectoryListingTest, PathHelpersFollowTheCoreFunctions) {
  TempDir dir;
  ListingPtr listing = open(dir.path(), 0, nullptr);
  ASSERT_NE(listing, nullptr);
  // The listing's concatPath and parsePath join and split paths at the last '/'.
  EXPECT_STREQ(listing->concatPath(ZnbString("/a", true), ZnbString("b", true)).asCstr(), "/a/b");
  ZnbString name;
  EXPECT_STREQ(listing->parsePath(ZnbString("/a/b", true), &name).asCstr(), "/a");
  EXPECT_STREQ(name.asCstr(), "b");
}

}  // namespace
