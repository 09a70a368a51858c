/*
 * Tests the assertion-failure path. Handler calls are recorded in a process-wide vector to check
 * that handlers run newest first, each with its own data pointer, and that a null message reaches
 * them as "FAILURE". A second test logs to a temporary file and checks the default handler's line.
 */
#include "znb/runtime.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/assertion.h"
#include "znlog.h"

namespace {

struct Call {
  std::string handler, message, file;
  int line;
};

// A function-local static, so recordFirst can reach it without captured state.
std::vector<Call>& calls() {
  static std::vector<Call> all;
  return all;
}

void recordFirst(const char* message, const char* file, int line, void* data) {
  // data is the string given at registration, so it tells which handler ran.
  calls().push_back({static_cast<const char*>(data), message, file, line});
}

TEST(Assertion, HandlersRunNewestFirstWithTheirDataAndFailureForNull) {
  static const char kOlder[] = "older";
  static const char kNewer[] = "newer";
  znbRegisterAssertionHandler(recordFirst, const_cast<char*>(kOlder));
  znbRegisterAssertionHandler(recordFirst, const_cast<char*>(kNewer));
  // Cleared after registering, so only the calls from this one failure are counted.
  calls().clear();
  znbAssertFailure(nullptr, "f", 7);
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].handler, "newer");
  EXPECT_EQ(calls()[1].handler, "older");
  EXPECT_EQ(calls()[0].message, "FAILURE");
  EXPECT_EQ(calls()[0].file, "f");
  EXPECT_EQ(calls()[0].line, 7);
}

TEST(Assertion, DefaultHandlerLogsAtErrorLevel) {
  std::string logPath = testing::TempDir() + "assertion_test.log";
  std::string configPath = testing::TempDir() + "assertion_test.properties";
  std::remove(logPath.c_str());
  {
    std::ofstream config(configPath);
    config << "log4j.rootLogger=TRACE, file\n"
              "log4j.appender.file=org.apache.log4j.FileAppender\n"
              "log4j.appender.file.File=" << logPath << "\n"
              "log4j.appender.file.ImmediateFlush=true\n"
              "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
              "log4j.appender.file.layout.ConversionPattern=%p %c %m%n\n";
  }
  ASSERT_EQ(znlogConfigure(configPath.c_str()), 0);
  znb::detail::registerDefaultAssertionHandler();
  znbAssertFailure(nullptr, "f", 7);
  znlogConfigure(nullptr);

  std::ifstream log(logPath);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("ERROR ZN.Base ASSERT f 7: FAILURE"), std::string::npos) << text.str();
}

}  // namespace
