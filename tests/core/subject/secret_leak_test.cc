// The secret canary as account password, wrong password and stored
// credential, followed through every path a password takes: no error text,
// token, encoded form or byte of the directory file may hold it, and it comes
// back only where it is asked for. Failures here never print the text they
// searched, so a leak does not leak further into the test log.

#include <gtest/gtest.h>

#include <string>

#include "subject_fixture.h"
#include "testing/secret_canary.h"

namespace znb::testing {
namespace {

bool holdsCanary(const std::string& text) { return text.find(kSecretCanary) != std::string::npos; }
bool holdsCanary(const ZnbString& text) { return holdsCanary(ss(text)); }

class SecretLeak : public SubjectFixture {
 protected:
  void SetUp() override {
    SubjectFixture::SetUp();
    DkDirectory* d = nullptr;
    ASSERT_EQ(dkDirectoryOpen(location_.c_str(), &d), 0) << dkDirectoryLastOpenError();
    ASSERT_EQ(dkDirectoryAddUser(d, "dana", kSecretCanary, "Dana D.", nullptr), 0) << dkDirectoryGetErrorMessage(d);
    ASSERT_EQ(dkDirectoryAddLogin(d, "vault", "Vault login"), 0) << dkDirectoryGetErrorMessage(d);
    ASSERT_EQ(dkDirectorySetLoginCredentials(d, "vault", "VAULT", "vault.user", kSecretCanary), 0)
        << dkDirectoryGetErrorMessage(d);
    ASSERT_EQ(dkDirectoryAddLoginConsumer(d, "vault", "dana"), 0) << dkDirectoryGetErrorMessage(d);
    // Refused changes that carry the password: their texts are checked too.
    EXPECT_NE(dkDirectoryAddUser(d, "dana", kSecretCanary, "", nullptr), 0);
    EXPECT_FALSE(holdsCanary(std::string(dkDirectoryGetErrorMessage(d)))) << "a refused user's error text";
    EXPECT_NE(dkDirectorySetPassword(d, "nobody-here", kSecretCanary), 0);
    EXPECT_FALSE(holdsCanary(std::string(dkDirectoryGetErrorMessage(d)))) << "a refused password's error text";
    EXPECT_NE(dkDirectorySetLoginCredentials(d, "no-login", "VAULT", "u", kSecretCanary), 0);
    EXPECT_FALSE(holdsCanary(std::string(dkDirectoryGetErrorMessage(d)))) << "refused credentials' error text";
    dkDirectoryClose(d);
  }

  // Every file the directory keeps beside its name (the database and its
  // write-ahead log), read whole.
  std::string directoryBytes() {
    std::string all;
    for (const char* suffix : {"", "-wal", "-journal"}) all += TempDir::read(concat(dir_.file("directory.db"), suffix));
    return all;
  }
};

TEST_F(SecretLeak, StoredPasswordsAreNeitherInTheFileNorInAnyText) {
  // The file does hold what was stored beside the password.
  ASSERT_NE(directoryBytes().find("vault.user"), std::string::npos);
  EXPECT_FALSE(holdsCanary(directoryBytes())) << "the password is stored in the directory file";

  // Signing on with it works; every failure's text leaves it out.
  ASSubject* dana = login("dana", kSecretCanary);
  ASSERT_NE(dana, nullptr);
  for (const char* user : {"alice", "nobody-here", ""}) {
    ASSubject* subject = nullptr;
    ZnbString err;
    EXPECT_FALSE(znbSubjectAuthenticate(zs(location_), zs(user), zs(kSecretCanary), &subject, &err)) << user;
    EXPECT_EQ(subject, nullptr);
    EXPECT_FALSE(holdsCanary(err)) << "the failure text for '" << user << "' holds the password";
  }
  // Until the account locks: the lock's text leaves it out as well.
  for (int i = 0; i < 4; ++i) {
    ASSubject* subject = nullptr;
    ZnbString err;
    EXPECT_FALSE(znbSubjectAuthenticate(zs(location_), zs("alice"), zs(kSecretCanary), &subject, &err));
    EXPECT_FALSE(holdsCanary(err)) << "attempt " << i << " holds the password";
  }

  // The stored credential comes back where it is asked for, and only there.
  ZnbString user;
  ZnbString password;
  ZnbString err;
  ASSERT_TRUE(znbSubjectCredentials(dana, zs("vault"), user, password, &err)) << ss(err);
  EXPECT_EQ(ss(user), "vault.user");
  EXPECT_TRUE(ss(password) == kSecretCanary) << "the stored credential did not come back whole";
  password.setNull(true);
  EXPECT_FALSE(znbSubjectCredentials(dana, zs("NOPE"), user, password, &err));
  EXPECT_FALSE(holdsCanary(err));

  // A token of the subject and the token credentials carry no password.
  ZnbString token;
  ASSERT_TRUE(znbSubjectSerialize(dana, &token, &err)) << ss(err);
  EXPECT_FALSE(holdsCanary(token)) << "the serialized subject holds the password";
  ASSERT_TRUE(znbSubjectCredentials(dana, zs(""), zs("VEXTOKEN"), user, password, &err)) << ss(err);
  EXPECT_FALSE(holdsCanary(password)) << "the token credential holds the password";
  ZnbSubjectInfoParm info;
  ASSERT_TRUE(znbSubjectInfo(dana, &info, &err));
  for (const ZnbString* field : {&info.id, &info.name, &info.resolvedName, &info.description, &info.serverLocation})
    EXPECT_FALSE(holdsCanary(*field));
  znbSubjectDestroy(dana);
  EXPECT_FALSE(holdsCanary(directoryBytes())) << "signing on wrote the password to the directory file";
}

TEST_F(SecretLeak, EncodedFormsHoldNoPasswordAndRefusalsDoNotEchoIt) {
  ZnbString encoded;
  ZnbString err;
  ASSERT_TRUE(znbSubjectEncodePW(zs(kSecretCanary), encoded, &err)) << ss(err);
  EXPECT_FALSE(holdsCanary(encoded));
  const ZnbString stored = znbEncryptString(zs(kSecretCanary));
  EXPECT_FALSE(holdsCanary(stored));
  EXPECT_TRUE(ss(znbDecryptString(stored)) == kSecretCanary) << "the stored form did not decode back";

  // Every altered form is refused without the plain text in the answer.
  const std::string text = ss(encoded);
  for (size_t at : {size_t{8}, text.size() / 2, text.size() - 2}) {
    std::string altered = text;
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    ZnbString plain;
    EXPECT_FALSE(znbSubjectDecodePW(zs(altered), plain, &err)) << "position " << at;
    EXPECT_FALSE(holdsCanary(plain));
    EXPECT_FALSE(holdsCanary(err));
    EXPECT_FALSE(holdsCanary(znbDecryptString(zs(altered))));
    EXPECT_FALSE(holdsCanary(std::string(asPWLastError())));
  }
}

}  // namespace
}  // namespace znb::testing
