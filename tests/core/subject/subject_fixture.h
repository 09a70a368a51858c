// Shared set-up of the subject tests: a fresh options registry, a password
// key file in a private directory, and a real user directory built with the
// toolkit's administration calls (cheap password hashing so tests stay fast).
//
// The directory holds:
//   users    alice (password "alice-pw", description "Alice A.", member of
//            staff), bob (kBobPassword, no group), carol ("carol-pw", domain
//            CORP), locked ("locked-pw")
//   groups   staff (member of everyone, a group of its own), everyone,
//            plus the directory's own PUBLIC and ADMINISTRATORS
//   domain   CORP ("Corporate", part of login, case-sensitive, not UPN)
//   logins   dbLogin: credentials for domain DB (dbuser / kDbPassword), consumed by
//            staff; aliceLogin: domain MAIL (alice.mail / mailpw), consumed by
//            alice
//   subjects reporting ("Reporting identity")
//   servers  HVSERVER "jobs1" (host1:7001), HTTP "web" (host2:80, proxy)
//   jobs     "/jobs/daily.job" deployed on jobs1 as "daily.bin"
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/config/options_registry.h"
#include "hvtk.h"
#include "testing/concat.h"
#include "testing/secret_canary.h"
#include "testing/temp_dir.h"
#include "znb/options.h"
#include "znb/singleton.h"
#include "znb/subject.h"

namespace znb::testing {

// Bob's password and the stored DB credential are the suite's secret canary,
// so the leak check after the run would find them anywhere they leaked.
inline constexpr char kBobPassword[] = ZNB_SECRET_CANARY;
inline constexpr char kDbPassword[] = ZNB_SECRET_CANARY;

inline ZnbString zs(const std::string& text) { return ZnbString(text.c_str(), false); }
inline std::string ss(const ZnbString& text) { return text.isNull() ? "<null>" : text.asCstr(); }

class SubjectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(znb::config::createOptionsRegistry());
    options_ = znbGetConfigOptions(ZnbString("", true));
    ASSERT_NE(options_, nullptr);
    dkTestResetSettings();
    dkSetKeyValue("TKN/PW_KEY_FILE", dir_.file("pwkey.bin").c_str());
    dkTestForgetPasswordKey();
    location_ = concat("sqlite://", dir_.file("directory.db"));
    buildDirectory();
  }

  void TearDown() override {
    // Whatever a failed test left installed goes, so the next test starts
    // with no process-wide subject.
    for (int i = 0; i < 100 && probeEntryExists(); ++i) znbSubjectRelease();
    dkTestResetSettings();
    dkTestForgetPasswordKey();
    znb::config::destroyOptionsRegistry();
  }

  void buildDirectory() {
    DkDirectorySettings settings;
    settings.scryptLogN = 10;
    settings.lockoutThreshold = 3;
    settings.lockoutSeconds = 600;
    DkDirectory* d = nullptr;
    ASSERT_EQ(dkDirectoryCreate(location_.c_str(), &settings, &d), 0) << dkDirectoryLastOpenError();
    auto ok = [&](int rc) { ASSERT_EQ(rc, 0) << dkDirectoryGetErrorMessage(d); };
    ok(dkDirectoryAddDomain(d, "CORP", "Corporate", 1, 1, 0));
    ok(dkDirectoryAddUser(d, "alice", "alice-pw", "Alice A.", nullptr));
    ok(dkDirectoryAddUser(d, "bob", kBobPassword, "Bob B.", nullptr));
    ok(dkDirectoryAddUser(d, "carol", "carol-pw", "Carol C.", "CORP"));
    ok(dkDirectoryAddUser(d, "locked", "locked-pw", "", nullptr));
    ok(dkDirectoryAddGroup(d, "staff", "Staff"));
    ok(dkDirectoryAddGroup(d, "everyone", "Everyone"));
    ok(dkDirectoryAddMember(d, "staff", "alice"));
    ok(dkDirectoryAddMember(d, "everyone", "staff"));
    ok(dkDirectoryAddLogin(d, "dbLogin", "Database login"));
    ok(dkDirectorySetLoginCredentials(d, "dbLogin", "DB", "dbuser", kDbPassword));
    ok(dkDirectoryAddLoginConsumer(d, "dbLogin", "staff"));
    ok(dkDirectoryAddLogin(d, "aliceLogin", "Alice's mail"));
    ok(dkDirectorySetLoginCredentials(d, "aliceLogin", "MAIL", "alice.mail", "mailpw"));
    ok(dkDirectoryAddLoginConsumer(d, "aliceLogin", "alice"));
    ok(dkDirectoryAddSubject(d, "reporting", "Reporting identity"));
    DkServerRecord jobs{"HVSERVER", "jobs1", "Job server", "http", "host1", "7001", "CORP", "basic", ""};
    DkServerRecord web{"HTTP", "web", "Web server", "https", "host2", "80", "", "none", "http://proxy:3128"};
    ok(dkDirectoryAddServer(d, &jobs));
    ok(dkDirectoryAddServer(d, &web));
    ok(dkDirectoryAddDeployedJob(d, "jobs1", "/jobs/daily.job", "daily.bin"));
    dkDirectoryClose(d);
  }

  // Authenticates against the test directory; null (with a test failure
  // when `expectSuccess`) on failure.
  ASSubject* login(const char* user, const char* password, bool expectSuccess = true) {
    ASSubject* subject = nullptr;
    ZnbString err;
    const bool ok = znbSubjectAuthenticate(zs(location_), zs(user), zs(password), &subject, &err);
    if (expectSuccess) {
      EXPECT_TRUE(ok) << ss(err);
    }
    return ok ? subject : nullptr;
  }

  void setOption(const char* key, const std::string& value) {
    ASSERT_TRUE(options_->setEntry(ZnbString(key, true), zs(value)));
  }
  // The option's value, or "<unset>".
  std::string option(const char* key) {
    ZnbString value;
    return options_->getEntry(ZnbString(key, true), &value, false) ? ss(value) : "<unset>";
  }

  // True when the registry holds an entry for the process-wide subject
  // (found without creating one that stays).
  static bool probeEntryExists() {
    Probe probe;
    bool created = false;
    if (!probe.initialize(&created)) return false;
    probe.terminate();
    return !created;
  }

  TempDir dir_;
  std::string location_;
  ZnbConfigOptions* options_ = nullptr;

  // A handle on the process-wide subject's entry that holds no subject of
  // its own: as an access does before it finds there is none.
  class Probe : public ZnbAutoSingleton {
   public:
    const char* getId() override { return "ZNB_Subject"; }
    void* createObject() override { return nullptr; }
    void deleteObject(void*) override {}
  };
};

}  // namespace znb::testing
