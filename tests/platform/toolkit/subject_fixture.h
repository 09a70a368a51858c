// A small real directory for the subject tests, built with the
// administration calls in a temporary folder, and a fixed password key.
//
// Users: alice (dev, so staff by nesting), bob (ops, so ADMINISTRATORS by
// nesting), carol (domain CORP, in no group). Groups: staff > dev, and
// ADMINISTRATORS > ops. Logins: "own" (ORACLE scott/tiger) consumed by
// alice, "shared" (oracle and SAP) consumed by staff. Servers: hv1
// (HVSERVER) and web (HTTP), hv1 deploys "jobs/nightly".
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hvtk.h"
#include "testing/secret_canary.h"
#include "hvtk_admin.h"
#include "hvtk_subject.h"
#include "testing/temp_dir.h"

namespace znb::testing {

struct SubjectDeleter {
  void operator()(ASSubject* subject) const { asSubjectDestroy(subject); }
};
using SubjectPtr = std::unique_ptr<ASSubject, SubjectDeleter>;

constexpr char kBadCredentials[] = "Unknown user or wrong password.";

// Every password of the directory, by user.
constexpr char kAlicePassword[] = "alice pw \xC3\xA9";
// Bob signs on with the suite's secret canary, so the leak check sees it.
constexpr char kBobPassword[] = ZNB_SECRET_CANARY;
constexpr char kCarolPassword[] = "carol-pw";

// The 32 bytes seed, seed+1, ... of a test key file.
inline std::string keyBytes(int seed) {
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(seed + i));
  return key;
}

inline std::string processOwnerName() {
  const struct passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

class SubjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dkTestResetSettings();
    useKey(dir_.file("pwkey.bin"), 7);
    location_ = "sqlite://" + dir_.file("directory.db");
    DkDirectorySettings settings;
    settings.scryptLogN = 10;
    settings.lockoutThreshold = 3;
    settings.lockoutSeconds = 600;
    ASSERT_EQ(dkDirectoryCreate(location_.c_str(), &settings, &admin_), 0) << dkDirectoryLastOpenError();
    admin("domain", dkDirectoryAddDomain(admin_, "CORP", "Corporate", 1, 0, 1));
    admin("alice", dkDirectoryAddUser(admin_, "alice", kAlicePassword, "Alice A.", nullptr));
    admin("bob", dkDirectoryAddUser(admin_, "bob", kBobPassword, "Bob B.", ""));
    admin("carol", dkDirectoryAddUser(admin_, "carol", kCarolPassword, "Carol C.", "CORP"));
    admin("staff", dkDirectoryAddGroup(admin_, "staff", "All staff"));
    admin("dev", dkDirectoryAddGroup(admin_, "dev", "Developers"));
    admin("ops", dkDirectoryAddGroup(admin_, "ops", "Operators"));
    admin("staff>dev", dkDirectoryAddMember(admin_, "staff", "dev"));
    admin("dev>alice", dkDirectoryAddMember(admin_, "dev", "alice"));
    admin("ops>bob", dkDirectoryAddMember(admin_, "ops", "bob"));
    admin("admins>ops", dkDirectoryAddMember(admin_, "ADMINISTRATORS", "ops"));
    admin("own", dkDirectoryAddLogin(admin_, "own", "Own login"));
    admin("own creds", dkDirectorySetLoginCredentials(admin_, "own", "ORACLE", "scott", "tiger"));
    admin("own>alice", dkDirectoryAddLoginConsumer(admin_, "own", "alice"));
    admin("shared", dkDirectoryAddLogin(admin_, "shared", "Shared login"));
    admin("shared creds", dkDirectorySetLoginCredentials(admin_, "shared", "oracle", "team", "team-pw"));
    admin("shared sap", dkDirectorySetLoginCredentials(admin_, "shared", "SAP", "sapuser", "sap-pw"));
    admin("shared>staff", dkDirectoryAddLoginConsumer(admin_, "shared", "staff"));
    admin("subject", dkDirectoryAddSubject(admin_, "auditor", "Reads the logs"));
    DkServerRecord hv{"HVSERVER", "hv1", "Job server", "https", "hv1.example", "8443", "CORP", "basic", ""};
    DkServerRecord web{"HTTP", "web", "Web", "http", "web.example", "80", "", "none", "http://proxy:3128"};
    admin("hv1", dkDirectoryAddServer(admin_, &hv));
    admin("web", dkDirectoryAddServer(admin_, &web));
    admin("job", dkDirectoryAddDeployedJob(admin_, "hv1", "jobs/nightly", "/deploy/nightly.job"));
  }

  void TearDown() override {
    dkDirectoryClose(admin_);
    dkTestResetSettings();
    dkTestForgetPasswordKey();
  }

  void admin(const char* what, int rc) { ASSERT_EQ(rc, 0) << what << ": " << dkDirectoryGetErrorMessage(admin_); }

  // Writes a key file of bytes seed, seed+1, ... at `path` and makes it the
  // toolkit's password key.
  static void useKey(const std::string& path, int seed) {
    std::ofstream(path, std::ios::binary) << keyBytes(seed);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    dkSetKeyValue("TKN/PW_KEY_FILE", path.c_str());
    dkTestForgetPasswordKey();
  }

  // asAuthenticate on this directory; the result code, the subject in *out.
  int authenticate(const std::string& user, const std::string& password, ASSubject** out, double now = 45000.5) {
    return asAuthenticate(location_.c_str(), static_cast<int>(location_.size()), user.data(),
                          static_cast<int>(user.size()), password.data(), static_cast<int>(password.size()), now,
                          out);
  }

  // A subject for `user` that must authenticate.
  ASSubject* login(const std::string& user, const std::string& password) {
    ASSubject* subject = nullptr;
    const int rc = authenticate(user, password, &subject);
    EXPECT_EQ(rc, 0) << user << ": " << (subject ? asSubjectGetErrorMessage(subject) : "no subject");
    if (rc != 0) {
      asSubjectDestroy(subject);
      return nullptr;
    }
    return subject;
  }

  TempDir dir_;
  std::string location_;
  DkDirectory* admin_ = nullptr;
};

}  // namespace znb::testing
