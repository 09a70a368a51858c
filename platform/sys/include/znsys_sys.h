// Portable system layer, system: time stamps and identifiers, dynamic
// libraries, the environment and outside processes.

#ifndef ZNB_PLATFORM_ZNSYS_SYS_H_
#define ZNB_PLATFORM_ZNSYS_SYS_H_

#include <cstddef>
#include <cstdint>

#include "znsys_api.h"

// ---- Time stamps and identifiers (znssys) ------------------------------------
//
// A time stamp is a point in time or the span between two, to the
// microsecond: value = seconds + millis / 1000 + micros / 1000000. In a
// normalized stamp millis and micros are 0..999 and only `seconds` carries
// the sign, so a negative span of 1.5 ms is {-1, 998, 500}.
//
// Clocks. By default stamps are wall-clock time, seconds since 1970-01-01
// UTC; that clock jumps (possibly backwards) when the system time is set.
// In safe mode stamps come from the system's monotonic clock instead: it
// never goes back and setting the system time does not move it, but its zero
// is an unspecified moment (the system's start). Both have at least
// microsecond resolution. A span is only meaningful between two stamps of the
// same mode, so safe mode is meant to be switched on at start-up, before any
// stamp is taken; it cannot be switched off again.
//
// Thread safety: every function may be called from any thread.

struct NpStamp {
  int64_t seconds;
  uint16_t millis;  // 0..999
  uint16_t micros;  // 0..999
};

// Fills `*stamp` (normalized) with the current time of the clock of the
// current mode. Returns 0; -1 with `*stamp` untouched when `stamp` is null or
// the clock cannot be read.
ZNSYS_API int np_stamp_current(NpStamp* stamp);

// Stores a - b, normalized, in `*result`, borrowing from the larger units as
// needed; negative differences are represented as described above. Inputs
// need not be normalized (millis or micros above 999 carry into the larger
// unit). A difference beyond the range of a stamp is clamped to
// {INT64_MAX, 999, 999} or {INT64_MIN, 0, 0}. `result` may be `a` or `b`.
// Returns 0; -1 with nothing stored when an argument is null.
ZNSYS_API int np_stamp_diff(const NpStamp* a, const NpStamp* b, NpStamp* result);

// Switches every later np_stamp_current of the process to the monotonic
// clock (see above). Calling it again changes nothing.
ZNSYS_API void np_stamp_set_safe_mode();

// Writes into `buffer` (24 bytes) a zero-terminated text that no other call in
// this process run returns: at most 23 characters of [0-9a-z-], a 9-character
// prefix made once per process from its start time, its process id and random
// bits (renewed in a child after fork), a '-', and a counter in base 36. The
// prefix makes a clash with another process's identifiers unlikely, but only
// uniqueness within the process is promised. Returns 0; -1 when `buffer` is
// null.
ZNSYS_API int np_uniq_s64(char* buffer);

// ---- Dynamic libraries and the environment (znssys) -------------------------------

struct NpDso;

// np_dso_load option: resolve every symbol at load time (without it symbols
// are resolved on first use). A library always keeps its symbols to itself.
enum : int { NP_DSO_NOW = 4 };
enum : int { NP_DSO_LOAD_FAILED = 3 };

// The platform's file name of library `base`: "lib" + base + ".so". 0, or
// ENAMETOOLONG when it does not fit `size` bytes.
ZNSYS_API int np_dso_mkfname(const char* base, char* buffer, size_t size);
// Loads the library at `path`. 0 and a handle; NP_DSO_LOAD_FAILED with a
// handle that carries only the loader's text (np_dso_loaderr), to be freed
// with np_dso_unload; EINVAL for a null argument (no handle).
ZNSYS_API int np_dso_load(const char* path, int options, NpDso** handle);
// The address of `name` in a loaded library; null when absent or when the
// handle carries a failure.
ZNSYS_API void* np_dso_getsym(NpDso* handle, const char* name);
// Unloads (or frees a failure handle). 0, or EINVAL for a null handle.
ZNSYS_API int np_dso_unload(NpDso* handle);
// The loader's text for a failure handle; "" for a loaded library.
ZNSYS_API const char* np_dso_loaderr(NpDso* handle);

// The environment. Reads and changes through these two functions are safe
// from any thread at once: they share one process-wide lock (readers share
// it, a change excludes everyone), because setenv may move the environment
// block under a concurrent getenv. Code that calls getenv or setenv directly
// is not covered by the lock.
//
// Copies the value of environment variable `name` into `buffer` of `size`
// bytes. 0 when set; ENOENT when not set (buffer then holds an empty text);
// ENAMETOOLONG when the value does not fit (likewise); EINVAL for a null or
// empty name, a name holding "=", or a null buffer.
ZNSYS_API int np_env_get(const char* name, char* buffer, size_t size);
// Sets (`value` not null) or removes (`value` null) a variable; 0 or errno
// (EINVAL for a name as above). Removing an unset variable succeeds.
ZNSYS_API int np_env_set(const char* name, const char* value);
// The name of the process's character set (the locale's codeset, as
// nl_langinfo(CODESET) gives it) into `buffer` of `size` bytes; 0 or
// ENAMETOOLONG.
ZNSYS_API int np_lcinfo_charset(char* buffer, size_t size);
// The encoding identifier (see Encodings in znsys_chr.h) of the process's character
// set; 24 (every byte a character) when the character layer does not know it.
ZNSYS_API int np_lcinfo_encoding();

// ---- Processes (znssys) ---------------------------------------------------------------
//
// A started program always runs in a process group of its own (so a time-out
// can end it together with everything it started), with its signal mask
// emptied and every signal at its default action. It inherits no descriptor
// of the caller besides the three standard ones set up below: descriptors
// above 2 are closed in the child whatever their close-on-exec flag.

// Thread safety: different handles may be used from different threads at
// once; one handle is used by one thread at a time.

struct NpProc;

// Execution option bits of np_proc_execute and np_proc_shellexec. The core
// passes 128 (the parent's environment), 128 + 32 (the parent's environment
// extended by the record's strings), 128 + 4 = 132 (with the output sent to
// the record's file) and 128 + 32 + 4.
enum : int {
  // The record's file entries apply (input, error and output below). Without
  // it standard input is /dev/null and standard output and error are the
  // caller's own.
  NP_PROC_REDIRECT = 4,
  // The record's fourth entry, a null-terminated array of "NAME=value"
  // strings, joins the child's environment; a later string replaces an
  // earlier one of the same name, and one without "=" is ignored.
  NP_PROC_ENVIRONMENT = 32,
  // The child's environment starts from a copy of the caller's (read under
  // the lock of np_env_get / np_env_set). Without it the child's environment
  // holds only the record's strings (empty without NP_PROC_ENVIRONMENT).
  NP_PROC_INHERIT_ENV = 128,
  // When np_proc_wait times out, the whole process group is ended: SIGTERM,
  // then SIGKILL after a grace of NP_PROC_GRACE_MS milliseconds (or as soon
  // as the program has ended), and the program is reaped.
  NP_PROC_KILL_ON_TIMEOUT = 256,
};
enum : int { NP_PROC_GRACE_MS = 500 };

// The redirection record: four entries, each null when not used.
struct NpProcRedirect {
  // 1: file standard input reads from (with NP_PROC_REDIRECT); null is
  //    /dev/null.
  const char* input;
  // 2: file standard error is written to, created 0600 or emptied (with
  //    NP_PROC_REDIRECT); null sends standard error where standard output goes.
  const char* error;
  // 3: file standard output is written to, created 0600 or emptied (with
  //    NP_PROC_REDIRECT); null is /dev/null.
  const char* output;
  // 4: the environment strings (with NP_PROC_ENVIRONMENT).
  const char* const* environment;
};

// Wait statuses written by np_proc_wait.
enum : int {
  NP_PROC_ENDED = 0,     // the program ended with exit code 0
  NP_PROC_RUNNING = 1,   // time-out: the program still runs (wait again or destroy)
  NP_PROC_KILLED = 2,    // time-out: the group was ended and the program reaped
  NP_PROC_ABNORMAL = 3,  // the program ended with a non-zero exit code or by a signal
};

// Starts the program argv[0] (a name without "/" is looked up in the
// caller's PATH) with the arguments argv[0..] up to the null entry, the
// `options` bits above and `redirect` (null: every entry null). Returns 0
// and the handle of the running program in `*handle`. On failure returns the
// failure code (the errno value: ENOENT for a missing program or redirection
// file, EACCES, ...) and still writes a handle that carries only the failure
// text (np_proc_geterr), to be freed with np_proc_destroy; only EINVAL (null
// argv, empty argv or null `handle`) and ENOMEM may leave `*handle` null.
ZNSYS_API int np_proc_execute(const char* const* argv, int options, const NpProcRedirect* redirect,
                              NpProc** handle);
// Runs the command line `line` through "/bin/sh -c", the line passed as one
// argument; otherwise as np_proc_execute.
ZNSYS_API int np_proc_shellexec(const char* line, int options, const NpProcRedirect* redirect,
                                NpProc** handle);
// Waits at most `timeout` SECONDS for the program to end (0: only looks;
// negative: no limit) and writes the outcome to `*status` and `*exitCode`
// (either may be null):
//   NP_PROC_ENDED     exit code 0;
//   NP_PROC_ABNORMAL  the exit code, or minus the signal number (-9 for
//                     SIGKILL) for a program ended by a signal;
//   NP_PROC_RUNNING   time-out without NP_PROC_KILL_ON_TIMEOUT; exit code 0;
//   NP_PROC_KILLED    time-out with NP_PROC_KILL_ON_TIMEOUT; the exit code or
//                     minus the signal as the program ended.
// A time-out is never reported as NP_PROC_ENDED, and np_proc_geterr then
// describes it. A program that has ended is reaped at once (no zombie);
// waiting again repeats its outcome. Returns 0, or EINVAL for a null handle
// or one that carries a start failure, or the errno of a failed system call
// (np_proc_geterr describes it).
ZNSYS_API int np_proc_wait(NpProc* handle, int timeout, int* status, int* exitCode);
// Frees the handle. A program that has not ended and not been reaped is
// ended with its group as on a time-out with NP_PROC_KILL_ON_TIMEOUT, so
// neither a zombie nor a stray process outlives the handle. 0, or EINVAL for
// a null handle.
ZNSYS_API int np_proc_destroy(NpProc* handle);
// The text of the handle's last failure or time-out; "" when there was none.
// A null handle gives a fixed text. Valid until the next call on the handle.
ZNSYS_API const char* np_proc_geterr(NpProc* handle);
// The program's process id (also its process group id); -1 for a null handle
// or one that carries a start failure.
ZNSYS_API int np_proc_getpid(NpProc* handle);

#endif  // ZNB_PLATFORM_ZNSYS_SYS_H_
