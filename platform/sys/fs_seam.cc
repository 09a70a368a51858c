// The POSIX file-system table and the switch between tables.

#include "fs_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

namespace {

// The one place where a system call's result and errno become the layer's
// code: 0 for a result that is not negative, else the error number.
int codeOf(long result) { return result >= 0 ? 0 : errno; }

// Makes `call` again while it is interrupted by a signal.
template <typename Call>
int retried(Call call) {
  // Loops only while the call fails with EINTR; success, or any other error number, ends the loop
  // and is returned at once.
  for (;;) {
    const int code = codeOf(call());
    if (code != EINTR) return code;
  }
}

// The lambda stores the descriptor and hands the same value to codeOf, so a failed open leaves -1
// in `*fd` and returns errno.
int posixOpen(const char* path, int flags, mode_t mode, int* fd) {
  return retried([&] { return *fd = ::open(path, flags, mode); });
}

// close(2) is not retried: after EINTR the descriptor is already gone.
int posixClose(int fd) {
  // An EINTR from close counts as success, since the descriptor is already released.
  const int code = codeOf(::close(fd));
  return code == EINTR ? 0 : code;
}

int posixRead(int fd, void* buffer, size_t count, size_t* done) {
  ssize_t n = 0;
  // `n` is captured by reference, so it holds the last attempt's count; on failure `*done` is set
  // to 0 rather than -1 cast to size_t.
  const int code = retried([&] { return n = ::read(fd, buffer, count); });
  *done = code == 0 ? static_cast<size_t>(n) : 0;
  return code;
}

int posixWrite(int fd, const void* buffer, size_t count, size_t* done) {
  ssize_t n = 0;
  const int code = retried([&] { return n = ::write(fd, buffer, count); });
  *done = code == 0 ? static_cast<size_t>(n) : 0;
  return code;
}

int posixSeek(int fd, int64_t offset, int whence, int64_t* position) {
  off_t at = 0;
  // On failure `*position` is -1, and the off_t result is widened to int64_t.
  const int code = retried([&] { return at = ::lseek(fd, static_cast<off_t>(offset), whence); });
  *position = code == 0 ? static_cast<int64_t>(at) : -1;
  return code;
}

int posixFsync(int fd) {
  return retried([&] { return ::fsync(fd); });
}

int posixFchmod(int fd, mode_t mode) {
  return retried([&] { return ::fchmod(fd, mode); });
}

int posixFchown(int fd, uid_t owner, gid_t group) {
  return retried([&] { return ::fchown(fd, owner, group); });
}

int posixFstat(int fd, struct stat* info) {
  return retried([&] { return ::fstat(fd, info); });
}

int posixStat(const char* path, struct stat* info) {
  return retried([&] { return ::stat(path, info); });
}

int posixLstat(const char* path, struct stat* info) {
  return retried([&] { return ::lstat(path, info); });
}

int posixReadlink(const char* path, char* buffer, size_t size, size_t* length) {
  ssize_t n = 0;
  // `*length` counts the link text's bytes without a terminator; callers must add their own.
  const int code = retried([&] { return n = ::readlink(path, buffer, size); });
  *length = code == 0 ? static_cast<size_t>(n) : 0;
  return code;
}

int posixRename(const char* from, const char* to) {
  return retried([&] { return ::rename(from, to); });
}

int posixUnlink(const char* path) {
  return retried([&] { return ::unlink(path); });
}

int posixMkstemp(char* pattern, int flags, int* fd) {
  return retried([&] { return *fd = ::mkostemp(pattern, flags); });
}

int posixOpendir(const char* path, DIR** dir) {
  // opendir returns a pointer, so the lambda maps null to -1 and anything else to 0, letting
  // codeOf read errno only on failure.
  return retried([&] { return (*dir = ::opendir(path)) != nullptr ? 0 : -1; });
}

// The end of the listing leaves errno 0, which reads as success.
int posixReaddir(DIR* dir, struct dirent** entry) {
  // readdir returns null both at the end of the listing and on error, so errno is cleared first;
  // at the end codeOf(-1) then yields 0 with `*entry` null.
  errno = 0;
  *entry = ::readdir(dir);
  return *entry != nullptr ? 0 : codeOf(-1);
}

int posixClosedir(DIR* dir) { return codeOf(::closedir(dir)); }

int posixTruncate(int fd, int64_t size) {
  return retried([&] { return ::ftruncate(fd, static_cast<off_t>(size)); });
}

int posixPreadv(int fd, const struct iovec* pieces, int count, int64_t offset, size_t* done) {
  ssize_t n = 0;
  const int code =
      retried([&] { return n = ::preadv(fd, pieces, count, static_cast<off_t>(offset)); });
  *done = code == 0 ? static_cast<size_t>(n) : 0;
  return code;
}

int posixPwritev(int fd, const struct iovec* pieces, int count, int64_t offset, size_t* done) {
  ssize_t n = 0;
  const int code =
      retried([&] { return n = ::pwritev(fd, pieces, count, static_cast<off_t>(offset)); });
  *done = code == 0 ? static_cast<size_t>(n) : 0;
  return code;
}

// Positional initialisation: the entries must stay in the same order as the fields of NpFsOps, or
// calls reach the wrong function.
constexpr NpFsOps kPosix = {posixOpen,     posixClose,   posixRead,    posixWrite,  posixSeek,
                            posixFsync,    posixFchmod,  posixFchown,  posixFstat,  posixStat,
                            posixLstat,    posixReadlink, posixRename, posixUnlink, posixMkstemp,
                            posixOpendir,  posixReaddir, posixClosedir, posixTruncate, posixPreadv,
                            posixPwritev};

std::atomic<const NpFsOps*> gOps{&kPosix};

}  // namespace

const NpFsOps* np_fs_posix() { return &kPosix; }

// Acquire pairs with the exchange in np_fs_install, so a table filled before it is installed is
// seen whole by readers.
const NpFsOps& np_fs() { return *gOps.load(std::memory_order_acquire); }

const NpFsOps* np_fs_install(const NpFsOps* ops) {
  // Returning the replaced table lets a test put it back when it is done.
  return gOps.exchange(ops != nullptr ? ops : &kPosix, std::memory_order_acq_rel);
}
