// The file-system seam and the calls of the layer that replace files
// durably: resolving links, exclusive creation, flushing, renaming.

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs_seam.h"
#include "testing/fs_faults.h"
#include "testing/temp_dir.h"
#include "znsys.h"

namespace {

using znb::testing::FsFaults;
using znb::testing::TempDir;

std::string resolved(const std::string& path, int* code) {
  char buffer[PATH_MAX];
  *code = np_fio_resolve(path.c_str(), buffer, sizeof buffer);
  return *code == 0 ? buffer : "";
}

TEST(FsSeamTest, ResolveFollowsLinksToTheFileAWriteReaches) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("a/b"));
  dir.write("a/b/file", "x");
  std::filesystem::create_symlink("b/file", dir.file("a/rel"));         // relative, in a/
  std::filesystem::create_symlink(dir.file("a/rel"), dir.file("abs"));  // absolute, to a link
  std::filesystem::create_symlink("missing", dir.file("dangling"));
  std::filesystem::create_symlink("loop2", dir.file("loop1"));
  std::filesystem::create_symlink("loop1", dir.file("loop2"));
  const struct {
    std::string path;
    std::string want;
    int code;
  } cases[] = {
      {dir.file("a/b/file"), dir.file("a/b/file"), 0},  // no link
      {dir.file("none"), dir.file("none"), 0},          // not there yet
      {dir.file("a/rel"), dir.file("a/b/file"), 0},
      {dir.file("abs"), dir.file("a/b/file"), 0},
      {dir.file("dangling"), dir.file("missing"), 0},
      {dir.file("loop1"), "", ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int code = -1;
    EXPECT_EQ(resolved(c.path, &code), c.want);
    EXPECT_EQ(code, c.code);
  }
  char small[8];
  EXPECT_EQ(np_fio_resolve(dir.file("a/rel").c_str(), small, sizeof small), ENAMETOOLONG);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(np_fio_resolve(nullptr, small, sizeof small), EINVAL);
}

TEST(FsSeamTest, ExclusiveCreateSyncChmodAndRename) {
  TempDir dir;
  const std::string fresh = dir.file("fresh");
  NpFile* file = nullptr;
  ASSERT_EQ(np_fio_open(fresh.c_str(), NP_FIO_WRITE | NP_FIO_EXCLUSIVE, &file), 0);
  EXPECT_EQ(np_fio_putb(file, "new", 3), 3);
  EXPECT_EQ(np_fio_sync(file), 0);
  const std::string model = dir.write("model", "");
  ASSERT_EQ(chmod(model.c_str(), 0640), 0);
  EXPECT_EQ(np_fio_copyattrs(file, model.c_str()), 0);
  EXPECT_EQ(np_fio_close(file), 0);
  NpFile* again = nullptr;
  EXPECT_EQ(np_fio_open(fresh.c_str(), NP_FIO_WRITE | NP_FIO_EXCLUSIVE, &again), EEXIST);
  struct stat info;
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (geteuid() == 0) {
    // A privileged process gives the new file the model's owner and group.
    ASSERT_EQ(chown(model.c_str(), 65534, 65534), 0);
    ASSERT_EQ(np_fio_open(fresh.c_str(), NP_FIO_WRITE, &file), 0);
    EXPECT_EQ(np_fio_copyattrs(file, model.c_str()), 0);
    EXPECT_EQ(np_fio_close(file), 0);
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }

  const std::string target = dir.write("target", "old");
  EXPECT_EQ(np_fio_rename(fresh.c_str(), target.c_str()), 0);
  EXPECT_EQ(TempDir::read(target), "new");
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(np_fio_rename(fresh.c_str(), target.c_str()), ENOENT);
  EXPECT_EQ(np_fio_syncdir(dir.path().c_str()), 0);
  EXPECT_EQ(np_fio_syncdir(dir.file("none").c_str()), ENOENT);
}

// Each counted operation goes through the table in force: failing the first
// call fails the operation with the table's code, and nothing reaches the
// system.
TEST(FsSeamTest, OperationsGoThroughTheInstalledTable) {
  TempDir dir;
  const std::string path = dir.write("file", "abc");
  const struct {
    const char* name;
    std::function<int()> run;  // the failure code it reports
  } cases[] = {
      {"open", [&] { NpFile* f = nullptr; return np_fio_open(path.c_str(), NP_FIO_READ, &f); }},
      {"tmpfile", [&] { NpFile* f = nullptr; return np_fio_tmpfile(dir.path().c_str(), "t", nullptr, 0, &f); }},
      {"rename", [&] { return np_fio_rename(path.c_str(), dir.file("other").c_str()); }},
      {"unlink", [&] { return np_fio_unlink(path.c_str()); }},
      {"syncdir", [&] { return np_fio_syncdir(dir.path().c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FsFaults faults(1, EIO);
    EXPECT_EQ(c.run(), EIO);
    EXPECT_TRUE(faults.fired());
  }
  EXPECT_EQ(TempDir::read(path), "abc");

  // Transfers and flushes of an open handle.
  NpFile* file = nullptr;
  ASSERT_EQ(np_fio_open(path.c_str(), NP_FIO_READ | NP_FIO_WRITE, &file), 0);
  char byte;
  {
    FsFaults faults(1, ENOSPC);
    EXPECT_EQ(np_fio_putb(file, "z", 1), -1);
    EXPECT_EQ(np_fio_syserr(file), ENOSPC);
  }
  {
    FsFaults faults(1, EACCES);
    EXPECT_EQ(np_fio_getb(file, &byte, 1), -1);
    EXPECT_EQ(np_fio_syserr(file), EACCES);
  }
  {
    FsFaults faults(1, EIO);
    EXPECT_EQ(np_fio_sync(file), EIO);
  }
  EXPECT_EQ(np_fio_getb(file, &byte, 1), 1);  // the POSIX table is back
  EXPECT_EQ(np_fio_close(file), 0);
}

// Positional vectored transfers resume after partial system transfers inside
// a piece, skip empty pieces, send more pieces than one system call takes,
// leave the handle's position alone, and stop short only at the file's end.
TEST(FsSeamTest, VectoredTransfersResumeAfterPartialSystemTransfers) {
  TempDir dir;
  NpFile* file = nullptr;
  ASSERT_EQ(np_fio_open(dir.file("v").c_str(), NP_FIO_READ | NP_FIO_WRITE | NP_FIO_CREATE, &file),
            0);
  ASSERT_EQ(np_fio_putb(file, "head", 4), 4);

  // Every system call moves at most 3 bytes.
  NpFsOps ops = *np_fs_posix();
  ops.preadv = [](int fd, const struct iovec* pieces, int, int64_t offset, size_t* done) {
    struct iovec first = {pieces[0].iov_base, std::min<size_t>(pieces[0].iov_len, 3)};
    return np_fs_posix()->preadv(fd, &first, 1, offset, done);
  };
  ops.pwritev = [](int fd, const struct iovec* pieces, int, int64_t offset, size_t* done) {
    struct iovec first = {pieces[0].iov_base, std::min<size_t>(pieces[0].iov_len, 3)};
    return np_fs_posix()->pwritev(fd, &first, 1, offset, done);
  };
  for (const NpFsOps* table : {np_fs_posix(), static_cast<const NpFsOps*>(&ops)}) {
    SCOPED_TRACE(table == np_fs_posix() ? "whole transfers" : "partial transfers");
    const NpFsOps* previous = np_fs_install(table);
    // 200 pieces of 0 to 6 bytes: more than one group of the layer.
    std::string expected;
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
      texts.push_back(std::string(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26)));
      expected += texts.back();
    }
    std::vector<NpFioPiece> out;
    for (std::string& text : texts) out.push_back({text.data(), text.size()});
    const int64_t at = 100;
    EXPECT_EQ(np_fio_pwritev(file, out.data(), static_cast<int>(out.size()), at),
              static_cast<int64_t>(expected.size()));

    std::vector<std::string> back;
    std::vector<NpFioPiece> in;
    for (const std::string& text : texts) back.emplace_back(text.size(), '?');
    for (std::string& text : back) in.push_back({text.data(), text.size()});
    EXPECT_EQ(np_fio_preadv(file, in.data(), static_cast<int>(in.size()), at),
              static_cast<int64_t>(expected.size()));
    EXPECT_EQ(back, texts);

    // A read past the end returns what is there.
    char tail[16];
    NpFioPiece one = {tail, sizeof tail};
    EXPECT_EQ(np_fio_preadv(file, &one, 1, at + static_cast<int64_t>(expected.size()) - 5), 5);
    EXPECT_EQ(std::string(tail, 5), expected.substr(expected.size() - 5));
    EXPECT_EQ(np_fio_preadv(file, &one, 1, 1 << 20), 0);
    EXPECT_EQ(np_fs_install(previous), table);
  }
  EXPECT_EQ(np_fio_seek64(file, 0, 1), 4);  // the position is where the last putb left it
  NpFioPiece bad = {nullptr, 1};
  EXPECT_EQ(np_fio_pwritev(file, &bad, 1, -1), -1);
  EXPECT_EQ(np_fio_syserr(file), EINVAL);
  {
    FsFaults faults(1, ENOSPC);
    char byte = 'x';
    NpFioPiece piece = {&byte, 1};
    EXPECT_EQ(np_fio_pwritev(file, &piece, 1, 0), -1);
    EXPECT_EQ(np_fio_syserr(file), ENOSPC);
    EXPECT_TRUE(faults.fired());
  }
  EXPECT_EQ(np_fio_close(file), 0);
}

// Directory listings report the table's codes as their own statuses.
TEST(FsSeamTest, DirectoryStatusesComeFromTheTablesCode) {
  TempDir dir;
  static int opendirCode;
  NpFsOps ops = *np_fs_posix();
  ops.opendir = [](const char*, DIR**) { return opendirCode; };
  const struct {
    int code;
    int status;
  } cases[] = {
      {ENOENT, NP_DIR_NOT_FOUND}, {ENOTDIR, NP_DIR_NOT_A_DIR}, {EACCES, NP_DIR_ACCESS},
      {EPERM, NP_DIR_ACCESS},     {EIO, NP_DIR_SYSERR_BASE + EIO},
  };
  const NpFsOps* previous = np_fs_install(&ops);
  for (const auto& c : cases) {
    opendirCode = c.code;
    NpDir* listing = nullptr;
    EXPECT_EQ(np_dir_open(dir.path().c_str(), NP_DIR_FILES, &listing), c.status) << c.code;
  }
  EXPECT_EQ(np_fs_install(previous), &ops);
  NpDir* listing = nullptr;
  ASSERT_EQ(np_dir_open(dir.path().c_str(), NP_DIR_FILES, &listing), 0);
  EXPECT_EQ(np_dir_close(listing), 0);
}

}  // namespace
