// A fixture for tests whose values may spill to blob pages. Blobs keep their
// later pages in a page file under BASE/TEMP: each test gets a fresh options
// registry whose default store points at a private directory, so the page
// server starts cleanly.
#pragma once

#include <gtest/gtest.h>

#include "core/config/options_registry.h"
#include "testing/temp_dir.h"
#include "znb/options.h"
#include "znb/string.h"

namespace znb::testing {

class WithBlobTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(znb::config::createOptionsRegistry());
    ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true));
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->setEntry(ZnbString("BASE/TEMP", true), ZnbString(temp_.path().c_str(), false)));
  }
  void TearDown() override { znb::config::destroyOptionsRegistry(); }

 private:
  TempDir temp_;
};

}  // namespace znb::testing
