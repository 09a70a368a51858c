/*
 * Tests authentication and the single-subject calls against the fixture's directory: what a
 * signed-in subject reports, the one refusal text for every bad identity, lockout after failures,
 * process-owner sign-on, unusable directory locations, the installation's default location,
 * per-thread error texts and principal lookup by domain. refusal() takes a failed result and
 * checks that its subject carries only an error text. Some tests include subject_private.h to
 * count a subject's per-thread stores, and test hvtk::PerThreadText directly.
 */
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/toolkit/subject_fixture.h"
#include "subject_private.h"
#include "testing/concat.h"

namespace {

using znb::testing::concat;
using znb::testing::kAlicePassword;
using znb::testing::kBadCredentials;
using znb::testing::kBobPassword;
using znb::testing::kCarolPassword;
using znb::testing::processOwnerName;
using znb::testing::SubjectPtr;
using znb::testing::SubjectTest;

// The text of the failed authentication, which must come back on a subject
// that carries nothing else. (The subject is read through `out` after the
// call has run.)
std::string refusal(int rc, ASSubject** out) {
  // The authenticate call in the argument list has already run, so *out holds its subject.
  // SubjectPtr destroys it on every return path, including the early null return.
  ASSubject* subject = *out;
  SubjectPtr held(subject);
  EXPECT_NE(rc, 0);
  if (subject == nullptr) return "(no subject)";
  // A refused subject has an empty name and ID and refuses group queries.
  EXPECT_STREQ(asSubjectGetName(subject), "");
  EXPECT_STREQ(asSubjectGetID(subject), "");
  ASGroups* groups = nullptr;
  EXPECT_NE(asSubjectGroups(subject, 1, &groups), 0);
  asGroupsDestroy(groups);
  return asSubjectGetErrorMessage(subject);
}

TEST_F(SubjectTest, AuthenticatesAndDescribesTheUser) {
  SubjectPtr alice(login("alice", kAlicePassword));
  ASSERT_TRUE(alice);
  EXPECT_STRNE(asSubjectGetID(alice.get()), "");
  EXPECT_STREQ(asSubjectGetName(alice.get()), "alice");
  EXPECT_STREQ(asSubjectGetAuthDomain(alice.get()), "");
  EXPECT_STREQ(asSubjectGetResolved(alice.get()), "alice");
  EXPECT_STREQ(asSubjectGetDescription(alice.get()), "Alice A.");
  EXPECT_EQ(asSubjectGetURI(alice.get()), location_);
  // The auth time is the now argument the fixture's authenticate passes, 45000.5 by default.
  EXPECT_EQ(asSubjectGetAuthTime(alice.get()), 45000.5);
  EXPECT_EQ(asSubjectIdentityType(alice.get()), 0);
  EXPECT_EQ(asSubjectIsAdmin(alice.get()), 0);
  EXPECT_STREQ(asSubjectGetErrorMessage(alice.get()), "");

  // Connected once the subject itself reached the directory: by asking for
  // it, or by any query answered.
  EXPECT_EQ(asSubjectConnected(alice.get()), 0);
  EXPECT_EQ(asSubjectNeedsConnection(alice.get()), 0);
  EXPECT_EQ(asSubjectConnected(alice.get()), 1);
  SubjectPtr queried(login("alice", kAlicePassword));
  ASDomains* domains = nullptr;
  EXPECT_NE(asSubjectDomains(queried.get(), nullptr), 0);
  EXPECT_EQ(asSubjectConnected(queried.get()), 0);
  ASSERT_EQ(asSubjectDomains(queried.get(), &domains), 0);
  asDomainsDestroy(domains);
  EXPECT_EQ(asSubjectConnected(queried.get()), 1);

  // Refresh replaces the auth time with the value passed.
  EXPECT_EQ(asSubjectRefresh(alice.get(), 46000.25), 0);
  EXPECT_EQ(asSubjectGetAuthTime(alice.get()), 46000.25);

  SubjectPtr bob(login("bob", kBobPassword));
  ASSERT_TRUE(bob);
  EXPECT_EQ(asSubjectIsAdmin(bob.get()), 1) << "member of ADMINISTRATORS through ops";
  EXPECT_STRNE(asSubjectGetID(bob.get()), asSubjectGetID(alice.get()));

  SubjectPtr carol(login("carol@CORP", kCarolPassword));
  ASSERT_TRUE(carol);
  EXPECT_STREQ(asSubjectGetAuthDomain(carol.get()), "CORP");
  EXPECT_STREQ(asSubjectGetResolved(carol.get()), "carol@CORP");

  // On a null subject the getters return null, refresh fails and destroy is accepted.
  EXPECT_EQ(asSubjectGetName(nullptr), nullptr);
  EXPECT_EQ(asSubjectGetErrorMessage(nullptr), nullptr);
  EXPECT_NE(asSubjectRefresh(nullptr, 1), 0);
  asSubjectDestroy(nullptr);
}

TEST_F(SubjectTest, RefusesEveryBadIdentityWithOneText) {
  // Lockout is switched off so the many wrong attempts below cannot lock alice before the final
  // login, which shows she is still usable.
  DkDirectorySettings noLockout;
  ASSERT_EQ(dkDirectoryGetSettings(admin_, &noLockout), 0);
  noLockout.lockoutThreshold = 0;
  ASSERT_EQ(dkDirectorySetSettings(admin_, &noLockout), 0);
  const std::string alicePw = kAlicePassword;
  // Each case differs from alice's valid sign-on in one way: an unknown user, a wrong, empty or
  // one-byte-short password, an embedded NUL, an oversized name, quote and comment characters, or
  // odd bytes. Every case must get kBadCredentials.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nobody-here", alicePw},
      {"alice", "wrong"},
      {"alice", ""},
      {"alice", alicePw.substr(0, alicePw.size() - 1)},
      // A NUL inside the given length must not cut the text short.
      {std::string("alice\0x", 7), alicePw},
      {"alice", concat(alicePw, '\0', "tail")},
      {std::string(10000, 'a'), alicePw},
      {"al'ice\" OR 1=1 --", alicePw},
      {"\xFF\xFE\xC3", alicePw},
  };
  for (const auto& [user, password] : cases) {
    // An empty user is kept out because it selects process-owner sign-on, tested separately.
    ASSERT_NE(user, "");
    ASSubject* subject = nullptr;
    const int rc = authenticate(user, password, &subject);
    // The failure message prints the size, not the name, so a 10000-byte name stays out of the
    // output.
    EXPECT_EQ(refusal(rc, &subject), kBadCredentials) << "user of " << user.size() << " bytes";
  }
  SubjectPtr alice(login("alice", kAlicePassword));
  EXPECT_TRUE(alice);
}

TEST_F(SubjectTest, TakesLengthsAsGivenOrUpToTheNul) {
  const std::string tail = concat(location_, "IGNORED");
  ASSubject* subject = nullptr;
  // Explicit lengths cut the texts. The location's own size drops "IGNORED", and 5 takes "alice"
  // from "aliceXYZ". -1 reads up to the NUL.
  ASSERT_EQ(asAuthenticate(tail.c_str(), static_cast<int>(location_.size()), "aliceXYZ", 5, kAlicePassword, -1, 1,
                           &subject),
            0)
      << asSubjectGetErrorMessage(subject);
  EXPECT_STREQ(asSubjectGetName(subject), "alice");
  asSubjectDestroy(subject);

  subject = nullptr;
  // The password length excludes the appended "EXTRA", so bob's exact password is checked.
  ASSERT_EQ(asAuthenticate(location_.c_str(), -1, "bob", -1, ZNB_SECRET_CANARY "EXTRA", static_cast<int>(sizeof(ZNB_SECRET_CANARY) - 1), 1,
                           &subject), 0)
      << asSubjectGetErrorMessage(subject);
  asSubjectDestroy(subject);

  subject = nullptr;
  // A length of -2 is refused, as is a null output pointer.
  EXPECT_NE(asAuthenticate(location_.c_str(), -1, "bob", -2, kBobPassword, -1, 1, &subject), 0);
  asSubjectDestroy(subject);
  EXPECT_NE(asAuthenticate(location_.c_str(), -1, "bob", -1, kBobPassword, -1, 1, nullptr), 0);
}

TEST_F(SubjectTest, LocksAfterConsecutiveFailuresWithItsOwnText) {
  // With the fixture's threshold of 3, two failures give the ordinary text. The third locks bob,
  // after which even the right password gets a distinct text containing "lock".
  for (int i = 0; i < 2; ++i) {
    ASSubject* subject = nullptr;
    EXPECT_EQ(refusal(authenticate("bob", "nope", &subject), &subject), kBadCredentials);
  }
  ASSubject* subject = nullptr;
  refusal(authenticate("bob", "nope", &subject), &subject);  // the third: locks
  subject = nullptr;
  const std::string locked = refusal(authenticate("bob", kBobPassword, &subject), &subject);
  EXPECT_NE(locked, kBadCredentials);
  EXPECT_NE(locked, "");
  EXPECT_NE(locked.find("lock"), std::string::npos) << locked;

  ASSERT_EQ(dkDirectoryUnlockUser(admin_, "bob"), 0);
  SubjectPtr bob(login("bob", kBobPassword));
  ASSERT_TRUE(bob);

  // A subject of a user locked since refreshes no more.
  for (int i = 0; i < 3; ++i) {
    ASSubject* failed = nullptr;
    refusal(authenticate("bob", "nope", &failed), &failed);
  }
  EXPECT_NE(asSubjectRefresh(bob.get(), 50000), 0);
  EXPECT_NE(std::string(asSubjectGetErrorMessage(bob.get())).find("lock"), std::string::npos)
      << asSubjectGetErrorMessage(bob.get());
  EXPECT_EQ(asSubjectGetAuthTime(bob.get()), 45000.5);
}

TEST_F(SubjectTest, TrustsTheProcessOwnerOnlyWhenTheDirectoryDoes) {
  const std::string owner = processOwnerName();
  ASSERT_NE(owner, "");
  ASSubject* subject = nullptr;
  // An empty user and password ask for the process owner. This is refused while no such user
  // exists, and again while the user is not flagged with dkDirectorySetTrusted.
  EXPECT_EQ(refusal(authenticate("", "", &subject), &subject), kBadCredentials) << "no such user yet";

  ASSERT_EQ(dkDirectoryAddUser(admin_, owner.c_str(), "owner-pw", "The owner", nullptr), 0)
      << dkDirectoryGetErrorMessage(admin_);
  subject = nullptr;
  EXPECT_EQ(refusal(authenticate("", "anything", &subject), &subject), kBadCredentials) << "not trusted";

  ASSERT_EQ(dkDirectorySetTrusted(admin_, owner.c_str(), 1), 0) << dkDirectoryGetErrorMessage(admin_);
  subject = nullptr;
  // Null user and password with length 0 act like empty ones. Identity type 1 marks this kind of
  // sign-on.
  ASSERT_EQ(asAuthenticate(location_.c_str(), -1, nullptr, 0, nullptr, 0, 7, &subject), 0)
      << asSubjectGetErrorMessage(subject);
  SubjectPtr ownerSubject(subject);
  EXPECT_EQ(asSubjectGetName(subject), owner);
  EXPECT_EQ(asSubjectIdentityType(subject), 1);
  EXPECT_EQ(asSubjectRefresh(subject, 8), 0) << asSubjectGetErrorMessage(subject);

  // A user of that name with a password stays an ordinary identity.
  SubjectPtr byPassword(login(owner, "owner-pw"));
  ASSERT_TRUE(byPassword);
  EXPECT_EQ(asSubjectIdentityType(byPassword.get()), 0);

  // Clearing the flag makes the owner-type subject fail to refresh, while the password subject of
  // the same user still refreshes.
  ASSERT_EQ(dkDirectorySetTrusted(admin_, owner.c_str(), 0), 0);
  EXPECT_NE(asSubjectRefresh(subject, 9), 0);
  EXPECT_EQ(asSubjectRefresh(byPassword.get(), 9), 0) << asSubjectGetErrorMessage(byPassword.get());
}

TEST_F(SubjectTest, ExplainsAnUnusableDirectory) {
  const std::vector<std::string> locations = {
      concat("sqlite://", dir_.file("missing.db")),
      concat("sqlite://", dir_.write("corrupt.db", std::string(8192, 'x'))),
      dir_.file("directory.db"),  // no scheme
      "nosuchscheme://x",
  };
  // A missing file, 8192 bytes of 'x', a path without a scheme and an unknown scheme must each be
  // refused with a non-empty text other than kBadCredentials.
  for (const std::string& where : locations) {
    ASSubject* subject = nullptr;
    const int rc = asAuthenticate(where.c_str(), -1, "alice", -1, kAlicePassword, -1, 1, &subject);
    const std::string text = refusal(rc, &subject);
    EXPECT_NE(text, kBadCredentials) << where;
    EXPECT_NE(text, "") << where;
  }
}

TEST_F(SubjectTest, EmptyLocationMeansTheInstallationsDirectory) {
  const std::string home = dir_.file("home");
  std::filesystem::create_directories(home + "/etc");
  const char* previous = getenv("ZNEXEC_HOME");
  const std::string kept = previous ? previous : "";
  setenv("ZNEXEC_HOME", home.c_str(), 1);
  const std::string installed = concat("sqlite://", home, "/etc/directory.db");
  DkDirectorySettings settings;
  settings.scryptLogN = 10;
  DkDirectory* other = nullptr;
  ASSERT_EQ(dkDirectoryCreate(installed.c_str(), &settings, &other), 0) << dkDirectoryLastOpenError();
  ASSERT_EQ(dkDirectoryAddUser(other, "dora", "dora-pw", "", nullptr), 0);
  dkDirectoryClose(other);

  ASSubject* subject = nullptr;
  // An empty location resolves to the directory under ZNEXEC_HOME/etc. The variable is restored
  // before the asserts so a failing ASSERT cannot leave it changed.
  const int rc = asAuthenticate("", 0, "dora", -1, "dora-pw", -1, 1, &subject);
  SubjectPtr dora(subject);
  if (previous) {
    setenv("ZNEXEC_HOME", kept.c_str(), 1);
  } else {
    unsetenv("ZNEXEC_HOME");
  }
  ASSERT_EQ(rc, 0) << asSubjectGetErrorMessage(subject);
  EXPECT_EQ(asSubjectGetURI(subject), installed);

  // A location kept by dkSetAuthServerLoc wins when it names a directory.
  ASSERT_EQ(dkSetAuthServerLoc(location_.c_str(), nullptr, nullptr, nullptr, 0, nullptr, nullptr), 0);
  subject = nullptr;
  ASSERT_EQ(asAuthenticate(nullptr, -1, "alice", -1, kAlicePassword, -1, 1, &subject), 0)
      << asSubjectGetErrorMessage(subject);
  EXPECT_EQ(asSubjectGetURI(subject), location_);
  asSubjectDestroy(subject);
}

TEST_F(SubjectTest, KeepsErrorTextsPerThread) {
  SubjectPtr alice(login("alice", kAlicePassword));
  ASSERT_TRUE(alice);
  char* user = nullptr;
  char* password = nullptr;
  int userLength = 0;
  int passwordLength = 0;
  // Asking for a credential type alice lacks fails and leaves user null. The message names the
  // type and is set for this thread only; another thread reads "".
  ASSERT_NE(asSubjectGetCredentialsByType(alice.get(), "KERBEROS", -1, &user, &userLength, &password,
                                          &passwordLength),
            0);
  EXPECT_EQ(user, nullptr);
  const std::string mine = asSubjectGetErrorMessage(alice.get());
  EXPECT_NE(mine.find("KERBEROS"), std::string::npos) << mine;
  std::string theirs = "unset";
  std::thread([&] { theirs = asSubjectGetErrorMessage(alice.get()); }).join();
  EXPECT_EQ(theirs, "");
  EXPECT_EQ(asSubjectGetErrorMessage(alice.get()), mine);

  // Texts of threads that ended are dropped: a long-lived subject used by
  // ever new threads does not grow.
  for (int round = 0; round < 50; ++round) {
    std::thread([&] {
      const char* text = nullptr;
      EXPECT_NE(asSubjectSerialize(alice.get(), nullptr), 0);
      EXPECT_EQ(asSubjectSerialize(alice.get(), &text), 0);
    }).join();
  }
  EXPECT_EQ(alice->errors->threadCount(), 1u) << "this thread's own text only";
  EXPECT_EQ(alice->tokens->threadCount(), 0u);
  EXPECT_EQ(asSubjectGetErrorMessage(alice.get()), mine);
}

TEST(SubjectThreadTexts, OutliveTheirStoreAndGoWithTheirThread) {
  // A thread that ends after the store went must not touch it.
  std::weak_ptr<hvtk::PerThreadText> gone;
  // The store is made and dropped inside the thread. Once the thread has ended, nothing else holds
  // it.
  std::thread([&] {
    auto store = hvtk::PerThreadText::make();
    gone = store;
    EXPECT_STREQ(store->set("first"), "first");
    EXPECT_STREQ(store->get(), "first");
  }).join();
  EXPECT_TRUE(gone.expired());

  // A thread touching many short-lived stores keeps no list of the dead ones
  // beyond what it prunes, and still clears the live one on exit.
  auto live = hvtk::PerThreadText::make();
  // One thread makes and drops 1000 stores. Its list of stores stays under 64, so dead entries are
  // pruned. On exit it clears its entry in live, leaving no thread count and nothing for the main
  // thread to get.
  std::thread([&] {
    for (int i = 0; i < 1000; ++i) hvtk::PerThreadText::make()->set("short-lived");
    live->set("kept");
    EXPECT_LT(hvtk::threadTextOwner.stores.size(), 64u);
  }).join();
  EXPECT_EQ(live->threadCount(), 0u);
  EXPECT_EQ(live->get(), nullptr);
}

// ---- Principals

TEST_F(SubjectTest, PrincipalsComeOwnFirstThenByGroupIgnoringDomainCase) {
  // "own" belongs to alice directly and "shared" reaches her through staff. Both hold ORACLE
  // credentials, and own's win under every spelling of the domain. SAP is only in shared, so it is
  // still found through the group.
  SubjectPtr alice(login("alice", kAlicePassword));
  ASSERT_TRUE(alice);
  ASPrincipals* principals = nullptr;
  ASSERT_EQ(asSubjectPrincipals(alice.get(), &principals), 0) << asSubjectGetErrorMessage(alice.get());
  const char* user = nullptr;
  const char* password = nullptr;
  // "own" (alice's) and "shared" (staff's) both hold ORACLE credentials.
  for (const char* domain : {"ORACLE", "oracle", "Oracle"}) {
    ASSERT_EQ(asPrincipalsGetByDomain(principals, domain, &user, &password), 0) << domain;
    EXPECT_STREQ(user, "scott");
    EXPECT_STREQ(password, "tiger");
  }
  ASSERT_EQ(asPrincipalsGetByDomain(principals, "sap", &user, &password), 0);
  EXPECT_STREQ(user, "sapuser");
  EXPECT_STREQ(password, "sap-pw");
  // An unknown domain fails with its name in the message, and a null domain is refused.
  EXPECT_NE(asPrincipalsGetByDomain(principals, "NOPE", &user, &password), 0);
  EXPECT_NE(std::string(asPrincipalsGetErrorMessage(principals)).find("NOPE"), std::string::npos);
  EXPECT_NE(asPrincipalsGetByDomain(principals, nullptr, &user, &password), 0);
  asPrincipalsDestroy(principals);
  asPrincipalsDestroy(nullptr);

  SubjectPtr carol(login("carol@CORP", kCarolPassword));
  ASSERT_TRUE(carol);
  ASSERT_EQ(asSubjectPrincipals(carol.get(), &principals), 0);
  // carol consumes no login, so no domain resolves.
  EXPECT_NE(asPrincipalsGetByDomain(principals, "oracle", &user, &password), 0);
  asPrincipalsDestroy(principals);

  principals = nullptr;
  // A null subject still yields a principals handle that carries the reason.
  EXPECT_NE(asSubjectPrincipals(nullptr, &principals), 0);
  ASSERT_NE(principals, nullptr);
  EXPECT_STRNE(asPrincipalsGetErrorMessage(principals), "");
  asPrincipalsDestroy(principals);
}

}  // namespace
