// Internals shared by the portable layer's file sources.

#ifndef ZNB_PLATFORM_SYS_FILEIO_INTERNAL_H_
#define ZNB_PLATFORM_SYS_FILEIO_INTERNAL_H_

struct NpFile;

// A handle owning the open descriptor `fd` (closed by np_fio_close); null,
// with `fd` still open, when memory runs out.
NpFile* np_fio_adopt_fd(int fd);

#endif  // ZNB_PLATFORM_SYS_FILEIO_INTERNAL_H_
