// Library start-up (initialisation and znbStartup) against a fixture home,
// with each allocation failing in turn. Every attempt runs in a fresh copy of
// this binary (see startup_child.h), waited for with a time limit; under
// AddressSanitizer a leak makes the copy fail.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "alloc/heap_faults.h"
#include "alloc/startup_child.h"
#include "core/runtime/mempool_faults.h"
#include "platform/msg/test_support.h"
#include "znb/options.h"
#include "znb/runtime.h"
#include "znb/startup.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kChildTimeLimit = std::chrono::seconds(60);

// What a child reports: whether an injected failure was met, whether
// start-up succeeded, the error text, and the effective options.
struct ChildReport {
  bool hit = false;
  bool started = false;
  std::string error;
  std::string options;
};

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// The options a successful start-up leaves, one "key=value" a line.
std::string effectiveOptions() {
  ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true));
  if (store == nullptr) return "(no store)";
  std::string out;
  ZnbString key, value;
  for (int i = 0; store->getEntry(i, &key, &value, false); ++i) {
    // The setting that makes this process a child differs between runs.
    if (key.compare(znb_test::kStartupChildVariable, true) == 0) continue;
    out += std::string(key.asCstr()) + "=" + value.asCstr() + "\n";
  }
  return out;
}

// Runs one copy of this binary as start-up child for `source` ("pool" or
// "new", or "none") and `n`; fails the test when it does not end cleanly.
ChildReport runChild(const std::string& source, int n, const fs::path& home, const fs::path& reportFile) {
  fs::remove(reportFile);
  const std::string self = selfPath();
  const std::string setting = source + " " + std::to_string(n) + " " + reportFile.string();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv(znb_test::kStartupChildVariable, setting.c_str(), 1);
    setenv("ZNEXEC_HOME", home.c_str(), 1);
    for (const char* name : {"ZENARO_ERROR_LOCATION", "ZENARO_ERROR_LOCALE", "ZENARO_ERROR_LEVEL", "TEMP"}) {
      unsetenv(name);
    }
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execl(self.c_str(), self.c_str(), "--gtest_filter=AllocStartupChild.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  ChildReport report;
  EXPECT_GT(pid, 0);
  if (pid <= 0) return report;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeLimit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "start-up child did not end in time";
      return report;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "start-up child ended with status " << status << (WIFSIGNALED(status) ? " (signal)" : "");
  std::ifstream in(reportFile);
  std::string line;
  if (!std::getline(in, line)) {
    ADD_FAILURE() << "start-up child wrote no report";
    return report;
  }
  report.hit = line == "hit";
  std::getline(in, line);
  report.started = line == "started";
  std::getline(in, report.error);
  std::stringstream rest;
  rest << in.rdbuf();
  report.options = rest.str();
  return report;
}

// A home with the catalog, a configuration file with a few options, one
// added file, and macros.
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
  const fs::path reportFile = dir.path() / "report";
  const ChildReport reference = runChild("none", 0, home, reportFile);
  ASSERT_TRUE(reference.started) << reference.error;
  std::set<std::string> errors;
  for (const char* source : {"pool", "new"}) {
    int runs = 0;
    for (int n = 0;; ++n) {
      runs = n + 1;
      SCOPED_TRACE(std::string(source) + " allocation " + std::to_string(n) + " fails");
      const ChildReport run = runChild(source, n, home, reportFile);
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

// The child's side: starts the library with the requested injection and
// writes the report. Skipped in a normal run.
TEST(AllocStartupChild, Run) {
  const char* setting = std::getenv(znb_test::kStartupChildVariable);
  if (setting == nullptr) GTEST_SKIP() << "runs only as a start-up child";
  char source[16] = "";
  int n = 0;
  char reportPath[4096] = "";
  ASSERT_EQ(std::sscanf(setting, "%15s %d %4095s", source, &n, reportPath), 3);
  const std::string kind = source;
  const std::string self = selfPath();
  // Nothing below uses the heap on the test's side until the injection ends.
  if (kind == "pool") znb::testing::setMemPoolFailAfter(n);
  if (kind == "new") znb_test::setNewFailAfter(n);

  char* error = nullptr;
  bool started = znbInitialize(self.c_str(), &error) == 0;
  const bool initialised = started;
  if (started) started = znbStartup(&error, 0) == 0;

  const znb::testing::MemPoolRefusals refused = znb::testing::memPoolRefusals();
  const bool hit = kind == "pool" ? refused.pooled + refused.unmanaged > 0 : kind == "new" && znb_test::newRefusals() > 0;
  znb::testing::setMemPoolFailAfter(-1);
  znb_test::setNewFailAfter(-1);
  const std::string errorText = started || error == nullptr ? "" : error;

  std::ofstream out(reportPath);
  out << (hit ? "hit" : "clean") << "\n" << (started ? "started" : "failed") << "\n" << errorText << "\n";
  if (started) out << effectiveOptions();
  out.close();
  if (initialised) znbShutdown();
}

}  // namespace
