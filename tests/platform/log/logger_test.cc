/*
 * Tests the znlog logging layer end to end. Each test writes a properties or XML configuration
 * into a temporary folder, configures logging from it and reads back what the file appender wrote.
 * The LoggingTest fixture initialises logging before each test and terminates it after;
 * initialisation is counted, so the calls must pair, and a fresh start has the default
 * configuration. Levels 1 to 5 print as TRACE to ERROR, a logger without its own level takes its
 * parent's, and catalog messages are formatted through znmsg112. The last test checks that
 * parallel threads share loggers and write whole lines.
 */
#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/msg/test_support.h"
#include "testing/concat.h"
#include "testing/unprivileged.h"
#include "znlog.h"
#include "znmsg112.h"

namespace {

using znb::testing::concat;

using znb_test::readFile;
using znb_test::ScopedEnv;
using znb_test::TempDir;
using znb_test::writeFile;

// Prints the level name, logger name, source file:line and message, separated by single spaces, so
// a line can be matched exactly.
constexpr char kLayout[] = "%p %c %F:%L %m%n";

// Routes the root logger at rootLevel to one file appender. Append=false truncates the file each
// time it is configured, and extra can add per-logger levels.
std::string propertiesFor(const std::string& logFile, const std::string& rootLevel = "INFO",
                          const std::string& extra = "") {
  return "log4j.rootLogger=" + rootLevel +
         ", F\n"
         "log4j.appender.F=org.apache.log4j.FileAppender\n"
         "log4j.appender.F.File=" +
         logFile +
         "\n"
         "log4j.appender.F.Append=false\n"
         "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
         "log4j.appender.F.layout.ConversionPattern=" +
         kLayout + "\n" + extra;
}

// The same file appender in XML, with the root at debug. Callers also cut it short to make
// malformed XML.
std::string xmlFor(const std::string& logFile) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
         "  <appender name=\"X\" class=\"org.apache.log4j.FileAppender\">\n"
         "    <param name=\"File\" value=\"" +
         logFile +
         "\"/>\n"
         "    <param name=\"Append\" value=\"false\"/>\n"
         "    <layout class=\"org.apache.log4j.PatternLayout\">\n"
         "      <param name=\"ConversionPattern\" value=\"" +
         kLayout +
         "\"/>\n"
         "    </layout>\n"
         "  </appender>\n"
         "  <root><priority value=\"debug\"/><appender-ref ref=\"X\"/></root>\n"
         "</log4j:configuration>\n";
}

// A final newline adds no empty entry, so the count equals the records written.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Logging set up for one test and shut down after it, so that every test
// starts from the default configuration.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(znlogInitialize(), 0); }
  void TearDown() override { znlogTerminate(); }

  // Sends every record at `rootLevel` and above to the returned file.
  std::string configureToFile(const std::string& name = "test.log", const std::string& rootLevel = "INFO",
                              const std::string& extra = "") {
    const std::string logFile = dir_ / name;
    const std::string config = dir_ / (name + ".properties");
    writeFile(config, propertiesFor(logFile, rootLevel, extra));
    EXPECT_EQ(znlogConfigure(config.c_str()), 0);
    return logFile;
  }

  TempDir dir_;
};

TEST_F(LoggingTest, DisabledRecordsAreNeitherFormattedNorWritten) {
  const std::string logFile = configureToFile();
  ZnLogger* log = znlogGetLogger("ZN.Test");
  ASSERT_NE(log, nullptr);
  // Formatting this argument with %s would crash: the level test must come
  // first. The same for a catalog message.
  const char* poison = reinterpret_cast<const char*>(16);
  // kZnLogProgress is below INFO here and kZnLogTrace lower still, so neither call may format its
  // arguments. poison points at address 16, and reading it as a %s string would fault.
  ZN_LOG(log, kZnLogProgress, "never %s", poison);
  ZN_LOG(log, kZnLogTrace, "never %s", poison);
  ZN_LOG_MESSAGE(log, kZnLogProgress, 444, poison);
  // __LINE__ + 1 is the line of the next call, which the record must carry as its source line.
  const int line = __LINE__ + 1;
  ZN_LOG(log, kZnLogNotable, "kept %d", 3);
  const auto lines = linesOf(readFile(logFile));
  ASSERT_EQ(lines.size(), 1u) << readFile(logFile);
  EXPECT_EQ(lines[0].rfind("INFO ZN.Test ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("logger_test.cc:" + std::to_string(line) + " kept 3"), std::string::npos) << lines[0];
}

TEST_F(LoggingTest, LevelsMapToTheConfiguredLevelNames) {
  const std::string logFile = configureToFile("levels.log", "TRACE");
  ZnLogger* log = znlogGetLogger("ZN");
  struct Row {
    int level;
    const char* name;
  } rows[] = {{1, "TRACE"}, {2, "DEBUG"}, {3, "INFO"}, {4, "WARN"}, {5, "ERROR"},
              {0, "TRACE"}, {-7, "TRACE"}, {6, "ERROR"}, {42, "ERROR"}};
  for (const Row& row : rows) log->log(row.level, "src/a.cc", 10 + row.level, "level %d", row.level);
  const auto lines = linesOf(readFile(logFile));
  ASSERT_EQ(lines.size(), std::size(rows));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(rows[i].level);
    EXPECT_EQ(lines[i], std::string(rows[i].name) + " ZN src/a.cc:" + std::to_string(10 + rows[i].level) +
                            " level " + std::to_string(rows[i].level));
  }
}

TEST_F(LoggingTest, LongRecordsAreWrittenWhole) {
  const std::string logFile = configureToFile();
  ZnLogger* log = znlogGetLogger("ZN.Long");
  // Sizes fall on either side of 1024 plus one far past it, and each must appear whole between its
  // brackets on one line.
  for (size_t size : {1023u, 1024u, 1025u, 70000u}) {
    const std::string text(size, 'x');
    ZN_LOG(log, kZnLogError, "<%s>", text.c_str());
  }
  const auto lines = linesOf(readFile(logFile));
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t size = std::vector<size_t>{1023, 1024, 1025, 70000}[i];
    EXPECT_NE(lines[i].find(concat("<", std::string(size, 'x'), ">")), std::string::npos) << "record " << i;
  }
}

TEST_F(LoggingTest, SetLevelAndInheritedLevels) {
  ZnLogger* parent = znlogGetLogger("ZN");
  ZnLogger* child = znlogGetLogger("ZN.Base");
  ZnLogger* grandchild = znlogGetLogger("ZN.Base.Modules");
  EXPECT_EQ(child->getLevel(), kZnLogNotable) << "the default configuration writes level 3 and above";

  struct Row {
    int set;
    int expected;
  } rows[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {99, 6}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.set);
    child->setLevel(row.set);
    EXPECT_EQ(child->getLevel(), row.expected);
    EXPECT_EQ(grandchild->getLevel(), row.expected) << "a logger without a level takes its parent's";
    EXPECT_EQ(parent->getLevel(), kZnLogNotable);
  }
  parent->setLevel(4);
  // 0 or any negative value clears the child's own level, so it follows the parent's current
  // level: 4 here and 5 below.
  child->setLevel(0);
  EXPECT_EQ(child->getLevel(), 4) << "level 0 removes the logger's own level";
  child->setLevel(2);
  parent->setLevel(5);
  EXPECT_EQ(child->getLevel(), 2);
  child->setLevel(-1);
  EXPECT_EQ(child->getLevel(), 5);
}

TEST_F(LoggingTest, ConfiguredLevelsOutsideOurRangeMapToTheEnds) {
  configureToFile("ends.log", "INFO",
                  "log4j.logger.ZN.All=ALL\n"
                  "log4j.logger.ZN.Fatal=FATAL\n"
                  "log4j.logger.ZN.Off=OFF\n"
                  "log4j.logger.ZN.Warn=WARN\n");
  // ALL maps to 1. ZN.Warn.Below has no level of its own and inherits WARN, which is 4.
  EXPECT_EQ(znlogGetLogger("ZN.All")->getLevel(), 1);
  EXPECT_EQ(znlogGetLogger("ZN.Warn.Below")->getLevel(), 4);
  // Under FATAL not even our errors are written.
  EXPECT_EQ(znlogGetLogger("ZN.Fatal")->getLevel(), 6);
  EXPECT_EQ(znlogGetLogger("ZN.Off")->getLevel(), 6);
}

TEST_F(LoggingTest, SameNameGivesTheSameLogger) {
  ZnLogger* a = znlogGetLogger("ZN.Base");
  EXPECT_EQ(znlogGetLogger("ZN.Base"), a);
  EXPECT_NE(znlogGetLogger("ZN.Base.Blob"), a);
  EXPECT_NE(znlogGetLogger("zn.base"), a) << "names are case-sensitive";
  EXPECT_EQ(znlogGetLogger(nullptr), nullptr);
  // A nested initialisation keeps the loggers; only the last terminate ends them.
  ASSERT_EQ(znlogInitialize(), 0);
  znlogTerminate();
  EXPECT_EQ(znlogGetLogger("ZN.Base"), a);
}

TEST(Logging, NothingWorksBeforeInitialisationOrAfterTheLastTerminate) {
  // Before any initialise there are no loggers and configuration fails. Two initialisations then
  // need two terminates before the loggers disappear.
  EXPECT_EQ(znlogGetLogger("ZN.Base"), nullptr);
  EXPECT_NE(znlogConfigure(nullptr), 0);
  ASSERT_EQ(znlogInitialize(), 0);
  ASSERT_EQ(znlogInitialize(), 0);
  EXPECT_NE(znlogGetLogger("ZN.Base"), nullptr);
  znlogTerminate();
  EXPECT_NE(znlogGetLogger("ZN.Base"), nullptr);
  znlogTerminate();
  EXPECT_EQ(znlogGetLogger("ZN.Base"), nullptr);
  znlogTerminate();  // one too many does no harm
  ASSERT_EQ(znlogInitialize(), 0);
  EXPECT_EQ(znlogGetLogger("ZN.Base")->getLevel(), kZnLogNotable) << "a new start has the default configuration";
  znlogTerminate();
}

TEST_F(LoggingTest, CatalogMessagesAreLoggedWithTheirArguments) {
  TempDir catalog;
  writeFile(catalog.path() / "en_US" / "base_services.msg", "1455\tCannot open '%s' as a text file.\n");
  const std::string logFile = configureToFile();
  ZnLogger* log = znlogGetLogger("ZN.Base");
  const int first = __LINE__ + 1;
  // Logged before the catalog is initialised, so the record carries a fallback text naming the
  // message number and component.
  ZN_LOG_MESSAGE(log, kZnLogWarning, 1455, "a.txt");  // catalog not initialised yet
  {
    // ScopedEnv points the catalog at the temporary folder and unsets locale and level only while
    // initialise runs. With no locale, en_US is used, as the last record shows.
    ScopedEnv env({{"ZENARO_ERROR_LOCATION", catalog.path().string()},
                   {"ZENARO_ERROR_LOCALE", std::nullopt},
                   {"ZENARO_ERROR_LEVEL", std::nullopt}});
    ASSERT_EQ(znmsg112_initialize(nullptr), 0);
  }
  const int second = __LINE__ + 1;
  ZN_LOG_MESSAGE(log, kZnLogWarning, 1455, "b.txt");
  // The catalog file holds only message 1455, so message 999 is reported as missing.
  log->logMessage(kZnLogError, "src/x.cc", 9, 999);
  znmsg112_terminate();

  const auto lines = linesOf(readFile(logFile));
  ASSERT_EQ(lines.size(), 3u) << readFile(logFile);
  EXPECT_NE(lines[0].find("logger_test.cc:" + std::to_string(first) +
                          " The message catalog is not initialised; message 1455 of component 'Base Services'"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("logger_test.cc:" + std::to_string(second) + " Cannot open 'b.txt' as a text file."),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2],
            "ERROR ZN.Base src/x.cc:9 Message 999 of component 'Base Services' is not in the catalog (locale en_US).");
}

TEST_F(LoggingTest, FailedConfigurationKeepsThePreviousOne) {
  const std::string logFile = configureToFile();
  ZnLogger* log = znlogGetLogger("ZN.Keep");
  // Each file fails in a different way: absent with either extension, a folder, empty, with no
  // logging keys, or XML cut off after 300 characters.
  writeFile(dir_ / "empty.properties", "");
  writeFile(dir_ / "other.properties", "name=value\nanother=thing\n");
  writeFile(dir_ / "broken.xml", xmlFor(dir_ / "broken.log").substr(0, 300));
  writeFile(dir_ / "wrong.properties", propertiesFor(dir_ / "wrong.log"));
  // With no permission bits the file is unreadable only to an unprivileged process, so that
  // attempt goes through runUnprivileged.
  std::filesystem::permissions(dir_ / "wrong.properties", std::filesystem::perms::none);
  struct Row {
    const char* name;
    std::string path;
  } rows[] = {
      {"missing properties", dir_ / "missing.properties"},
      {"missing XML", dir_ / "missing.xml"},
      {"a folder", dir_.path().string()},
      {"empty file", dir_ / "empty.properties"},
      {"no logging settings", dir_ / "other.properties"},
      {"malformed XML", dir_ / "broken.xml"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(znlogConfigure(row.path.c_str()), 0);
    // The record reaches the first file only if the failed configure left the earlier appender in
    // place.
    ZN_LOG(log, kZnLogNotable, "after %s", row.name);
  }
  EXPECT_TRUE(znb::testing::runUnprivileged({dir_.path().string()}, [&]() -> ::testing::AssertionResult {
    if (znlogConfigure((dir_ / "wrong.properties").c_str()) == 0)
      return ::testing::AssertionFailure() << "an unreadable file configured logging";
    return ::testing::AssertionSuccess();
  }));
  const auto lines = linesOf(readFile(logFile));
  ASSERT_EQ(lines.size(), std::size(rows)) << readFile(logFile);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(std::string("after ") + rows[i].name), std::string::npos) << lines[i];
  }
  // The cut XML names broken.log as its file, so its absence shows that no part of that XML was
  // applied.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "broken.log"));
}

TEST_F(LoggingTest, XmlConfigurationIsRecognisedByItsExtension) {
  const std::string firstFile = configureToFile();
  for (const char* name : {"config.xml", "CONFIG2.XML"}) {
    SCOPED_TRACE(name);
    const std::string logFile = dir_ / (std::string(name) + ".log");
    writeFile(dir_ / name, xmlFor(logFile));
    ASSERT_EQ(znlogConfigure((dir_ / name).c_str()), 0);
    ZnLogger* log = znlogGetLogger("ZN.Xml");
    EXPECT_EQ(log->getLevel(), kZnLogProgress) << "the XML sets the root to DEBUG";
    const int line = __LINE__ + 1;
    ZN_LOG(log, kZnLogProgress, "from %s", name);
    // The record must carry __FILE__ exactly as the macro saw it, followed by the captured line.
    EXPECT_EQ(readFile(logFile),
              "DEBUG ZN.Xml " + std::string(__FILE__) + ":" + std::to_string(line) + " from " + name + "\n");
  }
  EXPECT_EQ(readFile(firstFile), "") << "the XML replaced the root's appenders";
}

TEST_F(LoggingTest, DefaultConfigurationWritesLevelThreeAndAboveToStandardError) {
  configureToFile();
  // A null path returns logging to the default configuration, even after a file configuration.
  ASSERT_EQ(znlogConfigure(nullptr), 0);
  ZnLogger* log = znlogGetLogger("ZN.Default");
  EXPECT_EQ(log->getLevel(), kZnLogNotable);
  ::testing::internal::CaptureStderr();
  ZN_LOG(log, kZnLogProgress, "hidden");
  const int line = __LINE__ + 1;
  ZN_LOG(log, kZnLogWarning, "shown %d", 1);
  const std::string output = ::testing::internal::GetCapturedStderr();
  // The default layout is date and time with milliseconds, the level padded to five characters,
  // logger name, file:line, " - " and then the message.
  const std::regex expected("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} WARN  ZN\\.Default logger_test\\.cc:" +
                            std::to_string(line) + " - shown 1\n");
  EXPECT_TRUE(std::regex_match(output, expected)) << output;
}

TEST_F(LoggingTest, RecordsWithoutASourceFileAreStillWritten) {
  const std::string logFile = configureToFile();
  // A null source file is written as ? with the line kept.
  znlogGetLogger("ZN")->log(kZnLogError, nullptr, 5, "no file");
  EXPECT_EQ(readFile(logFile), "ERROR ZN ?:5 no file\n");
}

class LoggingConcurrency : public LoggingTest {};

TEST_F(LoggingConcurrency, SharedLoggersAndParallelRecordsLoseNothing) {
  const std::string logFile = configureToFile();
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  std::vector<ZnLogger*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread looks up the shared name and its own, then logs 200 records and reads its level
    // as it goes. Lookups, writes and level reads therefore all run at once.
    threads.emplace_back([&, t] {
      seen[t] = znlogGetLogger("ZN.Concurrent");
      ZnLogger* own = znlogGetLogger(("ZN.Concurrent.T" + std::to_string(t)).c_str());
      for (int i = 0; i < kRecords; ++i) {
        ZN_LOG(own, kZnLogNotable, "thread %d record %d", t, i);
        own->getLevel();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (ZnLogger* logger : seen) EXPECT_EQ(logger, seen[0]);
  const auto lines = linesOf(readFile(logFile));
  // 8 × 200 = 1600 lines are expected, so a lost record changes the count.
  EXPECT_EQ(lines.size(), size_t{kThreads * kRecords});
  // regex_match must cover the whole line, so two records run together fail. The single \d after T
  // matches the thread numbers 0 to 7.
  const std::regex whole("INFO ZN\\.Concurrent\\.T\\d .*logger_test\\.cc:\\d+ thread \\d record \\d+");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

}  // namespace
