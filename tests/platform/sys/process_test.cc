// Outside processes of the system layer: outcomes, redirection, environment,
// start failures, time-outs and process hygiene.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/process_hygiene.h"
#include "testing/temp_dir.h"
#include "znsys.h"

namespace {

using znb::testing::TempDir;

// What runShell saw. Every field starts at -1 and the error at empty, so a field the library never
// wrote shows as -1 in a failed expectation rather than as a plausible 0.
struct Outcome {
  int result = -1;
  int status = -1;
  int exitCode = -1;
  std::string error;
};

// Runs `line` through the shell with `options` and `record`, waits `timeout`
// seconds and destroys the handle.
Outcome runShell(const std::string& line, int timeout = 10, int options = NP_PROC_INHERIT_ENV,
                 const NpProcRedirect& record = {}) {
  NpProc* proc = nullptr;
  Outcome outcome;
  // If the start fails, proc may be null or a handle holding the failure text. np_proc_geterr
  // accepts both, as StartFailuresCarryTheirText checks, so the message still prints.
  EXPECT_EQ(np_proc_shellexec(line.c_str(), options, &record, &proc), 0) << np_proc_geterr(proc);
  // result is the wait's own return code, separate from the program's status and exit code. It is
  // 0 even when the wait ran out of time.
  outcome.result = np_proc_wait(proc, timeout, &outcome.status, &outcome.exitCode);
  outcome.error = np_proc_geterr(proc);
  EXPECT_EQ(np_proc_destroy(proc), 0);
  return outcome;
}

// Runs `argv` with its output (and standard error) sent to a file; returns
// what it printed.
std::string programOutput(const std::vector<const char*>& argv, int options = NP_PROC_INHERIT_ENV,
                          const char* const* environment = nullptr) {
  // The output file lives in a TempDir local to this call; the TempDir::read in the return
  // statement runs before that directory is destroyed.
  TempDir dir;
  const std::string out = dir.file("out");
  // The fields are input, error, output and environment, in that order. A null error file makes
  // standard error join the output, as StandardStreamsFollowTheRecord checks.
  NpProcRedirect record{nullptr, nullptr, out.c_str(), environment};
  // np_proc_execute takes a null-terminated argument vector, so a copy gets the terminator without
  // changing the caller's list.
  std::vector<const char*> vector = argv;
  vector.push_back(nullptr);
  NpProc* proc = nullptr;
  int status = -1;
  EXPECT_EQ(np_proc_execute(vector.data(), options | NP_PROC_REDIRECT, &record, &proc), 0);
  EXPECT_EQ(np_proc_wait(proc, 10, &status, nullptr), 0);
  // argv.back() is the last argument (for shellOutput, the shell line), which names the failing
  // run in the message.
  EXPECT_EQ(status, NP_PROC_ENDED) << argv.back();
  np_proc_destroy(proc);
  return TempDir::read(out);
}

std::string shellOutput(const std::string& line, int options = NP_PROC_INHERIT_ENV,
                        const char* const* environment = nullptr) {
  // The line goes to /bin/sh -c as a single argument of a vector rather than through
  // np_proc_shellexec. Output capture then works the same way for shell lines and programs.
  return programOutput({"/bin/sh", "-c", line.c_str()}, options, environment);
}

TEST(ProcessTest, OutcomesAreToldApart) {
  struct Case {
    const char* line;
    int status;
    int exitCode;
  };
  // $$ is the shell's own id, so these shells kill themselves. A normal exit reports its code,
  // while death by a signal reports the negated signal number (-9, -15). 127 is the code the shell
  // uses for a command it cannot find. Only exit 0 counts as NP_PROC_ENDED.
  const Case cases[] = {
      {"true", NP_PROC_ENDED, 0},
      {"exit 7", NP_PROC_ABNORMAL, 7},
      {"kill -9 $$", NP_PROC_ABNORMAL, -9},
      {"kill -TERM $$", NP_PROC_ABNORMAL, -15},
      {"no-such-command-here 2>/dev/null", NP_PROC_ABNORMAL, 127},
  };
  for (const Case& c : cases) {
    const Outcome outcome = runShell(c.line);
    EXPECT_EQ(outcome.result, 0) << c.line;
    EXPECT_EQ(outcome.status, c.status) << c.line;
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.line;
    // A program that ended, whatever its code or signal, leaves no error text.
    EXPECT_EQ(outcome.error, "") << c.line;
  }
}

TEST(ProcessTest, WaitingAgainRepeatsTheOutcome) {
  NpProc* proc = nullptr;
  ASSERT_EQ(np_proc_shellexec("exit 5", NP_PROC_INHERIT_ENV, nullptr, &proc), 0);
  EXPECT_GT(np_proc_getpid(proc), 0);
  // The second round shows that the status and exit code stay available after the first wait has
  // already collected the program.
  for (int round = 0; round < 2; ++round) {
    int status = -1;
    int exitCode = -1;
    ASSERT_EQ(np_proc_wait(proc, -1, &status, &exitCode), 0);
    EXPECT_EQ(status, NP_PROC_ABNORMAL);
    EXPECT_EQ(exitCode, 5);
  }
  EXPECT_EQ(np_proc_destroy(proc), 0);
}

// A time-out is never a normal end: without the kill option the program
// keeps running (and the handle's destruction ends it); with it the group
// is ended and reaped.
TEST(ProcessTest, TimeOutIsReportedAndOptionallyEndsTheProgram) {
  NpProc* proc = nullptr;
  // exec makes sleep replace the shell, so the id from np_proc_getpid is sleep's own, and
  // kill(pid, 0) below probes the program itself.
  ASSERT_EQ(np_proc_shellexec("exec sleep 30", NP_PROC_INHERIT_ENV, nullptr, &proc), 0);
  const pid_t pid = np_proc_getpid(proc);
  int status = -1;
  int exitCode = -1;
  // A zero-second wait acts as a poll. It returns 0 with status NP_PROC_RUNNING rather than an
  // error, and leaves the time-out text on the handle.
  ASSERT_EQ(np_proc_wait(proc, 0, &status, &exitCode), 0);
  EXPECT_EQ(status, NP_PROC_RUNNING);
  EXPECT_STREQ(np_proc_geterr(proc), "the program did not end within 0 seconds");
  // Signal 0 sends nothing; kill only reports whether the id still exists.
  EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_EQ(np_proc_destroy(proc), 0);
  EXPECT_EQ(kill(pid, 0), -1);  // reaped: the id no longer exists

  // With a 1-second time-out the whole call must finish far below sleep's 30 seconds, which shows
  // the kill really cut the wait short.
  const auto started = std::chrono::steady_clock::now();
  const Outcome killed = runShell("exec sleep 30", 1, NP_PROC_INHERIT_ENV | NP_PROC_KILL_ON_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(killed.result, 0);
  EXPECT_EQ(killed.status, NP_PROC_KILLED);
  // Plain sleep dies on SIGTERM, so the code is its negation, as for other signal deaths.
  EXPECT_EQ(killed.exitCode, -SIGTERM);
  EXPECT_EQ(killed.error, "the program did not end within 1 seconds and was stopped");
}

// Child and grandchild ignore SIGTERM; the group's SIGKILL after the grace
// still ends both.
TEST(ProcessTest, TimeOutEndsTheWholeGroup) {
  TempDir dir;
  const std::string out = dir.file("pid");
  NpProcRedirect record{nullptr, nullptr, out.c_str(), nullptr};
  // The shell prints the background sleep's id ($!) into the output file and then waits for it.
  // Because TERM is ignored, only the later SIGKILL ends the group, hence -SIGKILL below.
  const Outcome outcome =
      runShell("trap '' TERM; sleep 30 & echo $!; wait", 1,
               NP_PROC_INHERIT_ENV | NP_PROC_REDIRECT | NP_PROC_KILL_ON_TIMEOUT, record);
  EXPECT_EQ(outcome.status, NP_PROC_KILLED);
  EXPECT_EQ(outcome.exitCode, -SIGKILL);
  // The grandchild is not the handle's program, so no wait covers it. It is given up to 5 seconds
  // to disappear.
  const pid_t grandchild = std::stoi(TempDir::read(out));
  EXPECT_TRUE(znb::testing::processEnds(grandchild, std::chrono::seconds(5)));
}

TEST(ProcessTest, StandardStreamsFollowTheRecord) {
  TempDir dir;
  const std::string in = dir.write("in", "line from input\n");
  const std::string out = dir.file("out");
  const std::string err = dir.file("err");
  const int options = NP_PROC_INHERIT_ENV | NP_PROC_REDIRECT;

  // Standard error joins the output unless the record names its own file.
  EXPECT_EQ(shellOutput("echo one; echo two >&2; echo three"), "one\ntwo\nthree\n");
  // Every stream has its own file here. cat copies the input file to the output, and the error
  // line lands only in err.
  NpProcRedirect separate{in.c_str(), err.c_str(), out.c_str(), nullptr};
  EXPECT_EQ(runShell("cat; echo oops >&2", 10, options, separate).status, NP_PROC_ENDED);
  EXPECT_EQ(TempDir::read(out), "line from input\n");
  EXPECT_EQ(TempDir::read(err), "oops\n");
  struct stat info {};
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  // The output file is expected with mode 0600, so only its owner can read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // An existing output file is emptied first; standard input defaults to
  // /dev/null, so a reader ends at once instead of taking ours.
  dir.write("out", "old content that is longer than the new one\n");
  NpProcRedirect outputOnly{nullptr, nullptr, out.c_str(), nullptr};
  EXPECT_EQ(runShell("cat; echo new", 10, options, outputOnly).status, NP_PROC_ENDED);
  EXPECT_EQ(TempDir::read(out), "new\n");
}

TEST(ProcessTest, NoOtherDescriptorIsInherited) {
  const int leaky = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are the standard streams, so a fresh open yields 3 or more. The probe then
  // looks for that number in the child shell's /proc fd table.
  ASSERT_GE(leaky, 3);
  const std::string probe = "[ -e /proc/$$/fd/" + std::to_string(leaky) + " ] && echo open || echo closed";
  EXPECT_EQ(shellOutput(probe), "closed\n");
  close(leaky);
}

TEST(ProcessTest, EnvironmentIsReplacedOrExtended) {
  // The parent's variable is set through the library so that inheritance becomes visible. Passing
  // null at the end removes it again.
  ASSERT_EQ(np_env_set("ZNB_PROC_PARENT", "from parent"), 0);
  // The expected output shows that a string without '=' is skipped and that a repeated name keeps
  // its last value (second). A listed value also overrides the inherited one.
  const char* const strings[] = {"ZNB_PROC_A=first", "not a setting", "ZNB_PROC_A=second",
                                 "ZNB_PROC_PARENT=overridden", nullptr};
  const std::string show = "echo \"[$ZNB_PROC_A][$ZNB_PROC_PARENT]\"";
  // With no environment list, ZNB_PROC_A is unset and the parent's value passes through.
  EXPECT_EQ(shellOutput(show), "[][from parent]\n");
  EXPECT_EQ(shellOutput(show, NP_PROC_INHERIT_ENV | NP_PROC_ENVIRONMENT, strings),
            "[second][overridden]\n");
  const char* const only[] = {"ZNB_PROC_A=alone", nullptr};
  // Without NP_PROC_INHERIT_ENV the child's environment is exactly the list, so env prints a
  // single line.
  EXPECT_EQ(programOutput({"/usr/bin/env"}, NP_PROC_ENVIRONMENT, only), "ZNB_PROC_A=alone\n");
  ASSERT_EQ(np_env_set("ZNB_PROC_PARENT", nullptr), 0);
}

TEST(ProcessTest, ShellLineIsOneArgumentAndVectorsPassUnchanged) {
  // The shell applies its own quoting to the whole line. Single quotes keep $HOME literal, and ""
  // yields an empty argument that prints as ||.
  EXPECT_EQ(shellOutput("printf '%s|' \"a b\" c '$HOME' \"\""), "a b|c|$HOME||");
  // A vector reaches the program with no shell in between, so $(id) and a;b arrive as written. The
  // bare name printf is found through the search path.
  EXPECT_EQ(programOutput({"printf", "%s|", "two words", "$(id)", "a;b", ""}), "two words|$(id)|a;b||");
}

TEST(ProcessTest, StartFailuresCarryTheirText) {
  NpProc* proc = nullptr;
  const char* const missing[] = {"/no/such/program", nullptr};
  // A start failure returns the errno value directly, yet still yields a handle carrying the text
  // and a pid of -1. Waiting on that handle is refused with EINVAL.
  EXPECT_EQ(np_proc_execute(missing, NP_PROC_INHERIT_ENV, nullptr, &proc), ENOENT);
  ASSERT_NE(proc, nullptr);
  EXPECT_STREQ(np_proc_geterr(proc), "cannot start '/no/such/program': No such file or directory");
  EXPECT_EQ(np_proc_getpid(proc), -1);
  EXPECT_EQ(np_proc_wait(proc, 1, nullptr, nullptr), EINVAL);
  EXPECT_EQ(np_proc_destroy(proc), 0);

  const char* const unnamed[] = {"no-such-program-on-the-path", nullptr};
  // A bare name that the search path does not resolve fails the same way, with ENOENT.
  EXPECT_EQ(np_proc_execute(unnamed, NP_PROC_INHERIT_ENV, nullptr, &proc), ENOENT);
  np_proc_destroy(proc);

  NpProcRedirect badInput{"/no/such/input", nullptr, nullptr, nullptr};
  // An input file that cannot be opened fails the start with its own errno.
  EXPECT_EQ(np_proc_shellexec("true", NP_PROC_REDIRECT, &badInput, &proc), ENOENT);
  np_proc_destroy(proc);

  const char* const empty[] = {nullptr};
  // proc still held the handle destroyed above. An argument error must reset it to null so that
  // nothing needs destroying.
  EXPECT_EQ(np_proc_execute(empty, 0, nullptr, &proc), EINVAL);
  EXPECT_EQ(proc, nullptr);
  EXPECT_EQ(np_proc_shellexec(nullptr, 0, nullptr, &proc), EINVAL);
  EXPECT_EQ(np_proc_execute(missing, 0, nullptr, nullptr), EINVAL);
  EXPECT_EQ(np_proc_wait(nullptr, 1, nullptr, nullptr), EINVAL);
  EXPECT_EQ(np_proc_destroy(nullptr), EINVAL);
  EXPECT_STREQ(np_proc_geterr(nullptr), "no process handle");
  EXPECT_EQ(np_proc_getpid(nullptr), -1);
}

// A thousand runs leave no zombie and no descriptor behind, whether the
// program was waited for or its handle destroyed while it ran.
TEST(ProcessTest, ManyRunsLeaveNothingBehind) {
  // The count is taken before the loop and must match afterwards, so no run may leave a descriptor
  // open.
  const int descriptors = znb::testing::openDescriptorCount();
  const char* const trueArgv[] = {"/bin/true", nullptr};
  const char* const sleepArgv[] = {"/bin/sleep", "30", nullptr};
  for (int run = 0; run < 1000; ++run) {
    NpProc* proc = nullptr;
    // Every hundredth run (99, 199, …, ten in all) starts a 30-second sleep and destroys the
    // handle without waiting, so destruction itself must end and collect the program.
    const bool abandon = run % 100 == 99;
    ASSERT_EQ(np_proc_execute(abandon ? sleepArgv : trueArgv, NP_PROC_INHERIT_ENV, nullptr, &proc), 0);
    int status = -1;
    if (!abandon) {
      ASSERT_EQ(np_proc_wait(proc, 10, &status, nullptr), 0);
      ASSERT_EQ(status, NP_PROC_ENDED);
    }
    ASSERT_EQ(np_proc_destroy(proc), 0);
  }
  // A count of 0 shows that no zombie or running child remains, including the ten abandoned
  // sleeps.
  EXPECT_EQ(znb::testing::childProcessCount(), 0);
  EXPECT_EQ(znb::testing::openDescriptorCount(), descriptors);
}

TEST(ProcessConcurrencyTest, FourThreadsRunProgramsAtOnce) {
  TempDir dir;
  std::vector<std::thread> threads;
  // Each thread counts failures in its own slot, so no locking is needed, and the final comparison
  // shows which thread failed.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string out = dir.file("out" + std::to_string(t));
      const std::string expected = "thread " + std::to_string(t) + "\n";
      // Each thread writes its own file. Since the output is emptied on every run, after each run
      // the file must hold exactly one line.
      NpProcRedirect record{nullptr, nullptr, out.c_str(), nullptr};
      for (int run = 0; run < 50; ++run) {
        NpProc* proc = nullptr;
        int status = -1;
        int exitCode = -1;
        // Exit codes cycle through 0, 1 and 2, so ENDED and ABNORMAL outcomes are collected
        // concurrently.
        const std::string line = "echo thread " + std::to_string(t) + "; exit " + std::to_string(run % 3);
        if (np_proc_shellexec(line.c_str(), NP_PROC_INHERIT_ENV | NP_PROC_REDIRECT, &record, &proc) != 0 ||
            np_proc_wait(proc, 10, &status, &exitCode) != 0 || exitCode != run % 3 ||
            status != (run % 3 == 0 ? NP_PROC_ENDED : NP_PROC_ABNORMAL) || TempDir::read(out) != expected) {
          ++failures[t];
        }
        // This also runs after a failed start. A null handle there only makes np_proc_destroy
        // return EINVAL.
        np_proc_destroy(proc);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  EXPECT_EQ(znb::testing::childProcessCount(), 0);
}

}  // namespace
