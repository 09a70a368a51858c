// A file-system table that fails one chosen call, for I/O-error tests.
//
// While an FsFaults lives, the system layer's calls of open, read, write,
// preadv, pwritev, fsync, rename and unlink are counted together, and the `failAt`-th of
// them (1-based) fails with `code` (ENOSPC, EIO, EACCES...) without reaching
// the system; every other call goes to the POSIX table. A sweep runs an
// operation with failAt = 1, 2, ... until fired() stays false: then the
// operation went through untouched, and every call of it has failed once.
//
//   for (int n = 1;; ++n) {
//     FsFaults faults(n, EIO);
//     const bool ok = operation();
//     if (!faults.fired()) break;
//     ...check what a failure at call n left behind...
//   }
//
// One instance at a time; the counters are shared by all threads.
#pragma once

#include <atomic>

#include "platform/sys/fs_seam.h"

namespace znb::testing {

class FsFaults {
 public:
  FsFaults(int failAt, int code) {
    state().failAt = failAt;
    state().code = code;
    state().calls.store(0);
    state().fired.store(false);
    state().base = np_fs_posix();
    previous_ = np_fs_install(&table());
  }
  ~FsFaults() { np_fs_install(previous_); }
  FsFaults(const FsFaults&) = delete;
  FsFaults& operator=(const FsFaults&) = delete;

  // Whether the chosen call was reached (and failed).
  bool fired() const { return state().fired.load(); }
  // The calls counted so far.
  int calls() const { return state().calls.load(); }

 private:
  struct State {
    int failAt = 0;
    int code = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> fired{false};
    const NpFsOps* base = nullptr;
  };
  static State& state() {
    static State shared;
    return shared;
  }

  // Counts one call; true when this is the one to fail.
  static bool failNow() {
    if (state().calls.fetch_add(1) + 1 != state().failAt) return false;
    state().fired.store(true);
    return true;
  }

  static const NpFsOps& table() {
    static const NpFsOps faulty = [] {
      NpFsOps ops = *np_fs_posix();
      ops.open = [](const char* path, int flags, mode_t mode, int* fd) {
        return failNow() ? state().code : state().base->open(path, flags, mode, fd);
      };
      ops.read = [](int fd, void* buffer, size_t count, size_t* done) {
        *done = 0;
        return failNow() ? state().code : state().base->read(fd, buffer, count, done);
      };
      ops.write = [](int fd, const void* buffer, size_t count, size_t* done) {
        *done = 0;
        return failNow() ? state().code : state().base->write(fd, buffer, count, done);
      };
      ops.preadv = [](int fd, const struct iovec* pieces, int count, int64_t offset,
                      size_t* done) {
        *done = 0;
        return failNow() ? state().code : state().base->preadv(fd, pieces, count, offset, done);
      };
      ops.pwritev = [](int fd, const struct iovec* pieces, int count, int64_t offset,
                       size_t* done) {
        *done = 0;
        return failNow() ? state().code : state().base->pwritev(fd, pieces, count, offset, done);
      };
      ops.fsync = [](int fd) { return failNow() ? state().code : state().base->fsync(fd); };
      ops.rename = [](const char* from, const char* to) {
        return failNow() ? state().code : state().base->rename(from, to);
      };
      ops.unlink = [](const char* path) {
        return failNow() ? state().code : state().base->unlink(path);
      };
      return ops;
    }();
    return faulty;
  }

  const NpFsOps* previous_ = nullptr;
};

}  // namespace znb::testing
