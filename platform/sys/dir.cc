// Directory listings over opendir/readdir.

#include "fs_seam.h"
#include "znsys.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>

// The state np_dir_open hands out: the open stream, the directory text that each entry name is
// joined to, and the NP_DIR_* bits that pick which entries are returned.
struct NpDir {
  DIR* dir = nullptr;
  std::string path;  // the directory, as given
  int flags = 0;
};

namespace {

// Missing, non-directory and permission errors get their own codes; any other errno is returned
// offset by NP_DIR_SYSERR_BASE, which np_dir_errdesc subtracts again.
int statusOf(int error) {
  switch (error) {
    case ENOENT:
      return NP_DIR_NOT_FOUND;
    case ENOTDIR:
      return NP_DIR_NOT_A_DIR;
    case EACCES:
    case EPERM:
      return NP_DIR_ACCESS;
    default:
      return NP_DIR_SYSERR_BASE + error;
  }
}

// True only for "." and ".."; a name like "..." falls under the hidden-name rule instead.
bool isDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether the flags admit an entry; `isDirectory` is asked only when needed.
template <typename IsDirectory>
bool admitted(int flags, const char* name, IsDirectory isDirectory) {
  // "." and ".." depend on NP_DIR_DOTS alone, whatever NP_DIR_HIDDEN says; other dot names need
  // NP_DIR_HIDDEN and then the bit for their type.
  if (isDots(name)) return (flags & NP_DIR_DOTS) != 0;
  if (name[0] == '.' && (flags & NP_DIR_HIDDEN) == 0) return false;
  return (flags & (isDirectory() ? NP_DIR_DIRS : NP_DIR_FILES)) != 0;
}

// Reads entries until one is admitted, the stream ends or an error occurs. It writes that entry's
// full path, with its terminator, into the buffer and returns 0. Rejected entries are skipped
// silently, so the length check never fails for them.
int nextEntry(NpDir* handle, char* buffer, size_t size, NpStatRecord* record) {
  if (handle == nullptr || buffer == nullptr) return NP_DIR_SYSERR_BASE + EINVAL;
  for (;;) {
    struct dirent* entry = nullptr;
    const int code = np_fs().readdir(handle->dir, &entry);
    if (code != 0) return NP_DIR_SYSERR_BASE + code;
    if (entry == nullptr) return NP_DIR_END;
    const char* name = entry->d_name;
    const size_t dirBytes = handle->path.size();
    // A slash goes in only between a non-empty directory and a name: "a" and "b" give "a/b", "a/"
    // and "b" give "a/b", and "" and "b" give "b".
    const bool separator = dirBytes > 0 && handle->path.back() != '/';
    const size_t nameBytes = std::strlen(name);
    const size_t total = dirBytes + (separator ? 1 : 0) + nameBytes;
    // The full path is built first: an entry whose type readdir does not
    // know is asked of lstat by path.
    std::string full;
    full.reserve(total);
    full.append(handle->path);
    if (separator) full.push_back('/');
    full.append(name, nameBytes);
    struct stat info;
    bool haveInfo = false;
    // Calls lstat only when readdir gives no type, and records whether it succeeded, so the stat
    // record can reuse that result instead of asking a second time.
    auto isDirectory = [&] {
      if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
      haveInfo = np_fs().lstat(full.c_str(), &info) == 0;
      return haveInfo && S_ISDIR(info.st_mode);
    };
    if (!admitted(handle->flags, name, isDirectory)) continue;
    // total + 1 counts the terminator.
    if (total + 1 > size) return NP_DIR_SYSERR_BASE + ENAMETOOLONG;
    std::memcpy(buffer, full.c_str(), total + 1);
    if (record != nullptr) {
      if (!haveInfo) {
        const int statCode = np_fs().lstat(full.c_str(), &info);
        if (statCode != 0) return NP_DIR_SYSERR_BASE + statCode;
      }
      record->size = static_cast<int64_t>(info.st_size);
      record->mtime = static_cast<int64_t>(info.st_mtime);
      // Modification times past INT32_MAX are stored as INT32_MAX in the 32-bit field.
      record->time = static_cast<int32_t>(record->mtime > INT32_MAX ? INT32_MAX : record->mtime);
      record->status = static_cast<uint32_t>(info.st_mode);
      // 1 marks a directory, 0 anything else.
      record->type = S_ISDIR(info.st_mode) ? 1 : 0;
    }
    return 0;
  }
}

}  // namespace

// On success *handle receives a new handle that np_dir_close must free; on failure *handle is not
// written.
int np_dir_open(const char* path, int flags, NpDir** handle) {
  if (path == nullptr || handle == nullptr) return NP_DIR_SYSERR_BASE + EINVAL;
  DIR* dir = nullptr;
  const int code = np_fs().opendir(path, &dir);
  if (code != 0) return statusOf(code);
  auto* result = new (std::nothrow) NpDir;
  if (result == nullptr) {
    np_fs().closedir(dir);
    return NP_DIR_SYSERR_BASE + ENOMEM;
  }
  result->dir = dir;
  try {
    result->path = path;
  } catch (const std::bad_alloc&) {
    // Nothing may be thrown through this interface, nor anything left open.
    closedir(dir);
    delete result;
    return NP_DIR_SYSERR_BASE + ENOMEM;
  }
  result->flags = flags;
  *handle = result;
  return 0;
}

// Building an entry's path can run out of memory; that is reported as a
// status, never thrown through this interface.
int np_dir_next(NpDir* handle, char* buffer, size_t size) {
  try {
    return nextEntry(handle, buffer, size, nullptr);
  } catch (const std::bad_alloc&) {
    return NP_DIR_SYSERR_BASE + ENOMEM;
  }
}

int np_dir_next_stat(NpDir* handle, char* buffer, size_t size, NpStatRecord* record) {
  try {
    return nextEntry(handle, buffer, size, record);
  } catch (const std::bad_alloc&) {
    return NP_DIR_SYSERR_BASE + ENOMEM;
  }
}

// The handle is freed even when closing the stream fails; that failure is still returned.
int np_dir_close(NpDir* handle) {
  if (handle == nullptr) return NP_DIR_SYSERR_BASE + EINVAL;
  const int code = np_fs().closedir(handle->dir);
  const int result = code == 0 ? 0 : NP_DIR_SYSERR_BASE + code;
  delete handle;
  return result;
}

// PATH_MAX counts the terminator, so one is subtracted to give characters.
size_t np_dir_pathlen() { return PATH_MAX - 1; }

const char* np_dir_errdesc(int code) {
  switch (code) {
    case NP_DIR_NOT_FOUND:
      return "The directory does not exist";
    case NP_DIR_NOT_A_DIR:
      return "The path is not a directory";
    case NP_DIR_ACCESS:
      return "Access denied";
    case NP_DIR_END:
      return "No more entries";
    default:
      // Codes above NP_DIR_SYSERR_BASE are described by their errno; any other unknown code gives
      // null.
      return code > NP_DIR_SYSERR_BASE ? strerrordesc_np(code - NP_DIR_SYSERR_BASE) : nullptr;
  }
}
