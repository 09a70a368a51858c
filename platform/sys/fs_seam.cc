// The POSIX file-system table and the switch between tables.

#include "fs_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

namespace {

// The one place where a system call's -1 and errno become the layer's code.
// An interrupted call is made again.
template <typename Call>
int codeOf(Call call) {
  for (;;) {
    if (call() >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int posixOpen(const char* path, int flags, mode_t mode, int* fd) {
  return codeOf([&] { return *fd = ::open(path, flags, mode); });
}

// close(2) is not retried: after EINTR the descriptor is already gone.
int posixClose(int fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }

int posixRead(int fd, void* buffer, size_t count, size_t* done) {
  ssize_t n = 0;
  const int code = codeOf([&] { return n = ::read(fd, buffer, count); });
  *done = code == 0 ? static_cast<size_t>(n) : 0;
  return code;
}

int posixWrite(int fd, const void* buffer, size_t count, size_t* done) {
  ssize_t n = 0;
  const int code = codeOf([&] { return n = ::write(fd, buffer, count); });
  *done = code == 0 ? static_cast<size_t>(n) : 0;
  return code;
}

int posixSeek(int fd, int64_t offset, int whence, int64_t* position) {
  off_t at = 0;
  const int code = codeOf([&] { return at = ::lseek(fd, static_cast<off_t>(offset), whence); });
  *position = code == 0 ? static_cast<int64_t>(at) : -1;
  return code;
}

int posixFsync(int fd) {
  return codeOf([&] { return ::fsync(fd); });
}

int posixFchmod(int fd, mode_t mode) {
  return codeOf([&] { return ::fchmod(fd, mode); });
}

int posixFchown(int fd, uid_t owner, gid_t group) {
  return codeOf([&] { return ::fchown(fd, owner, group); });
}

int posixFstat(int fd, struct stat* info) {
  return codeOf([&] { return ::fstat(fd, info); });
}

int posixStat(const char* path, struct stat* info) {
  return codeOf([&] { return ::stat(path, info); });
}

int posixLstat(const char* path, struct stat* info) {
  return codeOf([&] { return ::lstat(path, info); });
}

int posixReadlink(const char* path, char* buffer, size_t size, size_t* length) {
  ssize_t n = 0;
  const int code = codeOf([&] { return n = ::readlink(path, buffer, size); });
  *length = code == 0 ? static_cast<size_t>(n) : 0;
  return code;
}

int posixRename(const char* from, const char* to) {
  return codeOf([&] { return ::rename(from, to); });
}

int posixUnlink(const char* path) {
  return codeOf([&] { return ::unlink(path); });
}

int posixMkstemp(char* pattern, int flags, int* fd) {
  return codeOf([&] { return *fd = ::mkostemp(pattern, flags); });
}

int posixOpendir(const char* path, DIR** dir) {
  return codeOf([&] { return (*dir = ::opendir(path)) != nullptr ? 0 : -1; });
}

int posixReaddir(DIR* dir, struct dirent** entry) {
  errno = 0;
  *entry = ::readdir(dir);
  return *entry == nullptr ? errno : 0;
}

int posixClosedir(DIR* dir) { return ::closedir(dir) == 0 ? 0 : errno; }

constexpr NpFsOps kPosix = {posixOpen,     posixClose,   posixRead,    posixWrite,  posixSeek,
                            posixFsync,    posixFchmod,  posixFchown,  posixFstat,  posixStat,
                            posixLstat,    posixReadlink, posixRename, posixUnlink, posixMkstemp,
                            posixOpendir,  posixReaddir, posixClosedir};

std::atomic<const NpFsOps*> gOps{&kPosix};

}  // namespace

const NpFsOps* np_fs_posix() { return &kPosix; }

const NpFsOps& np_fs() { return *gOps.load(std::memory_order_acquire); }

const NpFsOps* np_fs_install(const NpFsOps* ops) {
  return gOps.exchange(ops != nullptr ? ops : &kPosix, std::memory_order_acq_rel);
}
