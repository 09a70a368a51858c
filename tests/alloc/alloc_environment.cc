// The process set-up the sweep's in-process operations need: the base
// runtime, logging, the message catalog (so that failures can be read as
// message 444), one reference on the memory pool and the bound I/O library.
// A start-up child (startup_sweep_test.cc) starts the library itself and
// gets none of it.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "alloc/startup_child.h"
#include "testing/io_binding.h"
#include "znb/mempool.h"
#include "znbb.h"
#include "znlog.h"
#include "znmsg112.h"

namespace {

class AllocEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (znb_test::isStartupChild()) return;
    char error[256] = "";
    ASSERT_EQ(znbbInitialize("alloc_tests", error, sizeof error), 0) << error;
    ASSERT_EQ(znlogInitialize(), 0);
    setenv("ZENARO_ERROR_LOCATION", ZNB_SOURCE_DIR "/share/msg", 1);
    setenv("ZENARO_ERROR_LOCALE", "en_US", 1);
    const char* text = nullptr;
    ASSERT_EQ(znmsg112_initialize(&text), 0) << (text != nullptr ? text : "");
    ASSERT_TRUE(ZnbMemPool::initialize());
    znb::testing::bindIOLibrary();
  }
  void TearDown() override {
    if (znb_test::isStartupChild()) return;
    znb::testing::releaseIOLibrary();
    ZnbMemPool::terminate();
    znmsg112_terminate();
    znlogTerminate();
    znbbTerminate();
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AllocEnvironment);

}  // namespace
