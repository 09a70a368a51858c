// Private temporary files.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fileio_internal.h"
#include "fs_seam.h"
#include "znsys.h"

namespace {

const char* defaultDirectory() {
  for (const char* name : {"TMPDIR", "TEMP"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

int closeKeeping(int fd, int code) {
  np_fs().close(fd);
  return code;
}

// An unnamed file straight away (O_TMPFILE): 0 and `*fd`, or the failure code
// (EOPNOTSUPP and the like when the file system cannot make one, so the
// caller falls back to create and unlink).
int openUnnamed(const std::string& directory, int* fd) {
#ifdef O_TMPFILE
  return np_fs().open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600, fd);
#else
  (void)directory;
  (void)fd;
  return EOPNOTSUPP;
#endif
}

}  // namespace

int np_fio_tmpfile(const char* directory, const char* prefix, char* path, size_t pathSize,
                   NpFile** handle) {
  if (prefix == nullptr || handle == nullptr) return EINVAL;
  const std::string dir =
      directory != nullptr && *directory != '\0' ? directory : defaultDirectory();
  const bool named = path != nullptr && pathSize > 0;

  const NpFsOps& fs = np_fs();
  int fd = -1;
  if (!named) {
    const int code = openUnnamed(dir, &fd);
    // A missing directory or a refusal is final; only "not supported here"
    // falls back to a named file that is removed at once.
    if (code != 0 && code != EOPNOTSUPP && code != EISDIR && code != EINVAL) return code;
    if (code != 0) fd = -1;
  }
  if (fd < 0) {
    std::string pattern = dir;
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    if (named && pattern.size() + 1 > pathSize) return ENAMETOOLONG;
    // mkostemp creates with O_EXCL and mode 0600.
    const int made = fs.mkstemp(pattern.data(), O_CLOEXEC, &fd);
    if (made != 0) return made;
    if (named) {
      std::memcpy(path, pattern.c_str(), pattern.size() + 1);
    } else if (const int removed = fs.unlink(pattern.c_str()); removed != 0) {
      return closeKeeping(fd, removed);
    }
    NpFile* file = np_fio_adopt_fd(fd);
    if (file == nullptr) {
      if (named) fs.unlink(pattern.c_str());
      return closeKeeping(fd, ENOMEM);
    }
    *handle = file;
    return 0;
  }
  NpFile* file = np_fio_adopt_fd(fd);
  if (file == nullptr) return closeKeeping(fd, ENOMEM);
  *handle = file;
  return 0;
}
