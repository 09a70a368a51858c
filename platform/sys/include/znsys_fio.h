// Portable system layer, files and directories.

#ifndef ZNB_PLATFORM_ZNSYS_FIO_H_
#define ZNB_PLATFORM_ZNSYS_FIO_H_

#include <cstddef>
#include <cstdint>

#include "znsys_api.h"

// ---- Files (znsfio) ------------------------------------------------------------
//
// Paths are UTF-8. Operations that can fail return 0 on success and a failure
// code otherwise; a failure code is the operating system's error number
// (errno), which np_fio_errdesc turns into a text. Handles are opaque and
// belong to the caller until np_fio_close.
//
// Thread safety: every function may be called from any thread; one handle is
// used by one thread at a time.

struct NpFile;

// Open flags (a bit set). The text layer opens for append with 14 (write,
// create, shared), for reading with 9 (read, shared), for writing with 78
// (write, create, shared, truncate), and probes writability with 0x82.
enum : int {
  NP_FIO_READ = 0x01,        // open for reading
  NP_FIO_WRITE = 0x02,       // open for writing
  NP_FIO_CREATE = 0x04,      // create the file when missing (mode 0666 less umask)
  NP_FIO_SHARED = 0x08,      // others may open the file too (always so here)
  NP_FIO_TRUNCATE = 0x40,    // empty the file at open
  NP_FIO_UNBUFFERED = 0x80,  // every transfer reaches the system (so does every handle here)
  NP_FIO_EXCLUSIVE = 0x100,  // create the file, failing (EEXIST) when it exists
};

// Opens `path` with `flags`, writing the handle to `*handle` on success (null
// `handle`: opens and closes again, as a probe; a probe never waits, so a
// FIFO without a reader fails it with ENXIO). A directory cannot be opened
// (EISDIR). Returns 0 or the failure code (EINVAL for a null path).
ZNSYS_API int np_fio_open(const char* path, int flags, NpFile** handle);
// Closes; a standard-stream handle stays usable (only the C stream on its
// descriptor is flushed). Returns 0, or the failure code of the flush or
// close (the handle is freed either way). A null handle gives 0.
ZNSYS_API int np_fio_close(NpFile* handle);
// Reads up to `count` bytes straight from the system (the layer keeps no
// buffer); returns the bytes read or -1 on failure (np_fio_syserr tells why).
// On a file fewer than `count` means the end (0 there): interrupted and
// partial system reads are retried. On a pipe, terminal or socket a read
// returns what has arrived (at least 1 byte, waiting for it), so interactive
// input is not held back; 0 is the end there.
ZNSYS_API int np_fio_getb(NpFile* handle, void* buffer, int count);
// Writes `count` bytes; returns `count` or -1 on failure. On the standard
// output and error handles, text the process printed through the C streams
// is flushed first, so the two keep their order.
ZNSYS_API int np_fio_putb(NpFile* handle, const void* buffer, int count);
// Moves by `offset` from `origin` (0 start, 1 current position, 2 end);
// returns the new position or a negative number on failure.
ZNSYS_API int64_t np_fio_seek64(NpFile* handle, int64_t offset, int origin);

// One piece of a vectored transfer: `size` bytes at `data` (only read from
// by np_fio_pwritev).
struct NpFioPiece {
  void* data;
  size_t size;
};
// Reads into (preadv) or writes from (pwritev) the `count` pieces in order,
// starting at byte `offset` of the file, without using or moving the
// handle's position. Interrupted and partial system transfers are retried
// and any number of pieces may be given (they go to the system in groups).
// Returns the bytes moved, fewer than the pieces hold from a read only at
// the file's end, or -1 on failure (np_fio_syserr tells why; a failed write
// may have written a part).
ZNSYS_API int64_t np_fio_preadv(NpFile* handle, const NpFioPiece* pieces, int count,
                                int64_t offset);
ZNSYS_API int64_t np_fio_pwritev(NpFile* handle, const NpFioPiece* pieces, int count,
                                 int64_t offset);

// What np_fio_stat64 and the directory listing report of a file system entry.
struct NpStatRecord {
  int64_t size;     // bytes
  int64_t mtime;    // last change, seconds since 1970-01-01 UTC
  int32_t time;     // the same as a 32-bit count (saturated at INT32_MAX)
  uint32_t status;  // the entry's permission and type bits (st_mode)
  int32_t type;     // 0 a regular file or other entry, 1 a directory
};
// 0 when `path` exists (following links), filling `*record` when given;
// otherwise the failure code.
ZNSYS_API int np_fio_stat64(const char* path, NpStatRecord* record);
// `size` -1: the preferred transfer size for the handle: 64 KiB, or the file
// system's block size when larger (at most 1 MiB). A positive `size` is
// recorded as the handle's size. The result is the size in use; a null
// handle gives the default.
ZNSYS_API int np_fio_bufsize(NpFile* handle, int size);
// A handle on standard input (0), output (1) or error (2), created on first use
// and shared by the process; null for any other number. Closing it only flushes.
ZNSYS_API NpFile* np_fio_stdstream(int stream);
// The text of a failure code; null when the code has none (0 or unknown).
ZNSYS_API const char* np_fio_errdesc(int code);
// The error number of the last failed operation on `handle` (0 when none).
ZNSYS_API int np_fio_syserr(NpFile* handle);
// Removes a file; 0 or the failure code.
ZNSYS_API int np_fio_unlink(const char* path);
// Renames `from` to `to`, replacing an existing `to` in one step (both in one
// file system); 0 or the failure code.
ZNSYS_API int np_fio_rename(const char* from, const char* to);
// Makes the handle's data and size durable on the storage (fsync); 0 or the
// failure code (also kept for np_fio_syserr).
ZNSYS_API int np_fio_sync(NpFile* handle);
// Cuts the file at the handle's current position (after np_fio_seek64(h,
// 0, 0) it is emptied); 0 or the failure code (also kept for np_fio_syserr).
ZNSYS_API int np_fio_trunc(NpFile* handle);
// Gives the open file the permission bits of the file at `model`, and its
// owner and group as far as the process may change them (a change it may not
// make is skipped). 0 or the failure code.
ZNSYS_API int np_fio_copyattrs(NpFile* handle, const char* model);
// Makes the entries of directory `path` (an empty path: the current one)
// durable, so that a rename or a new file in it survives a crash; 0 or the
// failure code. A file system that cannot flush a directory counts as done.
ZNSYS_API int np_fio_syncdir(const char* path);
// The path a write to `path` reaches: while the path names a symbolic link,
// its target (a relative target taken from the link's directory); a path
// that is no link, or does not exist, as it is. 0 and the path in `buffer`
// of `size` bytes, or the failure code (ELOOP for more than 40 links,
// ENAMETOOLONG when it does not fit, EINVAL for a null argument).
ZNSYS_API int np_fio_resolve(const char* path, char* buffer, size_t size);

// Joins `directory` and `name` with one "/" into `buffer` of `size` bytes: an
// empty directory gives the name alone; a directory already ending in "/"
// gets none added; an absolute `name` is returned as it is. 0 on success;
// ENAMETOOLONG (buffer untouched beyond a terminator at [0]) when the result
// does not fit; EINVAL for a null argument.
ZNSYS_API int np_fio_pcat(const char* directory, const char* name, char* buffer, size_t size);
// Splits `path` at its last "/" into the directory (without that "/", except
// that the root stays "/") and the name after it; a path without "/" has an
// empty directory. 0 on success; ENAMETOOLONG when a part does not fit its
// buffer (both then hold empty texts); EINVAL for a null argument.
ZNSYS_API int np_fio_pparse(const char* path, char* directory, size_t directorySize, char* name,
                            size_t nameSize);

// Creates and opens (read and write) a new file readable and writable by its
// owner only (mode 0600), named `prefix` followed by six random characters,
// in `directory` (null or empty: the system's temporary directory, the
// environment's TMPDIR, else TEMP, else "/tmp"). With a `path` buffer of
// `pathSize` bytes the file's path is written there and the file stays
// until the caller removes it. Without one (null or size 0) the file has no
// name: it is removed as soon as it is made (or never gets a name where the
// file system allows it), so it disappears when closed and nothing is left
// after a crash. 0 and the handle, or the failure code (ENOENT for a missing
// directory, ENAMETOOLONG when the path does not fit `path`, EINVAL for a
// null prefix or handle); on failure nothing is left on disk.
ZNSYS_API int np_fio_tmpfile(const char* directory, const char* prefix, char* path,
                             size_t pathSize, NpFile** handle);

// ---- Directories (znsfio) --------------------------------------------------------

struct NpDir;

// Directory-open flags: which entries the listing reports. "." and ".." are
// reported only with NP_DIR_DOTS; names starting with "." only with
// NP_DIR_HIDDEN.
enum : int {
  NP_DIR_FILES = 0x01,   // regular files and other non-directories
  NP_DIR_HIDDEN = 0x02,  // entries whose name starts with "."
  NP_DIR_DIRS = 0x04,    // subdirectories
  NP_DIR_DOTS = 0x10,    // the "." and ".." entries
};
// Status codes of the directory functions besides 0 (success) and errno-based
// failures, which are reported as NP_DIR_SYSERR_BASE + errno.
enum : int {
  NP_DIR_NOT_FOUND = 2,    // the directory does not exist
  NP_DIR_NOT_A_DIR = 3,    // the path is not a directory
  NP_DIR_ACCESS = 4,       // access denied
  NP_DIR_END = 5,          // np_dir_next*: no more entries
  NP_DIR_SYSERR_BASE = 1000,
};
// Opens a listing of `path`; 0 and the handle, or a status code (an empty
// path: NP_DIR_NOT_FOUND; a null argument: NP_DIR_SYSERR_BASE + EINVAL).
ZNSYS_API int np_dir_open(const char* path, int flags, NpDir** handle);
// The next entry that the flags admit: its full path (directory joined with
// the name) into `buffer` of `size` bytes. 0, NP_DIR_END, or a status code
// (an entry whose path does not fit gives NP_DIR_SYSERR_BASE + ENAMETOOLONG
// and is skipped). np_dir_next_stat also fills `*record` (lstat of the entry:
// a link is reported as itself).
ZNSYS_API int np_dir_next(NpDir* handle, char* buffer, size_t size);
ZNSYS_API int np_dir_next_stat(NpDir* handle, char* buffer, size_t size, NpStatRecord* record);
ZNSYS_API int np_dir_close(NpDir* handle);
// The longest entry path the layer produces, in bytes without the terminator
// (PATH_MAX - 1).
ZNSYS_API size_t np_dir_pathlen();
// The text of a directory status code; null when it has none.
ZNSYS_API const char* np_dir_errdesc(int code);

#endif  // ZNB_PLATFORM_ZNSYS_FIO_H_
