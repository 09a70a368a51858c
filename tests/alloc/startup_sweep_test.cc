// Library start-up (initialisation and znbStartup) against a fixture home,
// with each allocation failing in turn. The sweep runs in a fresh copy of
// this binary and each attempt in a process forked from it (see
// startup_child.h), each waited for with a time limit. An attempt ends with
// the library shut down and the process exiting normally, so under
// AddressSanitizer a leak makes it fail.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "alloc/heap_faults.h"
#include "alloc/startup_child.h"
#include "core/runtime/mempool_faults.h"
#include "platform/msg/test_support.h"
#include "znb/options.h"
#include "znb/runtime.h"
#include "znb/startup.h"
#include "testing/concat.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kAttemptTimeLimit = 30s;
constexpr auto kSweepTimeLimit = 15min;

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// The exit status of `pid`, waited for at most `limit`; past that the
// process is killed and the result is empty.
std::optional<int> waitBounded(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // Polled, first briefly: most attempts end within a few milliseconds.
  auto pause = 50us;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    if (pause < 2ms) pause *= 2;
  }
  return status;
}

bool exitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

void redirect(int fd, const std::string& path) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, fd);
  close(file);
}

// ---- The copy's side ---------------------------------------------------------

// What one attempt did: whether an injected failure was met, whether
// start-up succeeded, the error text, and the effective options.
struct Attempt {
  bool hit = false;
  bool started = false;
  std::string error;
  std::string options;
};

// The options a successful start-up leaves, one "key=value" a line.
std::string effectiveOptions() {
  ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true));
  if (store == nullptr) return "(no store)";
  std::string out;
  ZnbString key, value;
  for (int i = 0; store->getEntry(i, &key, &value, false); ++i) {
    out += znb::testing::concat(key.asCstr(), '=', value.asCstr(), '\n');
  }
  return out;
}

// The forked process of one attempt: initialises and starts the library
// with the injection armed, writes the report, shuts down and exits.
[[noreturn]] void attempt(const std::string& source, int n, const std::string& self, const std::string& report) {
  if (source == "pool") znb::testing::setMemPoolFailAfter(n);
  if (source == "new") znb_test::setNewFailAfter(n);
  // Nothing on the test's side uses the heap until the injection ends.
  char* error = nullptr;
  const bool initialised = znbInitialize(self.c_str(), &error) == 0;
  const bool started = initialised && znbStartup(&error, 0) == 0;
  const znb::testing::MemPoolRefusals refused = znb::testing::memPoolRefusals();
  const bool hit =
      source == "pool" ? refused.pooled + refused.unmanaged > 0 : source == "new" && znb_test::newRefusals() > 0;
  znb::testing::setMemPoolFailAfter(-1);
  znb_test::setNewFailAfter(-1);

  {
    std::ofstream out(report);
    out << (hit ? "hit" : "clean") << "\n"
        << (started ? "started" : "failed") << "\n"
        << (started || error == nullptr ? "" : error) << "\n";
    if (started) out << effectiveOptions();
  }
  if (initialised) znbShutdown();
  std::exit(0);
}

// Forks one attempt and reads its report; fails the test when the attempt
// does not end cleanly.
Attempt runAttempt(const std::string& source, int n, const std::string& self, const fs::path& work) {
  const std::string report = (work / "report").string();
  const std::string output = (work / "output").string();
  fs::remove(report);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    redirect(1, output);
    redirect(2, output);
    attempt(source, n, self, report);
  }
  Attempt result;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  const std::optional<int> status = waitBounded(pid, kAttemptTimeLimit);
  if (!status) {
    ADD_FAILURE() << "the attempt did not end in time";
    return result;
  }
  if (!exitedCleanly(*status)) {
    // The end of the output: a sanitizer's report comes last.
    const std::string text = znb_test::readFile(output);
    ADD_FAILURE() << "the attempt ended with status " << *status << ":\n"
                  << text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
  }
  std::ifstream in(report);
  std::string line;
  if (!std::getline(in, line)) {
    ADD_FAILURE() << "the attempt wrote no report";
    return result;
  }
  result.hit = line == "hit";
  std::getline(in, line);
  result.started = line == "started";
  std::getline(in, result.error);
  std::stringstream rest;
  rest << in.rdbuf();
  result.options = rest.str();
  return result;
}

// The sweep itself, in the copy. Skipped in a normal run.
TEST(AllocStartupChild, Sweep) {
  const char* home = std::getenv(znb_test::kStartupChildVariable);
  if (home == nullptr) GTEST_SKIP() << "runs only in the start-up sweep's copy";
  // Not an option of the library's: the copy's own setting is left out of
  // what the attempts read from the environment.
  unsetenv(znb_test::kStartupChildVariable);
  const std::string self = selfPath();
  const znb_test::TempDir work;

  const Attempt reference = runAttempt("none", -1, self, work.path());
  ASSERT_TRUE(reference.started) << reference.error;
  std::set<std::string> errors;
  for (const char* source : {"pool", "new"}) {
    int runs = 0;
    for (int n = 0;; ++n) {
      SCOPED_TRACE(znb::testing::concat(source, " allocation ", n, " fails"));
      runs = n + 1;
      const Attempt run = runAttempt(source, n, self, work.path());
      if (::testing::Test::HasFailure()) return;
      if (run.started) {
        EXPECT_EQ(run.options, reference.options) << "start-up succeeded with different options";
      } else {
        EXPECT_NE(run.error, "") << "start-up failed without a reason";
        errors.insert(run.error);
      }
      if (!run.hit) {
        EXPECT_TRUE(run.started) << run.error;
        break;
      }
    }
    std::printf("  %s: %d runs\n", source, runs);
  }
  for (const std::string& error : errors) std::printf("  reported: %s\n", error.c_str());
}

// ---- The test binary's side ------------------------------------------------------

// A home with the catalog, a configuration file with a few options, logging
// to a file, and macros.
void makeHome(const fs::path& home) {
  fs::create_directories(home / "etc/macros");
  fs::create_directories(home / "share");
  fs::create_directory_symlink(ZNB_SOURCE_DIR "/share/msg", home / "share/msg");
  znb_test::writeFile(home / "etc/app.cfg",
                      "# the fixture's options\n"
                      "APP/NAME = sweep\n"
                      "APP/LONG = a value long enough to need more than the smallest pool block, "
                      "and then some more\n"
                      "BASE/LOGCONFIG_PATH=" + (home / "log.properties").string() + "\n");
  znb_test::writeFile(home / "log.properties", "log4j.rootLogger=WARN, F\n"
                                                "log4j.appender.F=org.apache.log4j.FileAppender\n"
                                                "log4j.appender.F.File=" + (home / "records.log").string() + "\n"
                                                "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n");
  znb_test::writeFile(home / "etc/macros/a.cfg", "MACRO/A = from a macro file\n");
  znb_test::writeFile(home / "etc/macros.cfg", "MACRO/B = ${APP/NAME} macro\n");
}

TEST(AllocStartupSweep, StartupWithFixtureHome) {
  znb_test::TempDir dir;
  const fs::path home = dir.path() / "home";
  makeHome(home);
  const std::string output = dir / "sweep-output";
  const std::string self = selfPath();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv(znb_test::kStartupChildVariable, home.c_str(), 1);
    setenv("ZNEXEC_HOME", home.c_str(), 1);
    for (const char* name : {"ZENARO_ERROR_LOCATION", "ZENARO_ERROR_LOCALE", "ZENARO_ERROR_LEVEL", "TEMP"}) {
      unsetenv(name);
    }
    redirect(1, output);
    redirect(2, output);
    execl(self.c_str(), self.c_str(), "--gtest_filter=AllocStartupChild.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const std::optional<int> status = waitBounded(pid, kSweepTimeLimit);
  const std::string text = znb_test::readFile(output);
  ASSERT_TRUE(status.has_value()) << "the sweep did not end in time:\n" << text;
  EXPECT_TRUE(exitedCleanly(*status)) << text;
  // The run counts and the texts start-up reported.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) == 0) std::printf("%s\n", line.c_str());
  }
}

}  // namespace
