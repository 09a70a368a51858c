// Dynamic libraries and the environment of the system layer.

#include <errno.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "znsys.h"

namespace {

TEST(DsoTest, FileNamesFollowThePlatform) {
  char buffer[32];
  // On this platform the file name is "lib", the given name, then ".so".
  ASSERT_EQ(np_dso_mkfname("znhdp13", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "libznhdp13.so");
  EXPECT_EQ(np_dso_mkfname("znhdp13", buffer, 13), ENAMETOOLONG);  // 13 bytes + terminator
  // A failed call leaves an empty string in the buffer rather than a cut-off name.
  EXPECT_STREQ(buffer, "");
  // Fourteen bytes fit the 13-character name exactly, with its terminator.
  EXPECT_EQ(np_dso_mkfname("znhdp13", buffer, 14), 0);
}

TEST(DsoTest, LoadsALibraryAndFindsItsSymbols) {
  NpDso* library = nullptr;
  ASSERT_EQ(np_dso_load("libm.so.6", NP_DSO_NOW, &library), 0);
  ASSERT_NE(library, nullptr);
  // After a successful load the loader text is empty.
  EXPECT_STREQ(np_dso_loaderr(library), "");
  // np_dso_getsym returns an untyped address, which is cast to cos's signature. cos(0.0) == 1.0
  // shows the right symbol was found.
  auto* cosine = reinterpret_cast<double (*)(double)>(np_dso_getsym(library, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(np_dso_getsym(library, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(np_dso_unload(library), 0);
}

TEST(DsoTest, LoadFailureCarriesTheLoadersText) {
  NpDso* library = nullptr;
  // A failed load still hands back a handle. It carries the loader's message, answers no symbols
  // and must itself be unloaded.
  ASSERT_EQ(np_dso_load("/nonexistent/libnothing.so", NP_DSO_NOW, &library), NP_DSO_LOAD_FAILED);
  ASSERT_NE(library, nullptr);
  const std::string text = np_dso_loaderr(library);
  EXPECT_NE(text.find("/nonexistent/libnothing.so"), std::string::npos) << text;
  EXPECT_EQ(np_dso_getsym(library, "cos"), nullptr);
  EXPECT_EQ(np_dso_unload(library), 0);

  // A file that is no library.
  ASSERT_EQ(np_dso_load("/etc/hostname", NP_DSO_NOW, &library), NP_DSO_LOAD_FAILED);
  EXPECT_STRNE(np_dso_loaderr(library), "");
  np_dso_unload(library);

  // A null name or a null handle is rejected with EINVAL instead of reaching the loader.
  EXPECT_EQ(np_dso_load(nullptr, NP_DSO_NOW, &library), EINVAL);
  EXPECT_EQ(np_dso_unload(nullptr), EINVAL);
}

TEST(EnvTest, SetGetAndRemove) {
  char buffer[260];
  // The variable goes into the process environment, which getenv also reads.
  ASSERT_EQ(np_env_set("ZNB_ENV_TEST", "value 1"), 0);
  ASSERT_EQ(np_env_get("ZNB_ENV_TEST", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "value 1");
  EXPECT_STREQ(getenv("ZNB_ENV_TEST"), "value 1");  // the process's own environment

  ASSERT_EQ(np_env_set("ZNB_ENV_TEST", ""), 0);
  EXPECT_EQ(np_env_get("ZNB_ENV_TEST", buffer, sizeof buffer), 0);  // set, though empty
  EXPECT_STREQ(buffer, "");

  // A null value removes the variable, after which reading it gives ENOENT.
  ASSERT_EQ(np_env_set("ZNB_ENV_TEST", nullptr), 0);
  EXPECT_EQ(np_env_get("ZNB_ENV_TEST", buffer, sizeof buffer), ENOENT);
  EXPECT_EQ(np_env_set("ZNB_ENV_TEST", nullptr), 0);  // removing twice is fine
}

TEST(EnvTest, BadNamesAndSmallBuffers) {
  char buffer[8];
  // Names that are empty, contain '=', or are null are all refused with EINVAL.
  EXPECT_EQ(np_env_set("", "x"), EINVAL);
  EXPECT_EQ(np_env_set("A=B", "x"), EINVAL);
  EXPECT_EQ(np_env_set(nullptr, "x"), EINVAL);
  EXPECT_EQ(np_env_get("", buffer, sizeof buffer), EINVAL);
  ASSERT_EQ(np_env_set("ZNB_ENV_LONG", "12345678"), 0);
  // Worked size: "12345678" needs 9 bytes with its terminator but the buffer has 8, so the read
  // fails and leaves an empty string. "1234567" fits exactly.
  EXPECT_EQ(np_env_get("ZNB_ENV_LONG", buffer, sizeof buffer), ENAMETOOLONG);
  EXPECT_STREQ(buffer, "");
  ASSERT_EQ(np_env_set("ZNB_ENV_LONG", "1234567"), 0);
  EXPECT_EQ(np_env_get("ZNB_ENV_LONG", buffer, sizeof buffer), 0);
  np_env_set("ZNB_ENV_LONG", nullptr);
}

TEST(EnvTest, LocaleCharsetIsNamed) {
  char buffer[64];
  ASSERT_EQ(np_lcinfo_charset(buffer, sizeof buffer), 0);
  EXPECT_GT(std::strlen(buffer), 0u);
  char tiny[1];
  // A one-byte buffer holds only the terminator, so any nonempty charset name is too long.
  EXPECT_EQ(np_lcinfo_charset(tiny, sizeof tiny), ENAMETOOLONG);
}

TEST(EnvConcurrencyTest, ReadersAndWritersDoNotCollide) {
  // setenv may move the environment block; readers through the layer never
  // see a torn value.
  std::vector<std::thread> threads;
  // Each writer updates its own variable 500 times and adds 500 new variables, so the environment
  // keeps growing while the readers run.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([t] {
      const std::string name = "ZNB_ENV_W" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        np_env_set(name.c_str(), std::to_string(i).c_str());
        np_env_set(("ZNB_ENV_X" + std::to_string(t) + "_" + std::to_string(i)).c_str(), "1");
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([] {
      char buffer[260];
      for (int i = 0; i < 2000; ++i) {
        // The read can fail before writer 0 first sets the variable, so only successful reads are
        // checked. Their value must be a whole number that writer 0 wrote, 0 to 499.
        if (np_env_get("ZNB_ENV_W0", buffer, sizeof buffer) == 0) {
          const int value = std::atoi(buffer);
          EXPECT_TRUE(value >= 0 && value < 500) << buffer;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Cleanup removes all 1002 variables: one counter and 500 extra variables for each of the two
  // writers.
  for (int t = 0; t < 2; ++t) {
    np_env_set(("ZNB_ENV_W" + std::to_string(t)).c_str(), nullptr);
    for (int i = 0; i < 500; ++i)
      np_env_set(("ZNB_ENV_X" + std::to_string(t) + "_" + std::to_string(i)).c_str(), nullptr);
  }
}

}  // namespace
