/*
 * Tests np_fio_tmpfile, which creates a file in a given directory, or in TMPDIR when the directory
 * is null, and opens it as an NpFile. Given a name buffer, it leaves a file of mode 0600 named by
 * the directory, a slash, the prefix and six more characters. Without a buffer the file has no
 * directory entry at all. Failures on bad paths or arguments return errno values and create
 * nothing.
 */
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "znsys.h"

namespace {

using znb::testing::TempDir;

// Counts the entries of a directory, so the tests can see whether a file appeared.
int entries(const std::string& directory) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
  return count;
}

TEST(TmpFile, NamedFileIsPrivateAndStays) {
  TempDir dir;
  char path[1024];
  NpFile* file = nullptr;
  ASSERT_EQ(np_fio_tmpfile(dir.path().c_str(), "pre", path, sizeof path, &file), 0);
  const std::string name = path;
  EXPECT_EQ(name.rfind(dir.path() + "/pre", 0), 0u) << name;
  // Directory, '/', the three-character prefix and six generated characters: the length is fixed.
  EXPECT_EQ(name.size(), dir.path().size() + 1 + 3 + 6);
  struct stat info;
  ASSERT_EQ(stat(path, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(np_fio_putb(file, "abc", 3), 3);
  // Whence 0 seeks from the start, to read back what was just written.
  ASSERT_EQ(np_fio_seek64(file, 0, 0), 0);
  char back[3];
  ASSERT_EQ(np_fio_getb(file, back, 3), 3);
  EXPECT_EQ(std::string(back, 3), "abc");
  EXPECT_EQ(np_fio_close(file), 0);
  EXPECT_EQ(TempDir::read(name), "abc");

  // Two files of one prefix never collide.
  NpFile* second = nullptr;
  char other[1024];
  ASSERT_EQ(np_fio_tmpfile(dir.path().c_str(), "pre", other, sizeof other, &second), 0);
  EXPECT_NE(std::string(other), name);
  np_fio_close(second);
}

TEST(TmpFile, UnnamedFileLeavesNothingInItsDirectory) {
  TempDir dir;
  NpFile* file = nullptr;
  ASSERT_EQ(np_fio_tmpfile(dir.path().c_str(), "znblob", nullptr, 0, &file), 0);
  EXPECT_EQ(entries(dir.path()), 0);
  ASSERT_EQ(np_fio_putb(file, "hello", 5), 5);
  // Whence 2 seeks from the end and returns the new offset, here 5, the size written.
  EXPECT_EQ(np_fio_seek64(file, 0, 2), 5);
  ASSERT_EQ(np_fio_seek64(file, 1, 0), 1);
  char back[4];
  ASSERT_EQ(np_fio_getb(file, back, 4), 4);
  EXPECT_EQ(std::string(back, 4), "ello");
  EXPECT_EQ(np_fio_close(file), 0);
  EXPECT_EQ(entries(dir.path()), 0);
}

TEST(TmpFile, Failures) {
  TempDir dir;
  NpFile* file = nullptr;
  char path[16];
  EXPECT_EQ(np_fio_tmpfile(dir.file("missing").c_str(), "p", nullptr, 0, &file), ENOENT);
  char roomy[1024];
  EXPECT_EQ(np_fio_tmpfile(dir.file("missing").c_str(), "p", roomy, sizeof roomy, &file), ENOENT);
  // A 16-byte buffer cannot hold the directory path plus the name, so the call fails with
  // ENAMETOOLONG rather than cutting the name short.
  EXPECT_EQ(np_fio_tmpfile(dir.path().c_str(), "p", path, sizeof path, &file), ENAMETOOLONG);
  EXPECT_EQ(np_fio_tmpfile(dir.path().c_str(), nullptr, nullptr, 0, &file), EINVAL);
  EXPECT_EQ(np_fio_tmpfile(dir.path().c_str(), "p", nullptr, 0, nullptr), EINVAL);
  // None of these failures set file.
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(entries(dir.path()), 0);
}

TEST(TmpFile, NoDirectoryMeansTheSystemTemporaryDirectory) {
  TempDir dir;
  const char* old = getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", dir.path().c_str(), 1);
  char path[1024];
  NpFile* file = nullptr;
  const int status = np_fio_tmpfile(nullptr, "d", path, sizeof path, &file);
  // TMPDIR is restored before any assertion, so a failure cannot leave it changed for later tests.
  if (old != nullptr) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::string(path).rfind(dir.path() + "/d", 0), 0u) << path;
  np_fio_close(file);
}

}  // namespace
