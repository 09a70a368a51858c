// Files over POSIX descriptors.
//
// The layer keeps no buffer of its own: its callers (the text layer, the blob
// page file) transfer in large blocks already, and a second buffer would
// copy every byte twice. np_fio_getb therefore goes straight to read(2), and
// np_fio_putb straight to write(2); NP_FIO_UNBUFFERED is the behaviour of
// every handle.

#include "znsys.h"
#include "fileio_internal.h"
#include "fs_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

struct NpFile {
  int fd = -1;
  bool standard = false;  // one of the shared standard-stream handles
  bool stream = false;    // a pipe, terminal, socket or other non-seekable kind
  std::FILE* stdioPeer = nullptr;  // the C stream on the same descriptor, flushed before writes
  int transferSize = 0;
  // Atomic because the standard-stream handles are shared by all threads.
  std::atomic<int> lastError{0};
};

namespace {

// The preferred transfer size: 64 KiB, or the file system's block size when
// that is larger (capped at 1 MiB). Each read(2) costs a system call
// whatever its size; at 64 KiB that cost is a few per cent of copying the
// bytes out of the page cache, and the buffer still sits in the L2 cache
// beside the decoded text. The block size (4 KiB on most file systems) alone
// would pay the call sixteen times as often.
constexpr int kPreferredTransfer = 64 * 1024;
constexpr int kMaxTransfer = 1024 * 1024;

int failWith(NpFile* handle, int code) {
  handle->lastError.store(code, std::memory_order_relaxed);
  return -1;
}

void classify(NpFile* handle) {
  struct stat info;
  if (np_fs().fstat(handle->fd, &info) == 0) {
    handle->stream = !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
    const long block = static_cast<long>(info.st_blksize);
    handle->transferSize =
        static_cast<int>(std::clamp<long>(block, kPreferredTransfer, kMaxTransfer));
  } else {
    handle->transferSize = kPreferredTransfer;
  }
}

NpFile* makeStandard(int fd, std::FILE* peer) {
  auto* file = new NpFile;
  file->fd = fd;
  file->standard = true;
  file->stdioPeer = peer;
  classify(file);
  return file;
}

void fillRecord(const struct stat& info, NpStatRecord* record) {
  record->size = static_cast<int64_t>(info.st_size);
  record->mtime = static_cast<int64_t>(info.st_mtime);
  record->time = static_cast<int32_t>(
      std::min<int64_t>(record->mtime, std::numeric_limits<int32_t>::max()));
  record->status = static_cast<uint32_t>(info.st_mode);
  record->type = S_ISDIR(info.st_mode) ? 1 : 0;
}

}  // namespace

int np_fio_open(const char* path, int flags, NpFile** handle) {
  if (path == nullptr) return EINVAL;
  int access = O_RDONLY;
  if ((flags & NP_FIO_WRITE) != 0) access = (flags & NP_FIO_READ) != 0 ? O_RDWR : O_WRONLY;
  int osFlags = access | O_CLOEXEC | O_NOCTTY;
  if ((flags & NP_FIO_CREATE) != 0) osFlags |= O_CREAT;
  if ((flags & NP_FIO_TRUNCATE) != 0) osFlags |= O_TRUNC;
  if ((flags & NP_FIO_EXCLUSIVE) != 0) osFlags |= O_CREAT | O_EXCL;
  // A probe must not block on a FIFO without a reader (it then fails ENXIO).
  if (handle == nullptr) osFlags |= O_NONBLOCK;
  const NpFsOps& fs = np_fs();
  int fd = -1;
  const int code = fs.open(path, osFlags, 0666, &fd);
  if (code != 0) return code;
  struct stat info;
  if (fs.fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    fs.close(fd);
    return EISDIR;
  }
  if (handle == nullptr) {
    fs.close(fd);
    return 0;
  }
  auto* file = new (std::nothrow) NpFile;
  if (file == nullptr) {
    fs.close(fd);
    return ENOMEM;
  }
  file->fd = fd;
  classify(file);
  *handle = file;
  return 0;
}

NpFile* np_fio_adopt_fd(int fd) {
  auto* file = new (std::nothrow) NpFile;
  if (file == nullptr) return nullptr;
  file->fd = fd;
  classify(file);
  return file;
}

int np_fio_close(NpFile* handle) {
  if (handle == nullptr) return 0;
  if (handle->standard) {
    if (handle->stdioPeer != nullptr && std::fflush(handle->stdioPeer) != 0) return errno;
    return 0;
  }
  const int result = np_fs().close(handle->fd);
  delete handle;
  return result;
}

int np_fio_getb(NpFile* handle, void* buffer, int count) {
  if (handle == nullptr || buffer == nullptr || count < 0) return -1;
  char* out = static_cast<char*>(buffer);
  int total = 0;
  while (total < count) {
    size_t n = 0;
    const int code = np_fs().read(handle->fd, out + total, static_cast<size_t>(count - total), &n);
    if (code != 0) return failWith(handle, code);
    if (n == 0) break;
    total += static_cast<int>(n);
    // A pipe or terminal delivers what has arrived; waiting for the rest
    // would hold back interactive input.
    if (handle->stream) break;
  }
  return total;
}

int np_fio_putb(NpFile* handle, const void* buffer, int count) {
  if (handle == nullptr || (buffer == nullptr && count != 0) || count < 0) return -1;
  // Text printed through the C stream on the same descriptor comes first.
  if (handle->stdioPeer != nullptr) std::fflush(handle->stdioPeer);
  const char* in = static_cast<const char*>(buffer);
  int total = 0;
  while (total < count) {
    size_t n = 0;
    const int code = np_fs().write(handle->fd, in + total, static_cast<size_t>(count - total), &n);
    if (code != 0) return failWith(handle, code);
    total += static_cast<int>(n);
  }
  return count;
}

int64_t np_fio_seek64(NpFile* handle, int64_t offset, int origin) {
  if (handle == nullptr) return -1;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return failWith(handle, EINVAL);
  int64_t position = -1;
  const int code = np_fs().seek(handle->fd, offset, kWhence[origin], &position);
  if (code != 0) return failWith(handle, code);
  return position;
}

namespace {

// The positional, vectored transfer of np_fio_preadv and np_fio_pwritev:
// hands the pieces not yet moved to the system a group at a time, resuming
// inside a piece after a partial transfer.
int64_t transferAt(NpFile* handle, const NpFioPiece* pieces, int count, int64_t offset,
                   bool writing) {
  if (handle == nullptr) return -1;
  if (count < 0 || (count > 0 && pieces == nullptr) || offset < 0) return failWith(handle, EINVAL);
  // As many pieces as one system call takes: a megabyte of blob pages with
  // their links is some 500 pieces, and splitting it costs as much as the
  // extra calls save.
  constexpr int kGroup = IOV_MAX;
  struct iovec group[kGroup];
  const NpFsOps& fs = np_fs();
  int64_t total = 0;
  int index = 0;      // the first piece not wholly moved
  size_t moved = 0;   // the bytes of pieces[index] already moved
  for (;;) {
    int used = 0;
    for (int i = index; i < count && used < kGroup; ++i) {
      const size_t skip = i == index ? moved : 0;
      if (pieces[i].size == skip) continue;
      group[used].iov_base = static_cast<char*>(pieces[i].data) + skip;
      group[used].iov_len = pieces[i].size - skip;
      ++used;
    }
    if (used == 0) return total;
    size_t done = 0;
    const int code = writing ? fs.pwritev(handle->fd, group, used, offset + total, &done)
                             : fs.preadv(handle->fd, group, used, offset + total, &done);
    if (code != 0) return failWith(handle, code);
    if (done == 0) {
      if (!writing) return total;       // the end of the file
      return failWith(handle, EIO);     // a write that moves nothing would repeat forever
    }
    total += static_cast<int64_t>(done);
    while (done > 0 || (index < count && pieces[index].size == moved)) {
      const size_t left = pieces[index].size - moved;
      if (done >= left) {
        done -= left;
        ++index;
        moved = 0;
      } else {
        moved += done;
        done = 0;
      }
    }
  }
}

}  // namespace

int64_t np_fio_preadv(NpFile* handle, const NpFioPiece* pieces, int count, int64_t offset) {
  return transferAt(handle, pieces, count, offset, false);
}

int64_t np_fio_pwritev(NpFile* handle, const NpFioPiece* pieces, int count, int64_t offset) {
  return transferAt(handle, pieces, count, offset, true);
}

int np_fio_stat64(const char* path, NpStatRecord* record) {
  if (path == nullptr) return EINVAL;
  struct stat info;
  const int code = np_fs().stat(path, &info);
  if (code != 0) return code;
  if (record != nullptr) fillRecord(info, record);
  return 0;
}

int np_fio_bufsize(NpFile* handle, int size) {
  if (handle == nullptr) return kPreferredTransfer;
  if (size > 0) handle->transferSize = size;
  return handle->transferSize;
}

NpFile* np_fio_stdstream(int stream) {
  if (stream < 0 || stream > 2) return nullptr;
  // Made once, shared by every thread, never freed: callers may hold them
  // until the process ends.
  static NpFile* const handles[3] = {makeStandard(0, nullptr), makeStandard(1, stdout),
                                     makeStandard(2, stderr)};
  return handles[stream];
}

const char* np_fio_errdesc(int code) {
  if (code <= 0) return nullptr;
  return strerrordesc_np(code);
}

int np_fio_syserr(NpFile* handle) {
  return handle == nullptr ? 0 : handle->lastError.load(std::memory_order_relaxed);
}

int np_fio_unlink(const char* path) {
  if (path == nullptr) return EINVAL;
  return np_fs().unlink(path);
}

int np_fio_rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return EINVAL;
  return np_fs().rename(from, to);
}

int np_fio_sync(NpFile* handle) {
  if (handle == nullptr) return EINVAL;
  const int code = np_fs().fsync(handle->fd);
  if (code != 0) handle->lastError.store(code, std::memory_order_relaxed);
  return code;
}

int np_fio_trunc(NpFile* handle) {
  if (handle == nullptr) return EINVAL;
  int64_t position = 0;
  int code = np_fs().seek(handle->fd, 0, SEEK_CUR, &position);
  if (code == 0) code = np_fs().truncate(handle->fd, position);
  if (code != 0) handle->lastError.store(code, std::memory_order_relaxed);
  return code;
}

int np_fio_copyattrs(NpFile* handle, const char* model) {
  if (handle == nullptr || model == nullptr) return EINVAL;
  const NpFsOps& fs = np_fs();
  struct stat wanted;
  int code = fs.stat(model, &wanted);
  if (code != 0) return code;
  struct stat own;
  code = fs.fstat(handle->fd, &own);
  if (code != 0) return code;
  // Owner first: changing it clears the set-user and set-group bits. Only
  // a privileged process may give a file away, and an ordinary one only to
  // its own groups; what it may not do is no failure.
  if (own.st_uid != wanted.st_uid || own.st_gid != wanted.st_gid) {
    code = fs.fchown(handle->fd, wanted.st_uid, wanted.st_gid);
    if (code == EPERM && own.st_gid != wanted.st_gid) code = fs.fchown(handle->fd, own.st_uid, wanted.st_gid);
    if (code != 0 && code != EPERM) return code;
  }
  return fs.fchmod(handle->fd, wanted.st_mode & 07777);
}

int np_fio_syncdir(const char* path) {
  if (path == nullptr) return EINVAL;
  const NpFsOps& fs = np_fs();
  int fd = -1;
  int code = fs.open(path[0] == '\0' ? "." : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, &fd);
  if (code != 0) return code;
  code = fs.fsync(fd);
  fs.close(fd);
  // Some file systems cannot flush a directory; that is no failure.
  return code == EINVAL || code == ENOTSUP ? 0 : code;
}

int np_fio_resolve(const char* path, char* buffer, size_t size) {
  if (path == nullptr || buffer == nullptr) return EINVAL;
  const NpFsOps& fs = np_fs();
  std::string current = path;
  // Linux follows at most 40 links in one lookup; a longer chain is a loop.
  for (int hops = 0;; ++hops) {
    struct stat info;
    const int code = fs.lstat(current.c_str(), &info);
    if (code == ENOENT) break;  // a file yet to be made, or a dangling link's target
    if (code != 0) return code;
    if (!S_ISLNK(info.st_mode)) break;
    if (hops == 40) return ELOOP;
    std::string target(PATH_MAX, '\0');
    size_t length = 0;
    const int linkCode = fs.readlink(current.c_str(), target.data(), target.size(), &length);
    if (linkCode != 0) return linkCode;
    if (length >= target.size()) return ENAMETOOLONG;
    target.resize(length);
    // A relative target is relative to the directory holding the link.
    const size_t slash = current.rfind('/');
    if (target[0] != '/' && slash != std::string::npos) target.insert(0, current, 0, slash + 1);
    current = std::move(target);
  }
  if (current.size() + 1 > size) {
    if (size > 0) buffer[0] = '\0';
    return ENAMETOOLONG;
  }
  std::memcpy(buffer, current.c_str(), current.size() + 1);
  return 0;
}

int np_fio_pcat(const char* directory, const char* name, char* buffer, size_t size) {
  if (directory == nullptr || name == nullptr || buffer == nullptr) return EINVAL;
  const size_t dirBytes = std::strlen(directory);
  const size_t nameBytes = std::strlen(name);
  const bool separator = dirBytes > 0 && name[0] != '/' && directory[dirBytes - 1] != '/';
  const size_t keep = name[0] == '/' ? 0 : dirBytes;
  const size_t total = keep + (separator ? 1 : 0) + nameBytes;
  if (total + 1 > size) {
    if (size > 0) buffer[0] = '\0';
    return ENAMETOOLONG;
  }
  std::memmove(buffer, directory, keep);
  if (separator) buffer[keep] = '/';
  std::memmove(buffer + keep + (separator ? 1 : 0), name, nameBytes);
  buffer[total] = '\0';
  return 0;
}

int np_fio_pparse(const char* path, char* directory, size_t directorySize, char* name,
                  size_t nameSize) {
  if (path == nullptr || directory == nullptr || name == nullptr) return EINVAL;
  const char* slash = std::strrchr(path, '/');
  const char* namePart = slash == nullptr ? path : slash + 1;
  // The root keeps its "/"; any other directory loses the separator.
  const size_t dirBytes = slash == nullptr ? 0 : slash == path ? 1 : static_cast<size_t>(slash - path);
  const size_t nameBytes = std::strlen(namePart);
  if (dirBytes + 1 > directorySize || nameBytes + 1 > nameSize) {
    if (directorySize > 0) directory[0] = '\0';
    if (nameSize > 0) name[0] = '\0';
    return ENAMETOOLONG;
  }
  std::memcpy(name, namePart, nameBytes + 1);
  std::memcpy(directory, path, dirBytes);
  directory[dirBytes] = '\0';
  return 0;
}
