// Helpers of the singleton library's tests: the default store's options, a
// log capture, and plug-in libraries copied under the names a test needs.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "znb/options.h"
#include "znb/string.h"
#include "znlog.h"

namespace znb::testing {

inline void setOption(const char* key, const std::string& value) {
  ZnbConfigOptions* options = znbGetConfigOptions(ZnbString("", true));
  ASSERT_NE(options, nullptr);
  ASSERT_TRUE(options->setEntry(ZnbString(key, true), ZnbString(value.c_str(), false)));
}

inline void deleteOption(const char* key) {
  ZnbConfigOptions* options = znbGetConfigOptions(ZnbString("", true));
  ASSERT_NE(options, nullptr);
  options->deleteEntry(ZnbString(key, true));
}

// Sends every log record of the process (level 1 and up) to a file while it
// lives, one "LEVEL logger text" a line.
class LogCapture {
 public:
  explicit LogCapture(const TempDir& dir)
      : logPath_(dir.file("capture.log")), configPath_(dir.file("capture.properties")) {
    std::ofstream config(configPath_);
    config << "log4j.rootLogger=TRACE, file\n"
              "log4j.appender.file=org.apache.log4j.FileAppender\n"
              "log4j.appender.file.File=" << logPath_ << "\n"
              "log4j.appender.file.ImmediateFlush=true\n"
              "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
              "log4j.appender.file.layout.ConversionPattern=%p %c %m%n\n";
    config.close();
    EXPECT_EQ(znlogConfigure(configPath_.c_str()), 0);
  }
  ~LogCapture() { znlogConfigure(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return TempDir::read(logPath_); }
  int count(const std::string& part) const {
    const std::string all = text();
    int n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
    return n;
  }

 private:
  std::string logPath_;
  std::string configPath_;
};

// The directory the build puts the test plug-in (libsingsplug.so) in.
inline std::string pluginBuildDir() { return ZNB_BINARY_DIR "/test-plugins"; }

// Copies the test plug-in into `directory` as the library of base name
// `module`; returns its path.
inline std::string installPlugin(const std::string& directory, const std::string& module) {
  const std::string target = directory + "/lib" + module + ".so";
  std::filesystem::copy_file(pluginBuildDir() + "/libsingsplug.so", target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

}  // namespace znb::testing
