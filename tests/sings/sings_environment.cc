// The singleton library never initialises the core library: its host does.
// This environment is that host for the whole test process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "znb/runtime.h"

namespace {

class SingsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    char* error = nullptr;
    ASSERT_EQ(znbInitialize(exe.c_str(), &error), 0) << (error != nullptr ? error : "");
  }
  void TearDown() override { znbShutdown(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SingsEnvironment);

}  // namespace
