#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/config/options_registry.h"
#include "testing/concat.h"
#include "znb/options.h"

namespace {

using znb::testing::concat;

ZnbString s(const std::string& text) { return ZnbString(text.c_str(), false); }

// Readers, writers and store creators share one store and the registry.
// Every value ever written for key Ki is "i:<n>" or "i:<n>+%%Ki_BASE%%"
// (expanding to "i:<n>+i"), so a reader can check what it gets whatever the
// interleaving; the ten keys K0..K9 are never deleted, K10..K19 come and go.
TEST(OptionsConcurrency, ReadersWritersAndRegistryShareOneLock) {
  ASSERT_TRUE(znb::config::createOptionsRegistry());
  ZnbConfigOptions* store = znbGetConfigOptions(s(""));
  ASSERT_NE(store, nullptr);
  for (int i = 0; i < 20; ++i) {
    store->setEntry(s(concat("K", i)), s(concat(i, ":0")));
    store->setEntry(s(concat("K", i, "_BASE")), s(std::to_string(i)));
  }

  constexpr int kIterations = 2000;
  std::atomic<int> failures{0};
  auto checkValue = [&](int i, const ZnbString& value) {
    const std::string text = value.asCstr();
    const std::string prefix = std::to_string(i) + ":";
    if (text.rfind(prefix, 0) != 0) ++failures;
    if (text.find("%%") != std::string::npos) ++failures;  // expanded reads only
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      ZnbConfigOptions* mine = znbGetConfigOptions(s(""));
      for (int n = 0; n < kIterations; ++n) {
        const int i = (n + t) % 10;
        ZnbString value;
        if (!mine->getEntry(s(concat("k", i)), &value, true)) ++failures;
        checkValue(i, value);
        ZnbString key;
        if (mine->getEntry(n % 20, &key, &value, false) && key.isNull()) ++failures;
        char buffer[64];
        const int r = znbGetOption(nullptr, concat("K", i).c_str(), buffer, sizeof buffer);
        if (r != 0) ++failures;
        if (mine->getEntryCount() < 30) ++failures;
        // A store another thread clears meanwhile: set or not, never freed
        // under the read.
        const int side = znbGetOption(("side" + std::to_string(n % 3)).c_str(), "X", buffer, sizeof buffer);
        if (side != 0 && side != 2) ++failures;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 1; n <= kIterations; ++n) {
        const int i = (n * 7 + t) % 10;
        const std::string base = std::to_string(i) + ":" + std::to_string(n);
        store->setEntry(s(concat("K", i)), s(n % 2 ? base : concat(base, "+%%K", i, "_BASE%%")));
        const std::string passing = concat("K", 10 + (n + t) % 10);
        if (n % 3 == 0) {
          store->deleteEntry(s(passing));
        } else {
          store->setEntry(s(passing), s(std::to_string(n)));
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int n = 0; n < kIterations / 4; ++n) {
      const std::string name = "side" + std::to_string(n % 3);
      ZnbConfigOptions* side = znbGetConfigOptions(s(name));
      if (side == nullptr) {
        ++failures;
        continue;
      }
      side->setEntry(s("X"), s("1"));
      char buffer[8];
      znbGetOption(name.c_str(), "X", buffer, sizeof buffer);
      znbClearConfigOptions(s(name));
    }
  });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(store->getEntryCount(), 30);
  for (int i = 0; i < 10; ++i) {
    ZnbString value;
    ASSERT_TRUE(store->getEntry(s(concat("K", i)), &value, true));
  }
  znb::config::destroyOptionsRegistry();
}

}  // namespace
