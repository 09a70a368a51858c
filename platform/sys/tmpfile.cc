// Private temporary files.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fileio_internal.h"
#include "znsys.h"

namespace {

const char* defaultDirectory() {
  for (const char* name : {"TMPDIR", "TEMP"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

int closeKeepingErrno(int fd, int code) {
  close(fd);
  return code;
}

// An unnamed file straight away (O_TMPFILE); -1 with errno when the file
// system cannot make one, so the caller falls back to create and unlink.
int openUnnamed(const std::string& directory) {
#ifdef O_TMPFILE
  int fd;
  do {
    fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
#else
  (void)directory;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

}  // namespace

int np_fio_tmpfile(const char* directory, const char* prefix, char* path, size_t pathSize,
                   NpFile** handle) {
  if (prefix == nullptr || handle == nullptr) return EINVAL;
  const std::string dir =
      directory != nullptr && *directory != '\0' ? directory : defaultDirectory();
  const bool named = path != nullptr && pathSize > 0;

  int fd = -1;
  if (!named) {
    fd = openUnnamed(dir);
    // A missing directory or a refusal is final; only "not supported here"
    // falls back to a named file that is removed at once.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  if (fd < 0) {
    std::string pattern = dir;
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    if (named && pattern.size() + 1 > pathSize) return ENAMETOOLONG;
    // mkostemp creates with O_EXCL and mode 0600.
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    if (named) {
      std::memcpy(path, pattern.c_str(), pattern.size() + 1);
    } else if (unlink(pattern.c_str()) != 0) {
      return closeKeepingErrno(fd, errno);
    }
    NpFile* file = np_fio_adopt_fd(fd);
    if (file == nullptr) {
      if (named) unlink(pattern.c_str());
      return closeKeepingErrno(fd, ENOMEM);
    }
    *handle = file;
    return 0;
  }
  NpFile* file = np_fio_adopt_fd(fd);
  if (file == nullptr) return closeKeepingErrno(fd, ENOMEM);
  *handle = file;
  return 0;
}
