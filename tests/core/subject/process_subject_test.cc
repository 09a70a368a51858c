// The process-wide subject: installation, reference counting, the user
// option, and the functions that use it.

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/subject/subject_fixture.h"
#include "core/subject/subject_internal.h"
#include "testing/concat.h"

namespace {

using znb::subject::processSubjectDestructions;
using znb::testing::kBobPassword;
using znb::testing::kDbPassword;
using znb::testing::concat;
using znb::testing::ss;
using znb::testing::SubjectFixture;
using znb::testing::zs;

class ProcessSubject : public SubjectFixture {};

TEST_F(ProcessSubject, AccessWithNothingInstalledLeavesNoEntry) {
  EXPECT_EQ(znbSubjectAccess(), nullptr);
  EXPECT_FALSE(probeEntryExists());
  znbSubjectRelease();  // nothing to give back: harmless
  EXPECT_FALSE(probeEntryExists());

  ZnbSubjectInfoParm info;
  ZnbString err("stale", true);
  EXPECT_FALSE(znbSubjectInfo(false, &info, &err));
  EXPECT_TRUE(err.isNull());
  EXPECT_EQ(info.identityType, 0);

  ZnbString user("u", true);
  ZnbString password("p", true);
  EXPECT_FALSE(znbSubjectCredentials(zs("DB"), user, password, &err));
  EXPECT_EQ(ss(err), "There is not a process wide subject");
  EXPECT_TRUE(user.isNull());
  EXPECT_TRUE(password.isNull());
  EXPECT_FALSE(probeEntryExists());
}

TEST_F(ProcessSubject, SetAndTwoAccessesNeedThreeReleases) {
  ASSubject* subject = login("alice", "alice-pw");
  ASSERT_NE(subject, nullptr);
  const uint64_t destroyedBefore = processSubjectDestructions();
  ZnbString err;
  ASSERT_TRUE(znbSubjectSet(subject, &err)) << ss(err);
  EXPECT_TRUE(err.isNull());
  EXPECT_EQ(option("ZNINTL_DIS_USER"), "alice");

  EXPECT_EQ(znbSubjectAccess(), subject);
  EXPECT_EQ(znbSubjectAccess(), subject);
  for (int release = 1; release <= 3; ++release) {
    SCOPED_TRACE(release);
    EXPECT_EQ(option("ZNINTL_DIS_USER"), "alice");
    EXPECT_EQ(processSubjectDestructions(), destroyedBefore);
    znbSubjectRelease();
  }
  EXPECT_EQ(processSubjectDestructions(), destroyedBefore + 1);
  EXPECT_EQ(option("ZNINTL_DIS_USER"), "<unset>");
  EXPECT_FALSE(probeEntryExists());
  EXPECT_EQ(znbSubjectAccess(), nullptr);
}

TEST_F(ProcessSubject, SecondSetFailsAndChangesNothing) {
  ASSubject* first = login("alice", "alice-pw");
  ASSubject* second = login("bob", kBobPassword);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ZnbString err;
  ASSERT_TRUE(znbSubjectSet(first, &err));
  EXPECT_FALSE(znbSubjectSet(second, &err));
  EXPECT_EQ(ss(err), "A process wide subject is already assigned.");
  EXPECT_EQ(option("ZNINTL_DIS_USER"), "alice");
  EXPECT_EQ(znbSubjectAccess(), first);
  znbSubjectRelease();
  // The refused subject is still the caller's, and whole.
  EXPECT_STREQ(asSubjectGetName(second), "bob");
  znbSubjectDestroy(second);

  EXPECT_FALSE(znbSubjectSet(nullptr, &err));
  EXPECT_EQ(ss(err), "There is not a subject.");
  EXPECT_EQ(znbSubjectAccess(), first);
  znbSubjectRelease();
  znbSubjectRelease();  // the installation's reference
  EXPECT_EQ(option("ZNINTL_DIS_USER"), "<unset>");
}

TEST_F(ProcessSubject, SetWaitsOutAnAccessInProgress) {
  // An entry without a subject, as a concurrent access leaves it for a
  // moment, is no installed subject: installing waits until it is gone.
  Probe access;
  bool created = false;
  ASSERT_TRUE(access.initialize(&created));
  ASSERT_TRUE(created);
  ASSubject* subject = login("alice", "alice-pw");
  bool installed = false;
  ZnbString err;
  std::thread installer([&] { installed = znbSubjectSet(subject, &err); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  access.terminate();
  installer.join();
  EXPECT_TRUE(installed) << ss(err);
  EXPECT_EQ(option("ZNINTL_DIS_USER"), "alice");
  znbSubjectRelease();
  EXPECT_FALSE(probeEntryExists());
}

TEST_F(ProcessSubject, InstallingAuthenticationUsesTheConfiguredDefaults) {
  setOption("BASE/AUTH_SERVER_LOC", concat("  ", location_, "\t"));
  setOption("BASE/AUTH_SERVER_USER", "alice");
  setOption("BASE/AUTH_SERVER_PASS", "alice-pw");
  ASSubject* installed = nullptr;
  ZnbString err("stale", true);
  ASSERT_TRUE(znbSubjectAuthenticate(zs(""), zs(""), &installed, &err)) << ss(err);
  EXPECT_TRUE(err.isNull());
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(option("ZNINTL_DIS_USER"), "alice");

  // Arguments win over the options; a second installation is refused and
  // its new subject does not leak (the sanitizer build checks).
  ASSubject* other = nullptr;
  EXPECT_FALSE(znbSubjectAuthenticate(zs("bob"), zs(kBobPassword), &other, &err));
  EXPECT_EQ(ss(err), "A process wide subject is already assigned.");
  EXPECT_EQ(other, nullptr);

  ZnbSubjectInfoParm info;
  ASSERT_TRUE(znbSubjectInfo(true, &info, &err)) << ss(err);
  EXPECT_EQ(ss(info.name), "alice");
  EXPECT_EQ(ss(info.serverLocation), location_);  // the option, trimmed

  ZnbString user;
  ZnbString password;
  ASSERT_TRUE(znbSubjectCredentials(zs("db"), user, password, &err)) << ss(err);
  EXPECT_EQ(ss(user), "dbuser");
  EXPECT_EQ(ss(password), kDbPassword);
  ASSERT_TRUE(znbSubjectCredentials(zs("MAIL"), zs(""), user, password, &err)) << ss(err);
  EXPECT_EQ(ss(user), "alice.mail");

  // The functions above gave back every reference they took.
  znbSubjectRelease();
  EXPECT_EQ(option("ZNINTL_DIS_USER"), "<unset>");
  EXPECT_FALSE(probeEntryExists());

  // A wrong default password fails without installing anything.
  setOption("BASE/AUTH_SERVER_PASS", "wrong");
  EXPECT_FALSE(znbSubjectAuthenticate(zs(""), zs(""), &installed, &err));
  EXPECT_EQ(installed, nullptr);
  EXPECT_EQ(ss(err).rfind("Failed to authenticate user 'alice'", 0), 0u) << ss(err);
  EXPECT_FALSE(probeEntryExists());
}

TEST_F(ProcessSubject, RefreshFailureResetsInfoAndReportsTheToolkitText) {
  ASSubject* subject = login("locked", "locked-pw");
  ZnbString err;
  ASSERT_TRUE(znbSubjectSet(subject, &err));
  // Three failures lock the account; the installed subject's refresh then fails.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("locked", "nope", false), nullptr);
  ZnbSubjectInfoParm info;
  info.identityType = 9;
  EXPECT_FALSE(znbSubjectInfo(true, &info, &err));
  EXPECT_FALSE(ss(err).empty()) << "the toolkit's reason";
  EXPECT_EQ(info.identityType, 0);
  EXPECT_TRUE(info.name.isNull());
  // Without the refresh the subject still reads.
  ASSERT_TRUE(znbSubjectInfo(false, &info, &err)) << ss(err);
  EXPECT_EQ(ss(info.name), "locked");
  znbSubjectRelease();
  EXPECT_FALSE(probeEntryExists());
}

TEST_F(ProcessSubject, CEntryPointsInstallReleaseAndReportFailures) {
  setOption("BASE/AUTH_SERVER_LOC", location_);
  const char* error = nullptr;
  EXPECT_EQ(znbGblSubjectAuth("alice", "wrong", &error), 1);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::string(error).rfind("Failed to authenticate user 'alice'", 0), 0u) << error;

  // A null error pointer: the failure is reported by the result alone and
  // the buffer keeps the earlier text.
  const std::string before = error;
  EXPECT_EQ(znbGblSubjectAuth("bob", "wrong", nullptr), 1);
  EXPECT_EQ(std::string(error), before);

  // A text longer than the buffer is cut to at most 2047 bytes, before a
  // character that does not fit whole: here the 2047th byte would be the
  // first of the two bytes of an "é".
  const std::string prefix = "Failed to authenticate user '";
  const std::string longUser = concat(std::string(2046 - prefix.size(), 'u'), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(znbGblSubjectAuth(longUser.c_str(), "x", &error), 1);
  EXPECT_EQ(std::string(error), concat(prefix, std::string(2046 - prefix.size(), 'u')));

  EXPECT_EQ(znbGblSubjectAuth("alice", "alice-pw", &error), 0);
  EXPECT_EQ(option("ZNINTL_DIS_USER"), "alice");
  EXPECT_EQ(znbGblSubjectRelease(), 0);
  EXPECT_EQ(option("ZNINTL_DIS_USER"), "<unset>");
  EXPECT_FALSE(probeEntryExists());
}

}  // namespace
