// Files of the system layer: opening by flags, transfers, positioning,
// status records, failure codes and texts, standard streams, path joining
// and splitting.

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/unprivileged.h"
#include "znsys.h"

namespace {

using znb::testing::TempDir;

// kAppend opens for writing without truncation, so the position starts at 0 and the old content
// stays until it is overwritten; kReplace adds truncation and empties the file on open.
constexpr int kRead = NP_FIO_READ | NP_FIO_SHARED;
constexpr int kAppend = NP_FIO_WRITE | NP_FIO_CREATE | NP_FIO_SHARED;
constexpr int kReplace = NP_FIO_WRITE | NP_FIO_CREATE | NP_FIO_SHARED | NP_FIO_TRUNCATE;

// A zero-length putb returns 0 rather than failing, so callers can pass empty buffers without a
// special case.
TEST(FileIOTest, WriteThenReadBackInOneTransfer) {
  TempDir dir;
  const std::string path = dir.file("a.txt");
  NpFile* f = nullptr;
  ASSERT_EQ(np_fio_open(path.c_str(), kReplace, &f), 0);
  EXPECT_EQ(np_fio_putb(f, "hello world", 11), 11);
  EXPECT_EQ(np_fio_putb(f, "", 0), 0);
  EXPECT_EQ(np_fio_close(f), 0);

  ASSERT_EQ(np_fio_open(path.c_str(), kRead, &f), 0);
  char buffer[64];
  EXPECT_EQ(np_fio_getb(f, buffer, sizeof buffer), 11);  // short: the end
  EXPECT_EQ(std::string(buffer, 11), "hello world");
  // Once the end has been reached, getb returns 0, which is how a reader tells end of file apart
  // from a short read with data.
  EXPECT_EQ(np_fio_getb(f, buffer, sizeof buffer), 0);
  EXPECT_EQ(np_fio_close(f), 0);
}

TEST(FileIOTest, ModesKeepOrReplaceContent) {
  TempDir dir;
  const std::string path = dir.write("a.txt", "12345");
  NpFile* f = nullptr;
  // Without truncation the file is written from its start, over its content.
  ASSERT_EQ(np_fio_open(path.c_str(), kAppend, &f), 0);
  // Whence follows 0 from the start, 1 from the current position and 2 from the end, and the
  // result is the new absolute position; the end of "12345" is 5.
  EXPECT_EQ(np_fio_seek64(f, 0, 2), 5);
  EXPECT_EQ(np_fio_putb(f, "ab", 2), 2);
  EXPECT_EQ(np_fio_seek64(f, 1, 0), 1);
  EXPECT_EQ(np_fio_putb(f, "X", 1), 1);
  // After "ab" the file is "1X345ab", and writing X at 1 left the position at 2, so moving 2
  // forward from the current position gives 4.
  EXPECT_EQ(np_fio_seek64(f, 2, 1), 4);
  np_fio_close(f);
  EXPECT_EQ(TempDir::read(path), "1X345ab");

  ASSERT_EQ(np_fio_open(path.c_str(), kReplace, &f), 0);
  np_fio_close(f);
  EXPECT_EQ(TempDir::read(path), "");
}

// np_fio_trunc makes the current position the new length, so seeking to 2 keeps "12" and seeking
// to 0 empties the file.
TEST(FileIOTest, TruncationCutsAtThePosition) {
  TempDir dir;
  const std::string path = dir.write("a.txt", "12345");
  NpFile* f = nullptr;
  ASSERT_EQ(np_fio_open(path.c_str(), kAppend, &f), 0);
  EXPECT_EQ(np_fio_seek64(f, 2, 0), 2);
  EXPECT_EQ(np_fio_trunc(f), 0);
  EXPECT_EQ(TempDir::read(path), "12");
  EXPECT_EQ(np_fio_seek64(f, 0, 0), 0);
  EXPECT_EQ(np_fio_trunc(f), 0);
  // The position stays at 0 after the cut, so the next write lands at the start.
  EXPECT_EQ(np_fio_putb(f, "z", 1), 1);
  np_fio_close(f);
  EXPECT_EQ(TempDir::read(path), "z");
  // A null handle is reported as EINVAL.
  EXPECT_EQ(np_fio_trunc(nullptr), EINVAL);
  // A read-only handle cannot cut its file; the code is kept for the handle.
  ASSERT_EQ(np_fio_open(path.c_str(), kRead, &f), 0);
  EXPECT_NE(np_fio_trunc(f), 0);
  EXPECT_NE(np_fio_syserr(f), 0);
  np_fio_close(f);
  EXPECT_EQ(TempDir::read(path), "z");
}

TEST(FileIOTest, LargeTransfersArriveWhole) {
  TempDir dir;
  // 3 * 65536 + 17 = 196625 bytes is more than one transfer, so the loop needs several reads and
  // the last one is short.
  std::string content(3 * 65536 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const std::string path = dir.write("big", content);
  NpFile* f = nullptr;
  ASSERT_EQ(np_fio_open(path.c_str(), kRead, &f), 0);
  // A negative size only queries the transfer size; a positive one sets it and returns the new
  // value, as the two calls after the loop check.
  const int transfer = np_fio_bufsize(f, -1);
  EXPECT_GE(transfer, 65536);
  std::string back;
  std::vector<char> buffer(static_cast<size_t>(transfer));
  int n;
  while ((n = np_fio_getb(f, buffer.data(), transfer)) > 0) back.append(buffer.data(), n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(back, content);
  EXPECT_EQ(np_fio_bufsize(f, 8192), 8192);
  EXPECT_EQ(np_fio_bufsize(f, -1), 8192);
  np_fio_close(f);
}

TEST(FileIOTest, FailuresGiveCodesAndTexts) {
  TempDir dir;
  NpFile* f = nullptr;
  EXPECT_EQ(np_fio_open(dir.file("missing").c_str(), kRead, &f), ENOENT);
  // On failure the handle pointer is left null.
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(np_fio_open(dir.path().c_str(), kRead, &f), EISDIR);
  // Creation does not make missing parent directories, so the open fails with ENOENT even though
  // kReplace asks to create the file.
  EXPECT_EQ(np_fio_open(dir.file("no/such/dir").c_str(), kReplace, &f), ENOENT);
  EXPECT_EQ(np_fio_open(nullptr, kRead, &f), EINVAL);
  ASSERT_NE(np_fio_errdesc(ENOENT), nullptr);
  EXPECT_STREQ(np_fio_errdesc(ENOENT), "No such file or directory");
  // Code 0 and unknown codes such as 100000 have no text and give null.
  EXPECT_EQ(np_fio_errdesc(0), nullptr);
  EXPECT_EQ(np_fio_errdesc(100000), nullptr);

  // A write on a read-only handle fails, and the handle remembers why.
  const std::string path = dir.write("ro", "x");
  ASSERT_EQ(np_fio_open(path.c_str(), kRead, &f), 0);
  EXPECT_EQ(np_fio_syserr(f), 0);
  EXPECT_EQ(np_fio_putb(f, "y", 1), -1);
  EXPECT_EQ(np_fio_syserr(f), EBADF);
  // A negative absolute position and whence 3 are both rejected with a negative result; the first
  // records EINVAL on the handle.
  EXPECT_LT(np_fio_seek64(f, -5, 0), 0);
  EXPECT_EQ(np_fio_syserr(f), EINVAL);
  EXPECT_LT(np_fio_seek64(f, 0, 3), 0);
  np_fio_close(f);
}

TEST(FileIOTest, ProbeOpensWithoutHandleOrChange) {
  TempDir dir;
  const std::string path = dir.write("p", "keep");
  // A null handle pointer only checks that the file could be opened with these flags; no handle is
  // kept and nothing is written, so "keep" survives.
  EXPECT_EQ(np_fio_open(path.c_str(), NP_FIO_UNBUFFERED | NP_FIO_WRITE, nullptr), 0);
  EXPECT_EQ(TempDir::read(path), "keep");
  EXPECT_EQ(np_fio_open(dir.file("none").c_str(), NP_FIO_UNBUFFERED | NP_FIO_WRITE, nullptr),
            ENOENT);
  // The 0444 check runs unprivileged because a root process may open a read-only file for writing,
  // which would hide EACCES.
  chmod(path.c_str(), 0444);
  EXPECT_TRUE(znb::testing::runUnprivileged({dir.path()}, [&]() -> ::testing::AssertionResult {
    const int code = np_fio_open(path.c_str(), NP_FIO_UNBUFFERED | NP_FIO_WRITE, nullptr);
    if (code != EACCES) return ::testing::AssertionFailure() << "read-only file opened for writing: " << code;
    return ::testing::AssertionSuccess();
  }));
}

TEST(FileIOTest, StatReportsSizeTimeAndKind) {
  TempDir dir;
  const std::string path = dir.write("s", "12345");
  NpStatRecord record{};
  ASSERT_EQ(np_fio_stat64(path.c_str(), &record), 0);
  EXPECT_EQ(record.size, 5);
  // type is 0 for a regular file and 1 for a directory.
  EXPECT_EQ(record.type, 0);
  EXPECT_TRUE(S_ISREG(record.status));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(record.mtime, info.st_mtime);
  // time is st_mtime narrowed to 32 bits, while mtime holds the full value.
  EXPECT_EQ(record.time, static_cast<int32_t>(info.st_mtime));
  ASSERT_EQ(np_fio_stat64(dir.path().c_str(), &record), 0);
  EXPECT_EQ(record.type, 1);
  // A null record still reports whether the path exists.
  EXPECT_EQ(np_fio_stat64(path.c_str(), nullptr), 0);
  EXPECT_EQ(np_fio_stat64(dir.file("none").c_str(), &record), ENOENT);

  EXPECT_EQ(np_fio_unlink(path.c_str()), 0);
  // Unlinking twice gives ENOENT the second time.
  EXPECT_EQ(np_fio_unlink(path.c_str()), ENOENT);
}

TEST(FileIOTest, StandardStreamsAreSharedAndSurviveClose) {
  // Indices 0 to 2 give one cached handle each, so repeated calls return the same pointer; any
  // other index gives null.
  NpFile* out = np_fio_stdstream(1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(np_fio_stdstream(1), out);
  EXPECT_NE(np_fio_stdstream(0), nullptr);
  EXPECT_NE(np_fio_stdstream(2), out);
  EXPECT_EQ(np_fio_stdstream(3), nullptr);
  EXPECT_EQ(np_fio_stdstream(-1), nullptr);
  // Closing a standard stream reports success, but the cached handle stays usable afterwards.
  EXPECT_EQ(np_fio_close(out), 0);
  EXPECT_EQ(np_fio_putb(np_fio_stdstream(1), "", 0), 0);  // still usable
}

TEST(FileIOTest, PipeReadsDeliverWhatHasArrived) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe is reached through /dev/fd, the way a host hands one over by name.
  const std::string path = "/dev/fd/" + std::to_string(fds[0]);
  NpFile* f = nullptr;
  ASSERT_EQ(np_fio_open(path.c_str(), kRead, &f), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  char buffer[4096];
  // getb returns what has arrived instead of waiting to fill the buffer; with only 3 bytes written
  // it returns 3.
  EXPECT_EQ(np_fio_getb(f, buffer, sizeof buffer), 3);  // not waiting for 4096
  close(fds[1]);
  // After the write end is closed, the pipe reads as end of file and gives 0.
  EXPECT_EQ(np_fio_getb(f, buffer, sizeof buffer), 0);
  np_fio_close(f);
  close(fds[0]);
}

struct PcatCase {
  const char* directory;
  const char* name;
  const char* joined;
};

// One '/' is added unless the directory already ends with one; an empty directory gives the name
// alone, an absolute name replaces the directory, and an empty name leaves a trailing '/'.
TEST(FilePathTest, JoinsByTheTable) {
  const PcatCase cases[] = {
      {"/a/b", "c.txt", "/a/b/c.txt"}, {"/a/b/", "c.txt", "/a/b/c.txt"}, {"", "c.txt", "c.txt"},
      {"/", "c", "/c"},                {"a", "/abs/c", "/abs/c"},        {"a", "", "a/"},
      {"dir", "sub/f", "dir/sub/f"},
  };
  for (const PcatCase& c : cases) {
    char buffer[64];
    ASSERT_EQ(np_fio_pcat(c.directory, c.name, buffer, sizeof buffer), 0) << c.directory;
    EXPECT_STREQ(buffer, c.joined) << c.directory << " + " << c.name;
  }
}

TEST(FilePathTest, JoinFailsWholeWhenTooLong) {
  char buffer[9];
  // Filling the buffer with 'x' ensures the STREQ checks read a terminator the join wrote, not
  // leftover bytes.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(np_fio_pcat("/abc", "def", buffer, 9), 0);  // 8 bytes + terminator: fits
  EXPECT_STREQ(buffer, "/abc/def");
  // The size counts the terminator: "/abc/def" is 8 characters and needs 9, so with 8 the join
  // fails whole and leaves an empty string.
  EXPECT_EQ(np_fio_pcat("/abc", "def", buffer, 8), ENAMETOOLONG);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(np_fio_pcat(nullptr, "a", buffer, 9), EINVAL);
}

struct PparseCase {
  const char* path;
  const char* directory;
  const char* name;
};

// The directory is everything before the last '/', without that '/' except for the root "/"; a
// trailing '/' gives an empty name and no '/' gives an empty directory.
TEST(FilePathTest, SplitsByTheTable) {
  const PparseCase cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt"}, {"c.txt", "", "c.txt"}, {"/c", "/", "c"},
      {"/a/b/", "/a/b", ""},           {"", "", ""},           {"a/b", "a", "b"},
  };
  for (const PparseCase& c : cases) {
    char directory[64];
    char name[64];
    ASSERT_EQ(np_fio_pparse(c.path, directory, sizeof directory, name, sizeof name), 0) << c.path;
    EXPECT_STREQ(directory, c.directory) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
  }
}

TEST(FilePathTest, SplitFailsWhenAPartDoesNotFit) {
  char directory[4];
  char name[4];
  // Each buffer of 4 holds 3 characters and a terminator: "/abc" needs 5, so the split fails and
  // both outputs are left empty.
  EXPECT_EQ(np_fio_pparse("/abc/d", directory, 4, name, 4), ENAMETOOLONG);
  EXPECT_STREQ(directory, "");
  EXPECT_STREQ(name, "");
  EXPECT_EQ(np_fio_pparse("/ab/defg", directory, 4, name, 4), ENAMETOOLONG);
  // "/ab" and "def" are 3 characters each and fit exactly.
  EXPECT_EQ(np_fio_pparse("/ab/def", directory, 4, name, 4), 0);
  EXPECT_STREQ(directory, "/ab");
  EXPECT_STREQ(name, "def");
}

TEST(FileIOConcurrencyTest, StandardStreamHandlesAreMadeOnce) {
  // The first use may come from several threads at once; all get the same
  // handles.
  std::vector<std::thread> threads;
  // 8 threads times 3 streams gives 24 slots; each thread writes only its own slots, at t * 3 + s,
  // so seen needs no lock.
  std::vector<NpFile*> seen(8 * 3);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&seen, t] {
      for (int s = 0; s < 3; ++s) seen[static_cast<size_t>(t * 3 + s)] = np_fio_stdstream(s);
    });
  }
  for (auto& thread : threads) thread.join();
  // Slot i holds the handle for stream i % 3.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], np_fio_stdstream(static_cast<int>(i % 3)));
}

}  // namespace
