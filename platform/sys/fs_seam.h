// The file-system seam: every file and directory operation of the portable
// layer (fileio.cc, tmpfile.cc, dir.cc) goes through one table of function
// pointers, whose default is the POSIX implementation. Tests install a table
// of their own to make chosen calls fail; hosts never call this.
//
// Every entry returns 0 or the failure's error number (never -1 with errno):
// the POSIX table turns errno into that code in one place, and a test table
// returns its code directly. The POSIX entries retry calls interrupted by a
// signal.

#ifndef ZNB_PLATFORM_SYS_FS_SEAM_H_
#define ZNB_PLATFORM_SYS_FS_SEAM_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "znsys.h"

struct NpFsOps {
  // open(2): `*fd` receives the descriptor.
  int (*open)(const char* path, int flags, mode_t mode, int* fd);
  int (*close)(int fd);
  // One read(2) / write(2) of at most `count` bytes; `*done` the bytes moved
  // (0 from read: the end).
  int (*read)(int fd, void* buffer, size_t count, size_t* done);
  int (*write)(int fd, const void* buffer, size_t count, size_t* done);
  int (*seek)(int fd, int64_t offset, int whence, int64_t* position);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  // readlink(2): `*length` the bytes of the link's text (not terminated).
  int (*readlink)(const char* path, char* buffer, size_t size, size_t* length);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // mkostemp(3): `pattern` ends in "XXXXXX", which is replaced.
  int (*mkstemp)(char* pattern, int flags, int* fd);
  int (*opendir)(const char* path, DIR** dir);
  // `*entry` null at the end of the listing.
  int (*readdir)(DIR* dir, struct dirent** entry);
  int (*closedir)(DIR* dir);
  // ftruncate(2).
  int (*truncate)(int fd, int64_t size);
  // One preadv(2) / pwritev(2) of `count` pieces (at most IOV_MAX) at byte
  // `offset`; `*done` the bytes moved (0 from preadv: the end).
  int (*preadv)(int fd, const struct iovec* pieces, int count, int64_t offset, size_t* done);
  int (*pwritev)(int fd, const struct iovec* pieces, int count, int64_t offset, size_t* done);
};

// The POSIX table.
ZNSYS_API const NpFsOps* np_fs_posix();
// The table in force.
const NpFsOps& np_fs();
// Puts `ops` in force (null: the POSIX table) and returns the table it
// replaces. For tests: a call made while another thread uses the layer may
// reach either table.
ZNSYS_API const NpFsOps* np_fs_install(const NpFsOps* ops);

#endif  // ZNB_PLATFORM_SYS_FS_SEAM_H_
