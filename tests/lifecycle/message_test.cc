// Catalog texts through the core library, with the catalog set up over the
// shipped en_US files and torn down by the library's shutdown.

#include "znb/message.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/msg/test_support.h"
#include "znb/runtime.h"
#include "znmsg112.h"

namespace {

using znb_test::ScopedEnv;

// The env_ member is built before SetUp runs, so the catalog location already points at the source
// tree's share/msg when the library and the catalog initialise.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* error = nullptr;
    ASSERT_EQ(znbInitialize((std::string(ZNB_BINARY_DIR) + "/bin/lifecycle_tests").c_str(), &error), 0) << error;
    const char* catalogError = nullptr;
    ASSERT_EQ(znmsg112_initialize(&catalogError), 0) << catalogError;
  }
  // This loop drops every reference, including the one that SetUp took.
  void TearDown() override {
    while (znbGetBootLevel() != 0) znbShutdown();
  }

  ScopedEnv env_{{"ZENARO_ERROR_LOCATION", std::string(ZNB_SOURCE_DIR) + "/share/msg"},
                 {"ZENARO_ERROR_LOCALE", std::nullopt},
                 {"ZENARO_ERROR_LEVEL", std::nullopt}};
};

TEST_F(MessageTest, MessagesAndFragmentsWithTheirArguments) {
  // Message 29 fills its argument into the text. Message 444 takes none, and its fragment is the
  // short lower-case form.
  EXPECT_STREQ(znb_get_message(__FILE__, __LINE__, "Base Services", 29, "(column descriptor)").asCstr(),
               "Not enough memory to allocate (column descriptor).");
  EXPECT_STREQ(znb_get_message(__FILE__, __LINE__, "Base Services", 444).asCstr(),
               "Not enough memory to complete the operation.");
  EXPECT_STREQ(znb_get_fragment(444).asCstr(), "not enough memory");
  // What the catalog says about a number it lacks comes back as the text.
  EXPECT_FALSE(znb_get_message(__FILE__, __LINE__, "Base Services", 2147483000).asCstr()[0] == '\0');
}

TEST_F(MessageTest, ShutdownTerminatesTheCatalog) {
  // The fragment is copied while the catalog is up, since the shutdown below ends it.
  const std::string before = znb_get_fragment(444).asCstr();
  znbShutdown();
  char buffer[kZnMsgBufferSize];
  // After the library's last shutdown, a direct catalog call fails with a non-zero result.
  EXPECT_NE(znmsg112_get_fragment(444, buffer), 0);
  EXPECT_EQ(before, "not enough memory");
}

TEST_F(MessageTest, SetLocaleReportsFailureWithAFixedText) {
  const char* error = nullptr;
  // An unknown locale fails with a fixed text. A relative "../en_US" also fails, and a null error
  // pointer is accepted. en_US succeeds, leaves *error null, and fragments still resolve.
  EXPECT_NE(znbSetMessageLocale("xx_NOPE", &error), 0);
  EXPECT_STREQ(error, "Failed to set locale");
  EXPECT_NE(znbSetMessageLocale("../en_US", nullptr), 0);
  error = nullptr;
  EXPECT_EQ(znbSetMessageLocale("en_US", &error), 0);
  EXPECT_EQ(error, nullptr);
  EXPECT_STREQ(znb_get_fragment(444).asCstr(), "not enough memory");
}

}  // namespace
