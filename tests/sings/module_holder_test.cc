// znbGetModuleFunction and the ModuleHolder table: loading once, reuse,
// retries after failures, and what each path logs. Loaded libraries stay
// for the life of the process, so every test uses module names of its own.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sings/sings_testing.h"
#include "znb/sings/sings.h"

namespace {

using znb::testing::installPlugin;
using znb::testing::LogCapture;
using znb::testing::setOption;
using znb::testing::TempDir;

using AnswerFn = int (*)();
using NameFn = const char* (*)();

// Each test gets its own plug-in directory and its own log file, so log counts only see that
// test's records.
class ModuleHolderTest : public ::testing::Test {
 protected:
  // Set before any lookup so the module holder searches plugins_; TearDown deletes the option even
  // when a test has changed it.
  void SetUp() override { setOption("BASE/PLUGIN_PATH", plugins_.path()); }
  void TearDown() override { znb::testing::deleteOption("BASE/PLUGIN_PATH"); }

  TempDir plugins_;
  TempDir logDir_;
  // Declared after logDir_ because members are built in declaration order, and LogCapture writes
  // its configuration into that directory.
  LogCapture log_{logDir_};
};

TEST_F(ModuleHolderTest, LoadsOnceAndServesEverySymbolFromTheLoadedLibrary) {
  const std::string path = installPlugin(plugins_.path(), "mhOnce");

  // This first lookup of "mhOnce" loads the library; every later lookup of that name goes to the
  // table entry.
  auto answer = reinterpret_cast<AnswerFn>(znbGetModuleFunction("mhOnce", "singsPluginAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto name = reinterpret_cast<NameFn>(znbGetModuleFunction("mhOnce", "singsPluginName"));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name(), "singsplug");

  // A missing symbol leaves the library loaded and in use.
  EXPECT_EQ(znbGetModuleFunction("mhOnce", "noSuchEntry"), nullptr);
  // Once loaded, the library no longer depends on its file or directory.
  std::filesystem::remove(path);
  setOption("BASE/PLUGIN_PATH", plugins_.path() + "/gone");
  // The file is deleted and the search path now points at a missing directory, so a fresh load
  // would fail; the same address shows the entry was reused.
  EXPECT_EQ(znbGetModuleFunction("mhOnce", "singsPluginAnswer"), reinterpret_cast<void*>(answer));

  const std::string text = log_.text();
  EXPECT_EQ(log_.count("Load " + path), 1) << text;
  // Four lookups give one load and three reuses: singsPluginName, noSuchEntry and the last
  // singsPluginAnswer.
  EXPECT_EQ(log_.count("Using previously loaded module"), 3) << text;
  EXPECT_NE(text.find("DEBUG ZN.Base.Modules Get function singsPluginName from mhOnce"), std::string::npos) << text;
  EXPECT_NE(text.find("WARN ZN.Base.Modules Symbol noSuchEntry not found"), std::string::npos) << text;
}

// Module names are compared with case, so "mhCase" and "mhcase" get separate entries and separate
// loads.
TEST_F(ModuleHolderTest, NamesDifferingInCaseAreSeparateModules) {
  installPlugin(plugins_.path(), "mhCase");
  installPlugin(plugins_.path(), "mhcase");

  void* upper = znbGetModuleFunction("mhCase", "singsPluginAnswer");
  void* lower = znbGetModuleFunction("mhcase", "singsPluginAnswer");
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_NE(upper, lower);  // two libraries, two copies of the code
  EXPECT_EQ(log_.count("Load " + plugins_.file("libmhCase.so")), 1);
  EXPECT_EQ(log_.count("Load " + plugins_.file("libmhcase.so")), 1);
  // No reuse line shows the second name did not match the first entry.
  EXPECT_EQ(log_.count("Using previously loaded module"), 0);
}

TEST_F(ModuleHolderTest, FailedLoadIsRetriedByTheNextCall) {
  EXPECT_EQ(znbGetModuleFunction("mhRetry", "singsPluginAnswer"), nullptr);
  EXPECT_EQ(log_.count("WARN ZN.Base.Modules Load libmhRetry.so failed with: "), 1) << log_.text();

  installPlugin(plugins_.path(), "mhRetry");
  auto answer = reinterpret_cast<AnswerFn>(znbGetModuleFunction("mhRetry", "singsPluginAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // Each attempt logs one "Load" line with the full path, the failed one included; 2 means the
  // second call tried the file again instead of remembering the failure.
  EXPECT_EQ(log_.count("Load " + plugins_.file("libmhRetry.so")), 2) << log_.text();
  EXPECT_EQ(log_.count("Using previously loaded module"), 0);
}

// Libraries that cannot be loaded: null, the reason logged at level 4, and
// nothing remembered.
TEST_F(ModuleHolderTest, LoadFailuresReturnNullAndLogWhy) {
  struct Case {
    const char* what;
    std::string directory;       // BASE/PLUGIN_PATH; "-" to leave it unset
    std::string module;
    std::string fileContent;     // written as the library file when not empty
    std::string expectedLog;
  };
  // 300 characters is longer than a Linux file name may be (255 bytes), so this case ends in the
  // "Error loading ... rc=" message and not in the loader's text.
  const std::string longName(300, 'm');
  const std::vector<Case> cases = {
      {"directory that does not exist", plugins_.file("no/such/dir"), "mhNoDir", "",
       "Load libmhNoDir.so failed with: " + plugins_.file("no/such/dir/libmhNoDir.so")},
      {"file that is not a library", plugins_.path(), "mhJunk", "not a shared object\n",
       "Load libmhJunk.so failed with: " + plugins_.file("libmhJunk.so")},
      {"no plug-in directory: the loader's own search", "-", "mhNowhere", "",
       "Load libmhNowhere.so failed with: libmhNowhere.so"},
      {"name too long for a file name", plugins_.path(), longName, "",
       "Error loading " + longName + ", rc="},
  };
  // All cases share one log file; every expected text holds its own module name, so the counts of
  // different cases do not mix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.directory == "-") {
      // With no option the bare file name reaches the loader, as its expected log line shows.
      znb::testing::deleteOption("BASE/PLUGIN_PATH");
    } else {
      setOption("BASE/PLUGIN_PATH", c.directory);
    }
    if (!c.fileContent.empty()) plugins_.write("lib" + c.module + ".so", c.fileContent);
    // Two calls per case; a count of 2 below shows the failure was logged again, so nothing was
    // remembered.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(znbGetModuleFunction(c.module.c_str(), "singsPluginAnswer"), nullptr);
    }
    EXPECT_EQ(log_.count(c.expectedLog), 2) << log_.text();
  }
  EXPECT_EQ(log_.count("Using previously loaded module"), 0);
}

TEST_F(ModuleHolderTest, NullNamesReturnNull) {
  installPlugin(plugins_.path(), "mhNull");
  EXPECT_EQ(znbGetModuleFunction(nullptr, "singsPluginAnswer"), nullptr);
  EXPECT_EQ(znbGetModuleFunction("mhNull", nullptr), nullptr);
  // No "Load " line at all shows a null name is turned away before any load, even with the plug-in
  // installed.
  EXPECT_EQ(log_.count("Load "), 0);
}

TEST(ModuleHolder, TableOutlivesItsRegistryEntry) {
  ModuleHolder first;
  EXPECT_STREQ(first.getId(), "SINGMODHOLDER");
  ASSERT_TRUE(first.initialize(nullptr));
  void* table = first.getObject();
  ASSERT_NE(table, nullptr);
  // After the last user's terminate, the registry entry is gone but the table it pointed to is
  // kept.
  first.terminate();  // last user: the entry goes, the table stays

  bool created = false;
  ModuleHolder second;
  ASSERT_TRUE(second.initialize(&created));
  // created is true, so a new registry entry was made, yet it hands back the same table.
  EXPECT_TRUE(created);
  EXPECT_EQ(second.getObject(), table);
  second.terminate();
}

// Many threads asking for one new module at once: it is loaded once and
// all of them get the same entry point.
TEST(SingsModuleConcurrency, ConcurrentFirstCallsLoadOnce) {
  TempDir plugins;
  TempDir logDir;
  LogCapture log(logDir);
  setOption("BASE/PLUGIN_PATH", plugins.path());
  installPlugin(plugins.path(), "mhRace");

  constexpr int kThreads = 8;
  // A start barrier: each thread counts itself in and spins until all 8 have arrived, so the first
  // lookups overlap.
  std::atomic<int> ready{0};
  std::vector<void*> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < 50; ++round) {
        // Even rounds ask for singsPluginAnswer and odd rounds for singsPluginName, so round 0
        // compares the same symbol across threads.
        void* address = znbGetModuleFunction("mhRace", round % 2 ? "singsPluginName" : "singsPluginAnswer");
        if (round == 0) results[i] = address;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // This test has no fixture, so it removes the option itself.
  znb::testing::deleteOption("BASE/PLUGIN_PATH");

  ASSERT_NE(results[0], nullptr);
  for (void* address : results) EXPECT_EQ(address, results[0]);
  EXPECT_EQ(log.count("Load " + plugins.file("libmhRace.so")), 1) << log.text();
  // 8 threads × 50 rounds = 400 lookups; one of them loads, and the other 399 each log a reuse.
  EXPECT_EQ(log.count("Using previously loaded module"), kThreads * 50 - 1);
}

}  // namespace
