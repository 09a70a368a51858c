// Runs a check as an ordinary user, also when the tests run as root.
//
// Permission checks mean nothing to root, which reads and writes anything,
// and continuous integration runs as root; skipping them there would leave
// every permission-denied path untested. So, as root, the check runs in a
// forked child that has handed `ownedPaths` (recursively) to "nobody" and
// then become "nobody" itself, which is what an ordinary user owning those
// files sees. As any other user the check runs in place.
//
// The check reports through its return value: assertions made inside a
// child process would be lost, so write
//
//   EXPECT_TRUE(runUnprivileged({dir.path()}, [&]() -> ::testing::AssertionResult {
//     if (np_fio_open(...) != EACCES) return ::testing::AssertionFailure() << "...";
//     return ::testing::AssertionSuccess();
//   }));
//
// Afterwards the paths belong to root again, so the test's own clean-up
// works as before.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace znb::testing {

namespace internal {

// "nobody" and its group on Debian; the numbers need no name-service lookup
// in the child, which may not be safe after fork in a threaded process.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

inline void chownTree(const std::vector<std::string>& paths, uid_t uid, gid_t gid) {
  for (const std::string& path : paths) {
    std::error_code ignored;
    if (::lchown(path.c_str(), uid, gid) != 0) continue;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) continue;
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (ignored) break;
      [[maybe_unused]] const int rc = ::lchown(it->path().c_str(), uid, gid);
    }
  }
}

}  // namespace internal

inline ::testing::AssertionResult runUnprivileged(
    const std::vector<std::string>& ownedPaths,
    const std::function<::testing::AssertionResult()>& check) {
  if (::geteuid() != 0) return check();

  int channel[2];
  if (::pipe(channel) != 0) return ::testing::AssertionFailure() << "pipe failed";
  internal::chownTree(ownedPaths, internal::kNobodyUid, internal::kNobodyGid);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    int status = 3;
    std::string message = "cannot become nobody";
    if (::setgroups(0, nullptr) == 0 && ::setgid(internal::kNobodyGid) == 0 &&
        ::setuid(internal::kNobodyUid) == 0) {
      const ::testing::AssertionResult result = check();
      status = result ? 0 : 1;
      message = result.message();
    }
    for (size_t sent = 0; sent < message.size();) {
      const ssize_t n = ::write(channel[1], message.data() + sent, message.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::_exit(status);  // no atexit handlers or static destructors of the parent's state
  }
  ::close(channel[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<size_t>(n));
  ::close(channel[0]);
  int status = 0;
  const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
  internal::chownTree(ownedPaths, 0, 0);
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (!waited || !WIFEXITED(status)) return ::testing::AssertionFailure() << "the unprivileged check crashed";
  if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "as nobody: " << message;
  return ::testing::AssertionSuccess();
}

}  // namespace znb::testing
