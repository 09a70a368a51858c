// Reading passwords without echo. The terminal part follows the usual
// careful pattern: while echo is off the signals that end or stop a program
// are blocked, and are let in only while waiting for input (pselect with the
// old mask, so one arriving between two reads cannot be missed). Their
// handlers only note them; the wait is interrupted, the terminal restored
// outside the handler, and the signal raised again with its old disposition
// in place.

#include "tools/znb/secret_input.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "tools/znb/command_args.h"

namespace znb::tool {
namespace {

// Room for the longest line any caller accepts.
constexpr size_t kMaxLine = 8192;

// The signals that may arrive while echo is off. Each one is noted and
// re-raised once the terminal is back as it was.
constexpr int kSignals[] = {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
volatile sig_atomic_t caught[NSIG];

void note(int signal) { caught[signal] = 1; }

// A fixed buffer wiped when it goes: the bytes typed never reach a
// std::string that could leave copies behind when it grows.
struct SecretBuffer {
  char bytes[kMaxLine + 2];
  size_t size = 0;
  ~SecretBuffer() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

enum class LineResult { kLine, kEnd, kTooLong, kNul, kError, kInterrupted, kEchoOn };

// One byte from `fd`. With `waitMask`, waits for input first with that
// signal mask in place (the only moment the caller's blocked signals get
// in): 0 on end of input, 1 for a byte, -1 with errno set (EINTR: a signal).
ssize_t readByte(int fd, char* c, const sigset_t* waitMask) {
  if (waitMask != nullptr) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    if (pselect(fd + 1, &readable, nullptr, nullptr, nullptr, waitMask) < 0) return -1;
  }
  return read(fd, c, 1);
}

// Reads one line from `fd` a byte at a time, so nothing after the line is
// consumed. kEnd: end of input before any byte.
LineResult readLine(int fd, size_t maxBytes, SecretBuffer* buffer, const sigset_t* waitMask = nullptr) {
  buffer->size = 0;
  bool any = false;
  for (;;) {
    char c;
    const ssize_t n = readByte(fd, &c, waitMask);
    if (n < 0) {
      if (errno == EINTR) return LineResult::kInterrupted;
      return LineResult::kError;
    }
    if (n == 0) {
      if (!any) return LineResult::kEnd;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (c == '\0') {
      // Drain the rest of the line, so a following read starts after it.
      while (readByte(fd, &c, waitMask) == 1 && c != '\n') {
      }
      return LineResult::kNul;
    }
    if (buffer->size > maxBytes) continue;  // keep reading to the line end, then refuse
    buffer->bytes[buffer->size++] = c;
  }
  if (buffer->size > 0 && buffer->bytes[buffer->size - 1] == '\r') --buffer->size;
  return buffer->size > maxBytes ? LineResult::kTooLong : LineResult::kLine;
}

bool lineError(LineResult result, size_t maxBytes, std::string* error) {
  switch (result) {
    case LineResult::kLine:
      return true;
    case LineResult::kEnd:
      *error = "no password given: standard input ended";
      break;
    case LineResult::kTooLong:
      *error = joined({"the password is longer than ", std::to_string(maxBytes), " bytes"});
      break;
    case LineResult::kNul:
      *error = "the password holds a NUL byte";
      break;
    case LineResult::kEchoOn:
      *error = joined({"cannot turn echo off on the terminal: ", std::strerror(errno)});
      break;
    case LineResult::kError:
    case LineResult::kInterrupted:
      *error = joined({"cannot read the password: ", std::strerror(errno)});
      break;
  }
  return false;
}

// Echo off on the terminal for the life of the object, the signals blocked
// and their handlers in place. restore() puts everything back (idempotent).
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) : fd_(fd) {
    for (int s : kSignals) caught[s] = 0;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : kSignals) sigaddset(&blocked, s);
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask_);
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a signal must interrupt the wait
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &old_[i]);
    if (tcgetattr(fd_, &saved_) == 0) {
      struct termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
      quiet.c_lflag |= ICANON;
      ok_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    if (!ok_) failure_ = errno;
  }
  ~QuietTerminal() { restore(); }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

  bool ok() const { return ok_; }
  // Why echo could not be turned off (an errno value).
  int failure() const { return failure_; }
  // The signal mask to wait for input under: the one from before.
  const sigset_t* waitMask() const { return &oldMask_; }

  void restore() {
    if (restored_) return;
    restored_ = true;
    if (ok_) {
      // A background job may not change the terminal: ignore SIGTTOU for
      // the call, or it would stop us with echo still off.
      struct sigaction ignore {};
      struct sigaction previous {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGTTOU, &ignore, &previous);
      while (tcsetattr(fd_, TCSAFLUSH, &saved_) != 0 && errno == EINTR) {
      }
      sigaction(SIGTTOU, &previous, nullptr);
    }
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &old_[i], nullptr);
    // A signal that came while blocked is delivered now, as it would have
    // been without us: the terminal is already back.
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }

  // Raises again every signal noted while the terminal was quiet, with the
  // old dispositions back in place. True when there was one: the process
  // survived it (a stop signal and a continue, or a signal it ignores or
  // handles), so an interrupted read is started again.
  static bool redeliver() {
    bool any = false;
    for (int s : kSignals) {
      if (caught[s] == 0) continue;
      caught[s] = 0;
      kill(getpid(), s);
      any = true;
    }
    return any;
  }

 private:
  int fd_;
  bool ok_ = false;
  bool restored_ = false;
  int failure_ = 0;
  struct termios saved_ {};
  struct sigaction old_[kSignalCount] {};
  sigset_t oldMask_ {};
};

// One line from the terminal with echo off, after `prompt` on stderr.
LineResult readQuietLine(const char* prompt, size_t maxBytes, SecretBuffer* buffer) {
  for (;;) {
    LineResult result;
    {
      QuietTerminal terminal(STDIN_FILENO);
      // Never read a password that would show on the screen.
      if (!terminal.ok()) {
        terminal.restore();
        errno = terminal.failure();
        return LineResult::kEchoOn;
      }
      std::fputs(prompt, stderr);
      std::fflush(stderr);
      result = readLine(STDIN_FILENO, maxBytes, buffer, terminal.waitMask());
      terminal.restore();
      // The user's Enter was not echoed: end the prompt's line ourselves.
      std::fputc('\n', stderr);
    }
    const bool signalled = QuietTerminal::redeliver();
    if (result != LineResult::kInterrupted || !signalled) return result;
    OPENSSL_cleanse(buffer->bytes, sizeof buffer->bytes);
  }
}

}  // namespace

bool readSecret(const char* prompt, bool confirm, size_t maxBytes, hvtk::Secret* secret, std::string* error) {
  secret->wipe();
  maxBytes = std::min(maxBytes, kMaxLine);
  SecretBuffer first;
  if (isatty(STDIN_FILENO) == 0) {
    if (!lineError(readLine(STDIN_FILENO, maxBytes, &first), maxBytes, error)) return false;
    *secret = hvtk::Secret(first.bytes, first.size);
    return true;
  }
  if (!lineError(readQuietLine(prompt, maxBytes, &first), maxBytes, error)) return false;
  if (confirm) {
    SecretBuffer second;
    if (!lineError(readQuietLine("Type it again: ", maxBytes, &second), maxBytes, error)) return false;
    if (first.size != second.size || CRYPTO_memcmp(first.bytes, second.bytes, first.size) != 0) {
      *error = "the two passwords differ";
      return false;
    }
  }
  *secret = hvtk::Secret(first.bytes, first.size);
  return true;
}

std::string passwordArgumentRefusal(const std::string& arg) {
  const std::string name = arg.substr(0, arg.find('='));
  if (name.rfind("--pass", 0) != 0 && name != "--pw" && name != "-p") return std::string();
  return joined({"'", name,
                 "' is refused: passwords are never taken from the command line (other users can read it); "
                 "type it when asked, or give it as one line on standard input"});
}

}  // namespace znb::tool
