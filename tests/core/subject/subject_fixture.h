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
//
// The same directory is served by either back end: the embedded file made
// per test, or (kLdap) one slapd per test process seeded with the same
// entries, read through the service account cn=service,ou=system. Suites
// that run over both derive from DirectoryKindFixture and are instantiated
// with ZNB_BOTH_DIRECTORIES.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/options_registry.h"
#include "hvtk.h"
#include "testing/concat.h"
#include "testing/secret_canary.h"
#include "testing/slapd_server.h"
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

enum class DirectoryKind { kEmbedded, kLdap };

inline std::string directoryKindName(const ::testing::TestParamInfo<DirectoryKind>& info) {
  return info.param == DirectoryKind::kLdap ? "Ldap" : "Embedded";
}

// The LDAP server of this test process, started at first use with the
// fixture's directory; its password key file stays fixed for the process,
// since the stored credentials are encoded with it.
struct LdapDirectory {
  static constexpr char kSuffix[] = "dc=example,dc=com";
  static constexpr char kServiceDn[] = "cn=service,ou=system,dc=example,dc=com";
  static constexpr char kServicePassword[] = "service-pw";

  TempDir keys;
  std::unique_ptr<SlapdServer> server;
  std::string error;

  std::string keyFile() const { return keys.file("pwkey.bin"); }

  static LdapDirectory& shared() {
    static LdapDirectory* instance = [] {
      auto* made = new LdapDirectory();
      std::string key;
      for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(40 + i));
      made->keys.write("pwkey.bin", key);
      ::chmod(made->keyFile().c_str(), 0600);
      dkSetKeyValue("TKN/PW_KEY_FILE", made->keyFile().c_str());
      dkTestForgetPasswordKey();
      made->server = SlapdServer::start(kSuffix, seed(), &made->error);
      dkTestResetSettings();
      dkTestForgetPasswordKey();
      return made;
    }();
    return *instance;
  }

  static std::string encoded(const char* plain) {
    char out[512];
    return asEncodePW(plain, kAsPWMethodAesGcm, out, 511) == 0 ? std::string(out) : std::string("<unencodable>");
  }

  static std::string seed() {
    const std::string base = kSuffix;
    std::string ldif;
    const auto entry = [&](const std::string& text) { ldif += text + "\n"; };
    for (const char* ou : {"system", "people", "groups", "config", "servers"}) {
      entry(concat("dn: ou=", ou, ",", base, "\nobjectClass: organizationalUnit\nou: ", ou, "\n"));
    }
    entry(concat("dn: ", kServiceDn, "\nobjectClass: person\ncn: service\nsn: service\nuserPassword: ",
                 SlapdServer::ssha(kServicePassword), "\n"));
    const auto user = [&](const char* uid, const char* password, const char* description, const char* domain) {
      std::string text = concat("dn: uid=", uid, ",ou=people,", base, "\nobjectClass: inetOrgPerson\n",
                                "objectClass: znbAccount\nuid: ", uid, "\ncn: ", uid, "\nsn: ", uid,
                                "\nuserPassword: ", SlapdServer::ssha(password), "\n");
      if (description[0] != '\0') text += concat("description: ", description, "\n");
      if (domain != nullptr) text += concat("znbDomainName: ", domain, "\n");
      entry(text);
    };
    user("alice", "alice-pw", "Alice A.", nullptr);
    user("bob", kBobPassword, "Bob B.", nullptr);
    user("carol", "carol-pw", "Carol C.", "CORP");
    user("locked", "locked-pw", "", nullptr);
    const auto group = [&](const char* cn, const char* description, const std::vector<std::string>& members) {
      std::string text = concat("dn: cn=", cn, ",ou=groups,", base, "\nobjectClass: groupOfNames\ncn: ", cn, "\n");
      if (description[0] != '\0') text += concat("description: ", description, "\n");
      for (const std::string& m : members) text += concat("member: ", m, "\n");
      entry(text);
    };
    // groupOfNames needs a member: a placeholder that names no entry.
    group("ADMINISTRATORS", "Administrators of the installation", {concat("cn=nobody,ou=system,", base)});
    group("staff", "Staff", {concat("uid=alice,ou=people,", base)});
    group("everyone", "Everyone", {concat("cn=staff,ou=groups,", base)});
    entry(concat("dn: cn=CORP,ou=config,", base, "\nobjectClass: znbDomain\ncn: CORP\ndescription: Corporate\n",
                 "znbPartOfLogin: TRUE\nznbCaseSensitive: TRUE\nznbUpn: FALSE\n"));
    const auto login = [&](const char* cn, const char* description, const char* domain, const char* user,
                           const char* password, const std::string& consumer) {
      entry(concat("dn: cn=", cn, ",ou=config,", base, "\nobjectClass: znbLogin\ncn: ", cn, "\ndescription: ",
                   description, "\nznbConsumer: ", consumer, "\n"));
      entry(concat("dn: znbDomainName=", domain, ",cn=", cn, ",ou=config,", base,
                   "\nobjectClass: znbCredential\nznbDomainName: ", domain, "\nuid: ", user,
                   "\nznbEncodedPassword: ", encoded(password), "\n"));
    };
    login("dbLogin", "Database login", "DB", "dbuser", kDbPassword, concat("cn=staff,ou=groups,", base));
    login("aliceLogin", "Alice's mail", "MAIL", "alice.mail", "mailpw", concat("uid=alice,ou=people,", base));
    entry(concat("dn: cn=reporting,ou=config,", base,
                 "\nobjectClass: znbIdentity\ncn: reporting\ndescription: Reporting identity\n"));
    entry(concat("dn: cn=jobs1,ou=servers,", base, "\nobjectClass: znbServer\ncn: jobs1\nznbServerType: HVSERVER\n",
                 "description: Job server\nznbProtocol: http\nznbHost: host1\nznbPort: 7001\n",
                 "znbDomainName: CORP\nznbAuthType: basic\n"));
    entry(concat("dn: cn=web,ou=servers,", base, "\nobjectClass: znbServer\ncn: web\nznbServerType: HTTP\n",
                 "description: Web server\nznbProtocol: https\nznbHost: host2\nznbPort: 80\n",
                 "znbAuthType: none\nznbProxyURL: http://proxy:3128\n"));
    entry(concat("dn: znbJobPath=/jobs/daily.job,cn=jobs1,ou=servers,", base,
                 "\nobjectClass: znbDeployedJob\nznbJobPath: /jobs/daily.job\nznbDeployedFile: daily.bin\n"));
    return ldif;
  }
};
inline std::string ss(const ZnbString& text) { return text.isNull() ? "<null>" : text.asCstr(); }

class SubjectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(znb::config::createOptionsRegistry());
    options_ = znbGetConfigOptions(ZnbString("", true));
    ASSERT_NE(options_, nullptr);
    dkTestResetSettings();
    if (kind() == DirectoryKind::kLdap) {
      LdapDirectory& ldap = LdapDirectory::shared();
      ASSERT_NE(ldap.server, nullptr) << ldap.error;
      dkSetKeyValue("TKN/PW_KEY_FILE", ldap.keyFile().c_str());
      dkSetKeyValue("TKN/LDAP_CA_FILE", ldap.server->caFile().c_str());
      dkTestForgetPasswordKey();
      location_ = ldap.server->location();
      char text[256];
      int length = sizeof text;
      ASSERT_EQ(dkSetAuthServerLoc(location_.c_str(), nullptr, LdapDirectory::kServiceDn,
                                   LdapDirectory::kServicePassword, 0, text, &length),
                0);
      return;
    }
    dkSetKeyValue("TKN/PW_KEY_FILE", dir_.file("pwkey.bin").c_str());
    dkTestForgetPasswordKey();
    location_ = concat("sqlite://", dir_.file("directory.db"));
    buildDirectory();
  }

  virtual DirectoryKind kind() const { return DirectoryKind::kEmbedded; }

  // Adds a user to the directory under test (removed again at the end of
  // the test for the shared LDAP server).
  void addUser(const std::string& name, const char* password, const char* description) {
    if (kind() == DirectoryKind::kLdap) {
      const std::string dn = concat("uid=", name, ",ou=people,", LdapDirectory::kSuffix);
      std::string error;
      ASSERT_TRUE(LdapDirectory::shared().server->modify(
          concat("dn: ", dn, "\nchangetype: add\nobjectClass: inetOrgPerson\nobjectClass: znbAccount\nuid: ", name,
                 "\ncn: ", name, "\nsn: ", name, "\ndescription: ", description, "\nuserPassword: ",
                 SlapdServer::ssha(password), "\n"),
          &error))
          << error;
      addedLdapEntries_.push_back(dn);
      return;
    }
    DkDirectory* d = nullptr;
    ASSERT_EQ(dkDirectoryOpen(location_.c_str(), &d), 0) << dkDirectoryLastOpenError();
    EXPECT_EQ(dkDirectoryAddUser(d, name.c_str(), password, description, nullptr), 0) << dkDirectoryGetErrorMessage(d);
    dkDirectoryClose(d);
  }

  void setTrusted(const std::string& name) {
    if (kind() == DirectoryKind::kLdap) {
      std::string error;
      ASSERT_TRUE(LdapDirectory::shared().server->modify(
          concat("dn: uid=", name, ",ou=people,", LdapDirectory::kSuffix,
                 "\nchangetype: modify\nreplace: znbTrusted\nznbTrusted: TRUE\n"),
          &error))
          << error;
      return;
    }
    DkDirectory* d = nullptr;
    ASSERT_EQ(dkDirectoryOpen(location_.c_str(), &d), 0) << dkDirectoryLastOpenError();
    EXPECT_EQ(dkDirectorySetTrusted(d, name.c_str(), 1), 0) << dkDirectoryGetErrorMessage(d);
    dkDirectoryClose(d);
  }

  void TearDown() override {
    // Whatever a failed test left installed goes, so the next test starts
    // with no process-wide subject.
    for (int i = 0; i < 100 && probeEntryExists(); ++i) znbSubjectRelease();
    for (const std::string& dn : addedLdapEntries_) {
      std::string error;
      EXPECT_TRUE(LdapDirectory::shared().server->modify(concat("dn: ", dn, "\nchangetype: delete\n"), &error))
          << error;
    }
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
  std::vector<std::string> addedLdapEntries_;

  // A handle on the process-wide subject's entry that holds no subject of
  // its own: as an access does before it finds there is none.
  class Probe : public ZnbAutoSingleton {
   public:
    const char* getId() override { return "ZNB_Subject"; }
    void* createObject() override { return nullptr; }
    void deleteObject(void*) override {}
  };
};

// A suite that runs over both back ends.
class DirectoryKindFixture : public SubjectFixture, public ::testing::WithParamInterface<DirectoryKind> {
 protected:
  DirectoryKind kind() const override { return GetParam(); }
};

#define ZNB_BOTH_DIRECTORIES(suite)                                                                           \
  INSTANTIATE_TEST_SUITE_P(, suite,                                                                         \
                           ::testing::Values(::znb::testing::DirectoryKind::kEmbedded,                      \
                                             ::znb::testing::DirectoryKind::kLdap),                         \
                           ::znb::testing::directoryKindName)

}  // namespace znb::testing
