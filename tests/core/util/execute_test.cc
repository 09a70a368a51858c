/*
 * Tests ZnbExecute, which runs a command with its options either as one shell line (first run
 * argument true) or directly (false), with a time-out in seconds. The captured output log turns
 * white space into spaces, stops at a NUL and keeps at most 8191 bytes. Failures return false and
 * set an error text that starts with its catalog number. Program wraps setCommand, addOption and
 * run so that each case can build a fresh command. The later tests check that a time-out ends the
 * whole process group, that added environment strings extend the caller's environment, and that
 * repeated or concurrent runs leave no file, descriptor or child process behind.
 */
#include "znb/execute.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/textio/textio_support.h"
#include "testing/process_hygiene.h"
#include "testing/temp_dir.h"
#include "znsys.h"

namespace {

using znb::testing::TempDir;

// Maps a null ZnbString to "<null>", so a log that was never set can be told apart from an empty
// one.
std::string text(const ZnbString& s) { return s.isNull() ? "<null>" : s.asCstr(); }

// A ZnbExecute set up with a command and options.
struct Program {
  // The command and options are added in the order given; with no options the command runs alone,
  // as the start-failure cases need.
  explicit Program(const std::string& command, const std::vector<std::string>& options = {}) {
    execute.setCommand(ZnbString(command.c_str(), false));
    for (const std::string& option : options) execute.addOption(ZnbString(option.c_str(), false));
  }
  // The shell form joins command and options into one line and quotes them; the direct form hands
  // each option over as it is. Only the boolean and the time-out differ between the two.
  bool shell(int timeout = 10) { return execute.run(true, true, timeout); }
  bool direct(int timeout = 10) { return execute.run(false, true, timeout); }
  std::string log() { return text(execute.getOutputLog()); }
  std::string error() { return text(execute.getErrorMessage()); }
  ZnbExecute execute;
};

// Runs `script` through "/bin/sh -c" without the shell option.
Program shellScript(const std::string& script) { return Program("/bin/sh", {"-c", script}); }

// Failure texts carry their catalog number: "[Event Plugin 378] ...".
class ExecuteTest : public ::testing::Test {
 protected:
  // Only fixtures derived from ExecuteTest hold this scope, and every check of an error text
  // through tag() is in one of them.
  textio_test::CatalogScope catalog_;
};

// tag(378) gives "[Event Plugin 378]", the prefix that the error texts are searched for.
std::string tag(int number) { return "[Event Plugin " + std::to_string(number) + "]"; }

// A script in a folder whose name holds a space that prints each argument
// in brackets.
class ExecuteQuoting : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.file("my tools"));
    // Brackets make each argument's edges visible: an empty argument prints "[]", a missing one
    // prints nothing, and a split one prints two pairs.
    script_ = dir_.write("my tools/show args", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    // Owner-only execute permission lets both the shell line and the direct run start the script;
    // without it, starting would fail.
    chmod(script_.c_str(), 0700);
  }
  TempDir dir_;
  std::string script_;
};

TEST_F(ExecuteQuoting, ShellLineQuotesWordsWithSpaces) {
  struct Case {
    std::vector<std::string> options;
    const char* shellSees;
  };
  const Case cases[] = {
      {{"one"}, "[one]"},
      {{"two words"}, "[two words]"},                       // wrapped
      {{"\"pre quoted\""}, "[pre quoted]"},                 // already quoted: left as is
      {{"\"pre quoted\" extra"}, "[pre quoted][extra]"},    // begins with a quote: not wrapped
      {{"tab\tseparated"}, "[tab][separated]"},             // only a space asks for quotes
      {{"a", "", "b"}, "[a][b]"},                           // an empty option vanishes in the line
      {{"'$HOME'", "x y"}, "[$HOME][x y]"},
  };
  // A fresh Program for each case keeps the options of one case from piling onto the next.
  for (const Case& c : cases) {
    Program run(script_, c.options);  // the command path holds a space too
    EXPECT_TRUE(run.shell()) << run.error();
    // The first option labels a failing case; every case has at least one option, so the index is
    // in range.
    EXPECT_EQ(run.log(), c.shellSees) << c.options[0];
  }
}

TEST_F(ExecuteQuoting, DirectRunPassesOptionsUnchanged) {
  // Without a shell, nothing is split, unquoted or expanded: the empty option still arrives, shown
  // as "[]", and "$HOME" and ";" stay literal.
  Program run(script_, {"two words", "\"q\"", "", "$HOME", "a;b"});
  EXPECT_TRUE(run.direct()) << run.error();
  EXPECT_EQ(run.log(), "[two words][\"q\"][][$HOME][a;b]");
}

TEST_F(ExecuteTest, OutputLogTurnsWhiteSpaceIntoSpaces) {
  struct Case {
    const char* script;
    const char* log;
  };
  const Case cases[] = {
      {"printf 'a\\nb\\n'", "a b "},
      {"printf 'tab\\there\\r\\n'", "tab here  "},
      {"printf 'no\\302\\240break'", "no  break"},          // U+00A0: two bytes, two spaces
      {"printf 'wide\\343\\200\\200space'", "wide   space"},  // U+3000: three bytes
      {"printf 'cut\\000after'", "cut"},
      {"echo out; printf err >&2", "out err"},              // standard error joins the log
  };
  for (const Case& c : cases) {
    // The script's printf escapes are interpreted by /bin/sh itself, so the log checks
    // ZnbExecute's handling of bytes, not shell quoting.
    Program run = shellScript(c.script);
    EXPECT_TRUE(run.direct()) << run.error();
    EXPECT_EQ(run.log(), c.log) << c.script;
  }
}

TEST_F(ExecuteTest, OutputLogKeepsTheFirst8191Bytes) {
  // The script prints 10000 'x' bytes, and the log keeps the first 8191; the extra output does not
  // make the run fail.
  Program run = shellScript("head -c 10000 /dev/zero | tr '\\0' x");
  EXPECT_TRUE(run.direct()) << run.error();
  EXPECT_EQ(run.log(), std::string(8191, 'x'));
}

// Nothing usable printed leaves the log (and the error text) as they were.
TEST_F(ExecuteTest, RunReplacesOnlyWhatItSets) {
  ZnbExecute execute;
  execute.setCommand(ZnbString("/bin/sh", true));
  execute.addOption(ZnbString("-c", true));
  execute.addOption(ZnbString("echo first; exit 3", true));
  EXPECT_FALSE(execute.run(false, true, 10));
  // A nonzero exit makes run return false with catalog number 378 and the exit code in the text.
  EXPECT_NE(text(execute.getErrorMessage()).find(tag(378) + " The program ended abnormally with exit code 3."),
            std::string::npos)
      << text(execute.getErrorMessage());
  EXPECT_EQ(text(execute.getOutputLog()), "first ");  // filled although the run failed

  ZnbExecute quiet;
  quiet.setCommand(ZnbString("/bin/true", true));
  EXPECT_TRUE(quiet.run(false, true, 10));
  // /bin/true prints nothing and succeeds, so neither the error text nor the log is set.
  EXPECT_TRUE(quiet.getErrorMessage().isNull());
  EXPECT_TRUE(quiet.getOutputLog().isNull());

  Program nul = shellScript("printf '\\000late'");
  // The first byte is a NUL, so the log would be empty; it counts as nothing usable and stays
  // null. The return value is not what this case checks.
  nul.execute.run(false, true, 10);
  EXPECT_EQ(nul.log(), "<null>");
}

TEST_F(ExecuteTest, FailuresGiveFalseAndTheirMessage) {
  struct Case {
    const char* command;
    const char* script;  // run through the shell with -c when set
    int number;
    const char* inError;
  };
  // The shell kills itself with signal 9, which is reported as exit code -9. A missing program or
  // an empty command gives 380 with the reason.
  const Case cases[] = {
      {"/bin/sh", "exit 3", 378, "exit code 3."},
      {"/bin/sh", "kill -9 $$", 378, "exit code -9."},
      {"/no/such/program", nullptr, 380, "cannot start '/no/such/program': No such file or directory"},
      {"", nullptr, 380, "no program was named"},
  };
  for (const Case& c : cases) {
    Program run = c.script != nullptr ? shellScript(c.script) : Program(c.command);
    EXPECT_FALSE(run.direct()) << c.command;
    EXPECT_NE(run.error().find(tag(c.number)), std::string::npos) << run.error();
    EXPECT_NE(run.error().find(c.inError), std::string::npos) << run.error();
  }
}

// A time-out is a failure, not a normal end, and it ends the program and
// what the program started.
TEST_F(ExecuteTest, TimeOutFailsAndEndsTheProgramGroup) {
  // The shell prints the background sleep's process id into the log and then waits for it, so only
  // the time-out can end the run.
  Program run = shellScript("sleep 30 & echo $!; wait");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run.direct(1));
  // Returning well under 5 seconds shows the one-second time-out cut the 30-second sleep short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(run.error().find(tag(377)), std::string::npos) << run.error();
  EXPECT_NE(run.error().find("did not end within 1 seconds and was stopped"), std::string::npos) << run.error();
  // The log holds the pid followed by a space for the newline; stoi stops at that space.
  const pid_t grandchild = std::stoi(run.log());
  // The sleep is a grandchild, so it ends only if the whole group is stopped, not just the shell.
  EXPECT_TRUE(znb::testing::processEnds(grandchild, std::chrono::seconds(5)));
  EXPECT_EQ(znb::testing::childProcessCount(), 0);
}

TEST_F(ExecuteTest, EnvironmentStringsExtendTheCallersEnvironment) {
  ASSERT_EQ(np_env_set("ZNB_EXECUTE_PARENT", "parent"), 0);
  Program run = shellScript("echo \"$ZNB_EXECUTE_A,$ZNB_EXECUTE_PARENT\"");
  run.execute.addEnvironment(ZnbString("ZNB_EXECUTE_A=one", true));
  // Both strings name the same variable; the later one wins, and its value is passed whole even
  // though it holds a space.
  run.execute.addEnvironment(ZnbString("ZNB_EXECUTE_A=two words", true));
  EXPECT_TRUE(run.direct()) << run.error();
  EXPECT_EQ(run.log(), "two words,parent ");
  np_env_set("ZNB_EXECUTE_PARENT", nullptr);
}

// Captured runs leave no temporary file, descriptor or process behind.
TEST_F(ExecuteTest, RunsLeaveNothingBehind) {
  TempDir tmp;
  char saved[1024] = "";
  // Keeps any existing TMPDIR in a 1024-byte buffer so that it can be put back at the end.
  const bool hadTmpdir = np_env_get("TMPDIR", saved, sizeof saved) == 0;
  // An empty temporary folder makes any file left by a run visible to the is_empty check.
  ASSERT_EQ(np_env_set("TMPDIR", tmp.path().c_str()), 0);
  const int descriptors = znb::testing::openDescriptorCount();
  // 200 runs alternate between success and exit 1, so both outcomes are checked for leaks 100
  // times each.
  for (int i = 0; i < 200; ++i) {
    Program run = shellScript(i % 2 == 0 ? "echo out" : "exit 1");
    EXPECT_EQ(run.direct(), i % 2 == 0);
  }
  EXPECT_EQ(znb::testing::openDescriptorCount(), descriptors);
  EXPECT_EQ(znb::testing::childProcessCount(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  np_env_set("TMPDIR", hadTmpdir ? saved : nullptr);
}

TEST(ExecuteConcurrencyTest, FourThreadsRunAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread counts only into its own slot, failures[t], and captures t by value.
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 25; ++i) {
        Program run = shellScript("echo thread " + std::to_string(t));
        // The log must hold exactly this thread's text; output mixed in from another thread's run
        // would fail the comparison.
        if (!run.direct() || run.log() != "thread " + std::to_string(t) + " ") ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  EXPECT_EQ(znb::testing::childProcessCount(), 0);
}

}  // namespace
