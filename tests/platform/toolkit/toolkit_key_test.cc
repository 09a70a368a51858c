// Toolkit keys as start-up hands them over: the configuration's
// "TKN/PW_KEY_FILE" option arrives as the key "PW_KEY_FILE" (start-up takes
// the prefix off), and must name the password key file just as a direct
// "TKN/PW_KEY_FILE" does; the direct form wins when both are set.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "hvtk.h"
#include "testing/temp_dir.h"

namespace znb::testing {
namespace {

class ToolkitKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    dkTestResetSettings();
    dkTestForgetPasswordKey();
  }
  void TearDown() override {
    dkTestResetSettings();
    dkTestForgetPasswordKey();
  }
  // A private key file of 32 bytes all `fill`.
  std::string keyFile(const char* name, char fill) {
    const std::string path = dir_.write(name, std::string(32, fill));
    chmod(path.c_str(), 0600);
    return path;
  }
  // The text `plain` encoded under the key in force now.
  static std::string encode(const char* plain) {
    dkTestForgetPasswordKey();
    char out[256];
    EXPECT_EQ(asEncodePW(plain, kAsPWMethodAesGcm, out, 255), 0) << asPWLastError();
    return out;
  }
  // Whether `encoded` decodes under the key `path` names directly.
  static bool decodesUnder(const std::string& path, const std::string& encoded) {
    dkTestResetSettings();
    dkTestForgetPasswordKey();
    dkSetKeyValue("TKN/PW_KEY_FILE", path.c_str());
    char out[256];
    return asDecodePW(encoded.c_str(), out, 255) == 0;
  }
  TempDir dir_;
};

TEST_F(ToolkitKeys, KeyFileNamedAsStartupHandsItOver) {
  const std::string configured = keyFile("configured.key", 'c');
  const std::string direct = keyFile("direct.key", 'd');

  dkSetKeyValue("PW_KEY_FILE", configured.c_str());
  const std::string fromConfiguration = encode("secret");
  EXPECT_TRUE(decodesUnder(configured, fromConfiguration));
  EXPECT_FALSE(decodesUnder(direct, fromConfiguration));

  // Both set, in either order: the direct key wins.
  for (bool directFirst : {true, false}) {
    dkTestResetSettings();
    if (directFirst) dkSetKeyValue("TKN/PW_KEY_FILE", direct.c_str());
    dkSetKeyValue("PW_KEY_FILE", configured.c_str());
    if (!directFirst) dkSetKeyValue("TKN/PW_KEY_FILE", direct.c_str());
    const std::string encoded = encode("secret");
    EXPECT_TRUE(decodesUnder(direct, encoded)) << "direct first: " << directFirst;
  }
}

}  // namespace
}  // namespace znb::testing
