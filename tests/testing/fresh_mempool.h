// A fixture for tests that need the memory pool as freshly created (or
// absent). The test environment holds the process's pool reference; the
// fixture gives it up, starts a new pool, and leaves exactly one reference
// behind for the tests that follow.

#ifndef ZNB_TESTS_TESTING_FRESH_MEMPOOL_H_
#define ZNB_TESTS_TESTING_FRESH_MEMPOOL_H_

#include <gtest/gtest.h>

#include "znb/mempool.h"

namespace znb::testing {

class FreshMemPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZnbMemPool::terminate();
    ASSERT_TRUE(ZnbMemPool::initialize());
  }
  void TearDown() override {
    void* probe = nullptr;
    if (ZnbMemPool::getBytes(0, &probe)) {
      ZnbMemPool::freeBytes(probe);
    } else {
      ASSERT_TRUE(ZnbMemPool::initialize());
    }
  }
};

}  // namespace znb::testing

#endif  // ZNB_TESTS_TESTING_FRESH_MEMPOOL_H_
