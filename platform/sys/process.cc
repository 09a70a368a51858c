// Outside processes over posix_spawn.
//
// A handle owns its child until the child is reaped: only the handle ever
// waits for that process id, so the id cannot be reused under it, and
// signalling the group before the reap always reaches the right processes.
// The wait watches a pidfd (poll with a time-out) where the kernel offers
// one, else it polls waitid without reaping, backing off up to 10 ms.

#include "env_internal.h"
#include "znsys.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

extern char** environ;

struct NpProc {
  pid_t pid = -1;  // -1: the handle carries a start failure
  int pidfd = -1;
  int options = 0;
  bool reaped = false;
  int status = NP_PROC_ENDED;  // the outcome, once reaped
  int exitCode = 0;
  std::string error;
};

namespace {

using Clock = std::chrono::steady_clock;

std::string describe(int code) {
  const char* text = strerrordesc_np(code);
  return text != nullptr ? text : "error " + std::to_string(code);
}

// The posix_spawn attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attrOk_ = posix_spawnattr_init(&attr_) == 0;
    actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attrOk_) posix_spawnattr_destroy(&attr_);
    if (actionsOk_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Own process group, empty signal mask, every signal at its default; the
  // standard descriptors as the options and record say, nothing else open.
  int prepare(int options, const NpProcRedirect& record) {
    if (!attrOk_ || !actionsOk_) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int code = posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (code == 0) code = posix_spawnattr_setpgroup(&attr_, 0);
    if (code == 0) code = posix_spawnattr_setsigmask(&attr_, &none);
    if (code == 0) code = posix_spawnattr_setsigdefault(&attr_, &all);
    const bool redirect = (options & NP_PROC_REDIRECT) != 0;
    const char* input = redirect && record.input != nullptr ? record.input : "/dev/null";
    if (code == 0) code = open(STDIN_FILENO, input, O_RDONLY);
    if (code == 0 && redirect) {
      const char* output = record.output != nullptr ? record.output : "/dev/null";
      code = open(STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC);
      if (code == 0) {
        code = record.error != nullptr
                   ? open(STDERR_FILENO, record.error, O_WRONLY | O_CREAT | O_TRUNC)
                   : posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
      }
    }
    if (code == 0) code = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    return code;
  }

  int spawn(pid_t* pid, const char* const* argv, char* const* envp) {
    auto* args = const_cast<char* const*>(argv);
    return std::strchr(argv[0], '/') != nullptr
               ? posix_spawn(pid, argv[0], &actions_, &attr_, args, envp)
               : posix_spawnp(pid, argv[0], &actions_, &attr_, args, envp);
  }

 private:
  int open(int fd, const char* path, int flags) {
    return posix_spawn_file_actions_addopen(&actions_, fd, path, flags | O_NOCTTY, 0600);
  }

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attrOk_ = false;
  bool actionsOk_ = false;
};

// The child's environment: the caller's (when inherited), then the record's
// strings, a later string replacing an earlier one of the same name. The
// pointers refer to `environ` and the record, so the environment lock must
// be held until the spawn is done.
std::vector<char*> buildEnvironment(int options, const char* const* strings) {
  std::vector<char*> result;
  std::unordered_map<std::string_view, size_t> byName;
  auto add = [&](const char* entry) {
    const char* equals = std::strchr(entry, '=');
    if (equals == nullptr) return;
    const auto [at, fresh] =
        byName.emplace(std::string_view(entry, static_cast<size_t>(equals - entry)), result.size());
    if (fresh) {
      result.push_back(const_cast<char*>(entry));
    } else {
      result[at->second] = const_cast<char*>(entry);
    }
  };
  if ((options & NP_PROC_INHERIT_ENV) != 0) {
    for (char** entry = environ; *entry != nullptr; ++entry) add(*entry);
  }
  if ((options & NP_PROC_ENVIRONMENT) != 0 && strings != nullptr) {
    for (const char* const* entry = strings; *entry != nullptr; ++entry) add(*entry);
  }
  result.push_back(nullptr);
  return result;
}

int spawnChild(NpProc* proc, const char* const* argv, const NpProcRedirect& record) {
  SpawnSetup setup;
  int code = setup.prepare(proc->options, record);
  if (code != 0) return code;
  // Readers share the lock: PATH lookup and the inherited environment read
  // the environment block, which np_env_set may otherwise move meanwhile.
  std::shared_lock<std::shared_mutex> hold(np_env_lock());
  pid_t pid = -1;
  if ((proc->options & (NP_PROC_INHERIT_ENV | NP_PROC_ENVIRONMENT)) == NP_PROC_INHERIT_ENV) {
    code = setup.spawn(&pid, argv, environ);  // the common case needs no copy
  } else {
    std::vector<char*> envp = buildEnvironment(proc->options, record.environment);
    code = setup.spawn(&pid, argv, envp.data());
  }
  if (code != 0) return code;
  proc->pid = pid;
  proc->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return 0;
}

int start(const char* const* argv, int options, const NpProcRedirect* redirect, NpProc** handle) {
  if (handle == nullptr) return EINVAL;
  *handle = nullptr;
  if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return EINVAL;
  auto* proc = new (std::nothrow) NpProc;
  if (proc == nullptr) return ENOMEM;
  proc->options = options;
  *handle = proc;
  int code;
  try {
    code = spawnChild(proc, argv, redirect != nullptr ? *redirect : NpProcRedirect{});
    if (code != 0) proc->error = "cannot start '" + std::string(argv[0]) + "': " + describe(code);
  } catch (const std::bad_alloc&) {
    code = ENOMEM;
  }
  return code;
}

// True once the child has ended (it is not reaped here), false when
// `milliseconds` (negative: no limit) pass first; a failed system call sets
// `*code` and gives false.
bool endsWithin(NpProc* proc, int64_t milliseconds, int* code) {
  *code = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(milliseconds, 0));
  auto remaining = [&]() -> int64_t {
    if (milliseconds < 0) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return std::max<int64_t>(left, 0);
  };
  auto exited = [&](int flags) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(proc->pid), &info, WEXITED | WNOWAIT | flags) != 0) {
      if (errno != EINTR) {
        *code = errno;
        return false;
      }
    }
    return info.si_pid == proc->pid;
  };
  if (milliseconds < 0) return exited(0);
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    if (exited(WNOHANG)) return true;
    if (*code != 0) return false;
    const int64_t left = remaining();
    if (left == 0) return false;
    if (proc->pidfd >= 0) {
      pollfd watch{proc->pidfd, POLLIN, 0};
      const int ready = poll(&watch, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
      if (ready < 0 && errno != EINTR) {
        *code = errno;
        return false;
      }
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::microseconds>(pause, std::chrono::milliseconds(left)));
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
  }
}

// Collects the ended child's status; the process id is free afterwards.
int reap(NpProc* proc, int status) {
  int raw = 0;
  while (waitpid(proc->pid, &raw, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  proc->reaped = true;
  if (proc->pidfd >= 0) close(proc->pidfd);
  proc->pidfd = -1;
  if (WIFSIGNALED(raw)) {
    proc->exitCode = -WTERMSIG(raw);
    proc->status = status == NP_PROC_KILLED ? status : NP_PROC_ABNORMAL;
  } else {
    proc->exitCode = WEXITSTATUS(raw);
    proc->status = status == NP_PROC_KILLED ? status : proc->exitCode == 0 ? NP_PROC_ENDED : NP_PROC_ABNORMAL;
  }
  return 0;
}

// Ends the child's whole group: SIGTERM, a grace for the child to end, then
// SIGKILL to the group and to the child (which may have left the group), and
// the reap. Every signal is sent before the reap, while the ids are still
// the child's.
int endGroup(NpProc* proc) {
  kill(-proc->pid, SIGTERM);
  int code = 0;
  endsWithin(proc, NP_PROC_GRACE_MS, &code);
  kill(-proc->pid, SIGKILL);
  kill(proc->pid, SIGKILL);
  return reap(proc, NP_PROC_KILLED);
}

void fail(NpProc* proc, const char* what, int code) {
  proc->error = std::string(what) + ": " + describe(code);
}

}  // namespace

int np_proc_execute(const char* const* argv, int options, const NpProcRedirect* redirect,
                    NpProc** handle) {
  return start(argv, options, redirect, handle);
}

int np_proc_shellexec(const char* line, int options, const NpProcRedirect* redirect,
                      NpProc** handle) {
  if (line == nullptr) {
    if (handle != nullptr) *handle = nullptr;
    return EINVAL;
  }
  const char* const argv[] = {"/bin/sh", "-c", line, nullptr};
  return start(argv, options, redirect, handle);
}

int np_proc_wait(NpProc* handle, int timeout, int* status, int* exitCode) {
  if (handle == nullptr || handle->pid < 0) return EINVAL;
  if (!handle->reaped) {
    const int64_t milliseconds = timeout < 0 ? -1 : int64_t{timeout} * 1000;
    int code = 0;
    if (endsWithin(handle, milliseconds, &code)) {
      code = reap(handle, NP_PROC_ENDED);
      if (code != 0) {
        fail(handle, "cannot collect the program's end", code);
        return code;
      }
    } else if (code != 0) {
      fail(handle, "cannot wait for the program", code);
      return code;
    } else {
      handle->error = "the program did not end within " + std::to_string(timeout) + " seconds";
      if ((handle->options & NP_PROC_KILL_ON_TIMEOUT) == 0) {
        if (status != nullptr) *status = NP_PROC_RUNNING;
        if (exitCode != nullptr) *exitCode = 0;
        return 0;
      }
      handle->error += " and was stopped";
      code = endGroup(handle);
      if (code != 0) {
        fail(handle, "cannot collect the stopped program", code);
        return code;
      }
    }
  }
  if (status != nullptr) *status = handle->status;
  if (exitCode != nullptr) *exitCode = handle->exitCode;
  return 0;
}

int np_proc_destroy(NpProc* handle) {
  if (handle == nullptr) return EINVAL;
  if (handle->pid >= 0 && !handle->reaped) endGroup(handle);
  if (handle->pidfd >= 0) close(handle->pidfd);
  delete handle;
  return 0;
}

const char* np_proc_geterr(NpProc* handle) {
  return handle != nullptr ? handle->error.c_str() : "no process handle";
}

int np_proc_getpid(NpProc* handle) {
  return handle != nullptr ? static_cast<int>(handle->pid) : -1;
}
