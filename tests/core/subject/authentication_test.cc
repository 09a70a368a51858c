// Authentication, subject information, serialization and credentials of a
// subject of the caller's.

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/subject/subject_fixture.h"
#include "testing/concat.h"
#include "znb/date.h"

namespace {

using znb::testing::kBobPassword;
using znb::testing::kDbPassword;
using znb::testing::concat;
using znb::testing::ss;
using znb::testing::DirectoryKindFixture;
using znb::testing::zs;

class Authentication : public DirectoryKindFixture {};
ZNB_BOTH_DIRECTORIES(Authentication);

// The authentication failure text without its toolkit reason.
std::string headOf(const std::string& err) { return err.substr(0, err.find(" (")); }

TEST_P(Authentication, SucceedsAndDescribesTheSubject) {
  // before is read ahead of the login, so authTime must be no earlier than it; the 1e-6 slack
  // absorbs rounding in the double form of the date.
  const double before = ZnbDate::currentDate(false).asDouble();
  ASSubject* subject = login("alice", "alice-pw");
  ASSERT_NE(subject, nullptr);
  ZnbSubjectInfoParm info;
  // err starts non-null ("stale"), so the isNull check below proves that a successful call clears
  // the error output instead of leaving it alone.
  ZnbString err("stale", true);
  ASSERT_TRUE(znbSubjectInfo(subject, &info, &err));
  EXPECT_TRUE(err.isNull());
  EXPECT_EQ(ss(info.name), "alice");
  EXPECT_FALSE(ss(info.id).empty());
  EXPECT_EQ(ss(info.resolvedName), "alice");
  EXPECT_EQ(ss(info.description), "Alice A.");
  EXPECT_EQ(ss(info.authDomain), "");
  EXPECT_FALSE(info.authTime.isNull());
  EXPECT_GE(info.authTime.asDouble(), before - 1e-6);
  EXPECT_FALSE(info.admin);
  // A password login reports identity type 1; the trusted process owner in
  // EmptyUserIsTheTrustedProcessOwner reports 2.
  EXPECT_EQ(info.identityType, 1);
  // Without the option, the subject's own directory.
  EXPECT_EQ(ss(info.serverLocation), ss(ZnbString(asSubjectGetURI(subject), true)));
  znbSubjectDestroy(subject);

  // A user written as name@DOMAIN puts the part after @ in authDomain, while resolvedName keeps
  // the whole string.
  ASSubject* carol = login("carol@CORP", "carol-pw");
  ASSERT_TRUE(znbSubjectInfo(carol, &info, &err));
  EXPECT_EQ(ss(info.authDomain), "CORP");
  EXPECT_EQ(ss(info.resolvedName), "carol@CORP");
  znbSubjectDestroy(carol);

  // info still holds carol's values here, so the checks below prove that a null subject resets
  // identityType to 0 and authTime to null, returns false and leaves err null.
  EXPECT_FALSE(znbSubjectInfo(static_cast<ASSubject*>(nullptr), &info, &err));
  EXPECT_TRUE(err.isNull());
  EXPECT_EQ(info.identityType, 0);
  EXPECT_TRUE(info.authTime.isNull());
}

TEST_P(Authentication, FailuresNameTheUserAndHandBackNoSubject) {
  // head is the message text before " (", as cut by headOf; the toolkit's reason after it is not
  // compared.
  struct Case {
    const char* user;
    const char* password;
    const char* head;
  };
  // The empty user is named '<process owner>' in the text, and quotes and a semicolon in a user
  // name appear verbatim, unescaped.
  const Case cases[] = {
      {"alice", "wrong", "Failed to authenticate user 'alice'"},
      {"nobody-here", "wrong", "Failed to authenticate user 'nobody-here'"},
      {"", "", "Failed to authenticate user '<process owner>'"},
      {"o'brien\"; drop", "x", "Failed to authenticate user 'o'brien\"; drop'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // subject is seeded with the non-null value 0x1, so the nullptr check proves that a failed
    // call writes the output rather than leaving it untouched.
    ASSubject* subject = reinterpret_cast<ASSubject*>(0x1);
    ZnbString err;
    EXPECT_FALSE(znbSubjectAuthenticate(zs(location_), zs(c.user), zs(c.password), &subject, &err));
    EXPECT_EQ(subject, nullptr);
    EXPECT_EQ(headOf(ss(err)), c.head) << ss(err);
    // The full message, with the toolkit reason included, still ends in a period.
    EXPECT_EQ(ss(err).back(), '.');
  }
  // Wrong password and unknown user read the same apart from the name.
  ZnbString wrong;
  ZnbString unknown;
  ASSubject* subject = nullptr;
  znbSubjectAuthenticate(zs(location_), zs("bob"), zs("nope"), &subject, &wrong);
  znbSubjectAuthenticate(zs(location_), zs("bobx"), zs("nope"), &subject, &unknown);
  // Only the part from " (" onward is compared, so the toolkit reason must be the same whether the
  // password is wrong or the user does not exist.
  EXPECT_EQ(ss(wrong).substr(ss(wrong).find(" (")), ss(unknown).substr(ss(unknown).find(" (")));

  // Oversized and malformed names fail cleanly.
  for (const std::string& user : {std::string(10000, 'n'), std::string("bad\xFF\xFE"), std::string("a\tb")}) {
    ZnbString err;
    // A 10000-character name, bytes that are not valid UTF-8 and an embedded tab are each still
    // reported with the standard prefix; rfind at position 0 is a starts-with check.
    EXPECT_FALSE(znbSubjectAuthenticate(zs(location_), zs(user), zs("x"), &subject, &err));
    EXPECT_EQ(subject, nullptr);
    EXPECT_EQ(ss(err).rfind("Failed to authenticate user '", 0), 0u);
  }
}

TEST_P(Authentication, EmptyUserIsTheTrustedProcessOwner) {
  // The effective user's login name is added to the directory, so only trust decides whether the
  // empty user is accepted.
  const passwd* owner = getpwuid(geteuid());
  ASSERT_NE(owner, nullptr);
  const std::string name = owner->pw_name;
  addUser(name, "unused-pw", "Process owner");
  // Not trusted yet: the empty user is refused.
  ZnbString err;
  ASSubject* subject = nullptr;
  EXPECT_FALSE(znbSubjectAuthenticate(zs(location_), zs(""), zs(""), &subject, &err));
  EXPECT_EQ(headOf(ss(err)), "Failed to authenticate user '<process owner>'");

  // Once the owner is trusted, empty user and password authenticate as that name with identity
  // type 2.
  setTrusted(name);
  ASSERT_TRUE(znbSubjectAuthenticate(zs(location_), zs(""), zs(""), &subject, &err)) << ss(err);
  ZnbSubjectInfoParm info;
  ASSERT_TRUE(znbSubjectInfo(subject, &info, &err));
  EXPECT_EQ(ss(info.name), name);
  EXPECT_EQ(info.identityType, 2);
  znbSubjectDestroy(subject);
}

TEST_P(Authentication, LocationWithoutSchemeIsLeftToTheToolkitDefault) {
  // errorLength starts at the buffer's size and is passed by address along with the buffer.
  char error[256];
  int errorLength = sizeof error;
  // Stores the test directory as the toolkit's location first, so the schemeless name below has a
  // location to fall back on.
  ASSERT_EQ(dkSetAuthServerLoc(location_.c_str(), nullptr, nullptr, nullptr, 0, error, &errorLength), 0);
  // "host-name" is no location: the toolkit is given an empty one and uses
  // the kept location, so this authenticates against the test directory.
  ASSubject* subject = nullptr;
  ZnbString err;
  ASSERT_TRUE(znbSubjectAuthenticate(zs("host-name"), zs("alice"), zs("alice-pw"), &subject, &err)) << ss(err);
  EXPECT_STREQ(asSubjectGetName(subject), "alice");
  znbSubjectDestroy(subject);
  // A location with a scheme is used as given.
  const std::string missing = concat("sqlite://", dir_.file("missing.db"));
  // The sqlite file does not exist, so authenticating against this location must fail and leave
  // subject null.
  EXPECT_FALSE(znbSubjectAuthenticate(zs(missing), zs("alice"), zs("alice-pw"), &subject, &err));
  EXPECT_EQ(subject, nullptr);
}

TEST_P(Authentication, SearchDomainOptionConnectsTheNewSubject) {
  struct Case {
    const char* value;  // null: not set
    bool connected;
  };
  // Unset, "false" and blanks leave the subject unconnected, and only the padded " true " connects
  // it, so the value is compared after surrounding spaces are trimmed.
  for (const Case& c : {Case{nullptr, false}, Case{"false", false}, Case{"   ", false}, Case{" true ", true}}) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "<unset>");
    if (c.value != nullptr) setOption("BASE/AUTH_SEARCH_DOMAIN", c.value);
    ASSubject* subject = login("alice", "alice-pw");
    ASSERT_NE(subject, nullptr);
    ZnbSubjectInfoParm info;
    ZnbString err;
    ASSERT_TRUE(znbSubjectInfo(subject, &info, &err));
    EXPECT_EQ(info.connected, c.connected);
    znbSubjectDestroy(subject);
  }
}

TEST_P(Authentication, SerializedSubjectReanimatesAndDamagedOnesDoNot) {
  ASSubject* subject = login("alice", "alice-pw");
  ZnbString token;
  ZnbString err;
  ASSERT_TRUE(znbSubjectSerialize(subject, &token, &err)) << ss(err);
  ASSubject* back = nullptr;
  ASSERT_TRUE(znbSubjectReanimate(token, &back, &err)) << ss(err);
  EXPECT_STREQ(asSubjectGetName(back), "alice");
  EXPECT_STREQ(asSubjectGetID(back), asSubjectGetID(subject));
  znbSubjectDestroy(back);

  std::string altered = ss(token);
  // The middle character is swapped between 'A' and 'B', so it changes whatever it was.
  altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
  // The three damaged tokens are one altered character, the last five characters cut off, and a
  // short literal token.
  for (const std::string& bad : {altered, ss(token).substr(0, ss(token).size() - 5), std::string("{ZNST1}x.y")}) {
    back = reinterpret_cast<ASSubject*>(0x1);
    err = ZnbString("before", true);
    EXPECT_FALSE(znbSubjectReanimate(zs(bad), &back, &err));
    EXPECT_EQ(back, nullptr);
    const std::string text = ss(err);
    // A failed reanimation may leave err as it was or set it to the reanimation text; either way
    // back must be null.
    EXPECT_TRUE(text == "before" || text.rfind("Failed to reanimate credentials (", 0) == 0) << text;
  }

  EXPECT_FALSE(znbSubjectSerialize(nullptr, &token, &err));
  EXPECT_EQ(ss(err), "There is not a subject.");
  znbSubjectDestroy(subject);
}

TEST_P(Authentication, CredentialsByDomainAndByToken) {
  ASSubject* alice = login("alice", "alice-pw");
  ZnbString user;
  ZnbString password;
  ZnbString err;
  // Through the group staff, and directly.
  ASSERT_TRUE(znbSubjectCredentials(alice, zs("DB"), user, password, &err)) << ss(err);
  EXPECT_EQ(ss(user), "dbuser");
  EXPECT_EQ(ss(password), kDbPassword);
  EXPECT_TRUE(err.isNull());
  ASSERT_TRUE(znbSubjectCredentials(alice, zs("MAIL"), zs("other"), user, password, &err)) << ss(err);
  EXPECT_EQ(ss(user), "alice.mail");

  // None for this domain: false, both outputs null, the toolkit's text.
  EXPECT_FALSE(znbSubjectCredentials(alice, zs("NOWHERE"), user, password, &err));
  // user and password held DB values from earlier calls, so these checks prove that a failed
  // lookup nulls both outputs.
  EXPECT_TRUE(user.isNull());
  EXPECT_TRUE(password.isNull());
  EXPECT_FALSE(ss(err).empty());

  // The token type, in any case, gives the user and a token to reanimate.
  ASSERT_TRUE(znbSubjectCredentials(alice, zs(""), zs("vexToken"), user, password, &err)) << ss(err);
  EXPECT_EQ(ss(user), "alice");
  ASSubject* back = nullptr;
  // For the token type the password output is a serialized subject, and reanimating it yields
  // alice again.
  ASSERT_TRUE(znbSubjectReanimate(password, &back, &err)) << ss(err);
  EXPECT_STREQ(asSubjectGetName(back), "alice");
  znbSubjectDestroy(back);

  ASSubject* bob = login("bob", kBobPassword);
  // bob is in no group, so the DB credentials that alice gets through staff are not found for him.
  EXPECT_FALSE(znbSubjectCredentials(bob, zs("DB"), user, password, &err));
  znbSubjectDestroy(bob);
  // A null subject fails with the fixed no-subject text.
  EXPECT_FALSE(znbSubjectCredentials(static_cast<ASSubject*>(nullptr), zs("DB"), user, password, &err));
  EXPECT_EQ(ss(err), "There is not a subject.");
  znbSubjectDestroy(alice);
}

}  // namespace
