/*
 * Tests the toolkit's process-wide settings: the key/value store written by dkSetKeyValue, and the
 * authentication-server location written by dkSetAuthServerLoc. Both are read back through
 * test-only getters. The fixture resets the settings before and after each test so no key or
 * location carries over; the concurrency test has no fixture and resets them itself. The tests pin
 * the return codes (0 success, 1 refused name, 2 missing location), the three states of a stored
 * value, how error text is cut to the caller's buffer, and that concurrent writers never leave
 * location and repository name out of step.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hvtk.h"
#include "testing/concat.h"

namespace {

using znb::testing::concat;

class ToolkitSettings : public ::testing::Test {
 protected:
  void SetUp() override { dkTestResetSettings(); }
  void TearDown() override { dkTestResetSettings(); }
};

// Folds three outcomes into one nested optional. The outer optional is empty when
// dkTestGetKeyValue reports the key absent. The inner one is empty when the key is stored without
// a value. Otherwise it holds the stored text.
std::optional<std::optional<std::string>> keyValue(const std::string& name) {
  std::optional<std::string> value;
  if (!dkTestGetKeyValue(name, &value)) return std::nullopt;
  return value;
}

TEST_F(ToolkitSettings, KeysAreKeptAsGiven) {
  EXPECT_EQ(dkSetKeyValue("TRACE", "on"), 0);
  EXPECT_EQ(dkSetKeyValue("EMPTY", ""), 0);
  EXPECT_EQ(dkSetKeyValue("NOVALUE", nullptr), 0);
  EXPECT_EQ(keyValue("TRACE"), std::optional<std::string>("on"));
  EXPECT_EQ(keyValue("EMPTY"), std::optional<std::string>(""));
  // Kept, without a value.
  EXPECT_EQ(keyValue("NOVALUE"), (std::optional<std::optional<std::string>>(std::in_place, std::nullopt)));
  EXPECT_EQ(keyValue("trace"), std::nullopt);  // names are kept exactly
  EXPECT_EQ(keyValue("OTHER"), std::nullopt);

  EXPECT_EQ(dkSetKeyValue("TRACE", "off"), 0);  // a later call replaces
  EXPECT_EQ(keyValue("TRACE"), std::optional<std::string>("off"));

  // A null or empty name is refused with 1 and stores nothing, as the lookup of "" below confirms.
  EXPECT_EQ(dkSetKeyValue(nullptr, "x"), 1);
  EXPECT_EQ(dkSetKeyValue("", "x"), 1);
  EXPECT_EQ(keyValue(""), std::nullopt);
}

TEST_F(ToolkitSettings, AuthServerLocationIsKept) {
  EXPECT_FALSE(dkTestGetAuthServerLoc().isSet);
  // The buffer is pre-filled so the checks prove that success clears it to "" and sets length to
  // 0.
  char buffer[2048] = "stale";
  int length = sizeof buffer;
  EXPECT_EQ(dkSetAuthServerLoc("host=meta;port=8561", "Foundation", "admin", "secret", 1, buffer, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(buffer, "");
  DkAuthServerSettings kept = dkTestGetAuthServerLoc();
  EXPECT_TRUE(kept.isSet);
  EXPECT_EQ(kept.location, "host=meta;port=8561");
  EXPECT_EQ(kept.repositoryName, std::optional<std::string>("Foundation"));
  EXPECT_EQ(kept.user, std::optional<std::string>("admin"));
  EXPECT_EQ(kept.password, std::optional<std::string>("secret"));
  EXPECT_TRUE(kept.useSspi);

  // Arguments not given stay "not given", distinct from empty texts.
  length = sizeof buffer;
  EXPECT_EQ(dkSetAuthServerLoc("other", nullptr, "", nullptr, 0, buffer, &length), 0);
  kept = dkTestGetAuthServerLoc();
  EXPECT_EQ(kept.location, "other");
  EXPECT_EQ(kept.repositoryName, std::nullopt);
  EXPECT_EQ(kept.user, std::optional<std::string>(""));
  EXPECT_EQ(kept.password, std::nullopt);
  EXPECT_FALSE(kept.useSspi);
}

TEST_F(ToolkitSettings, MissingLocationFailsWithTextThatFitsTheBuffer) {
  char buffer[2048];
  int length = sizeof buffer;
  // Without a location the call returns 2 and keeps nothing. It writes a NUL-terminated message
  // and reports its length through length.
  EXPECT_EQ(dkSetAuthServerLoc(nullptr, nullptr, nullptr, nullptr, 0, buffer, &length), 2);
  EXPECT_GT(length, 0);
  EXPECT_EQ(std::string(buffer).size(), static_cast<size_t>(length));
  EXPECT_FALSE(dkTestGetAuthServerLoc().isSet);

  char small[8];
  length = sizeof small;
  // An empty location fails like a null one. With 8 bytes of room the message is cut to 7
  // characters plus the NUL, and length reports 7.
  EXPECT_EQ(dkSetAuthServerLoc("", nullptr, nullptr, nullptr, 0, small, &length), 2);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(std::string(small).size(), 7u);

  // A null buffer and length, or a length of 0, still fail with 2; length stays 0 and nothing is
  // written.
  EXPECT_EQ(dkSetAuthServerLoc(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr), 2);
  length = 0;
  EXPECT_EQ(dkSetAuthServerLoc(nullptr, nullptr, nullptr, nullptr, 0, small, &length), 2);
  EXPECT_EQ(length, 0);
}

TEST(ToolkitSettingsConcurrency, WritersAndReadersDoNotTear) {
  dkTestResetSettings();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Each thread owns one key (K0..K3) and all share SHARED. Every thread's last value is
      // "1999", so the checks after the joins hold whichever thread writes last.
      const std::string mine = concat("K", t);
      for (int i = 0; i < 2000; ++i) {
        const std::string value = std::to_string(i);
        dkSetKeyValue(mine.c_str(), value.c_str());
        dkSetKeyValue("SHARED", value.c_str());
        char buffer[64];
        int length = sizeof buffer;
        // Location and repository name get the same value in one call. A reader seeing them differ
        // would mean it caught the pair half-written.
        dkSetAuthServerLoc(value.c_str(), value.c_str(), nullptr, nullptr, i % 2, buffer, &length);
        const DkAuthServerSettings kept = dkTestGetAuthServerLoc();
        // Location and repository name are always kept together.
        EXPECT_EQ(kept.repositoryName, std::optional<std::string>(kept.location));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(keyValue(concat("K", t)), std::optional<std::string>("1999"));
  EXPECT_EQ(keyValue("SHARED"), std::optional<std::string>("1999"));
  dkTestResetSettings();
}

}  // namespace
