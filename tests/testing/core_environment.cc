// Sets up what the core library's value types need for the whole test
// process: the base runtime, logging and one reference on the memory pool.
// Tests that need a fresh pool drop this reference and take it back.

#include <gtest/gtest.h>

#include "testing/io_binding.h"
#include "znb/mempool.h"
#include "znbb.h"
#include "znlog.h"

namespace {

class CoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char error[256] = "";
    ASSERT_EQ(znbbInitialize("core_tests", error, sizeof error), 0) << error;
    ASSERT_EQ(znlogInitialize(), 0);
    ASSERT_TRUE(ZnbMemPool::initialize());
    znb::testing::bindIOLibrary();
  }
  void TearDown() override {
    znb::testing::releaseIOLibrary();
    ZnbMemPool::terminate();
    znlogTerminate();
    znbbTerminate();
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

}  // namespace
