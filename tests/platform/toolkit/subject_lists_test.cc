/*
 * Tests the list-returning calls of an authenticated subject against the fixture's directory:
 * groups with nesting depth, group members, principal-map consumers, defined subjects, principal
 * maps, servers, domains, name/ID lookups, and server and job lookups. Helpers turn each list
 * handle into plain rows, run every row getter and the out-of-range checks on the way, and destroy
 * the handle. Tests therefore compare vectors of pairs or names. The SubjectListTest fixture logs
 * in alice, bob and carol per test and destroys them before the base fixture closes the directory.
 * Failing calls still hand back a list that carries the error text and counts no rows.
 */
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/toolkit/subject_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using znb::testing::kAlicePassword;
using znb::testing::kBobPassword;
using znb::testing::kCarolPassword;

// (name, depth) of every row, with the getters' own checks on the way.
using GroupList = std::vector<std::pair<std::string, int>>;

// The list is read through `out` once the call that fills it has run.
GroupList rowsOf(int rc, ASGroups** out) {
  // Callers write rowsOf(call(..., &groups), &groups). Both arguments are evaluated before the
  // body runs, so *out already holds the list the call filled.
  ASGroups* groups = *out;
  GroupList rows;
  EXPECT_EQ(rc, 0) << (groups ? asGroupsGetErrorMessage(groups) : "no list");
  // A failed call may leave the list empty or null. asGroupsCount(nullptr) returns 0 (see the last
  // test), so such a list yields no rows.
  for (int i = 0; i < asGroupsCount(groups); ++i) {
    const char* name = nullptr;
    const char* id = nullptr;
    const char* description = nullptr;
    int depth = -1;
    EXPECT_EQ(asGroupsGetName(groups, i, &name), 0);
    EXPECT_EQ(asGroupsGetID(groups, i, &id), 0);
    EXPECT_EQ(asGroupsGetDescription(groups, i, &description), 0);
    EXPECT_EQ(asGroupsGetDepth(groups, i, &depth), 0);
    // Every row, PUBLIC included, must carry a non-empty identifier.
    EXPECT_STRNE(id, "");
    rows.emplace_back(name, depth);
  }
  const char* name = nullptr;
  // An index equal to the count, a negative index and a null output pointer are each refused with
  // a nonzero code.
  EXPECT_NE(asGroupsGetName(groups, asGroupsCount(groups), &name), 0);
  EXPECT_NE(asGroupsGetName(groups, -1, &name), 0);
  EXPECT_NE(asGroupsGetName(groups, 0, nullptr), 0);
  // The helper owns the list once it has read it, so the test never destroys it.
  asGroupsDestroy(groups);
  return rows;
}

// (name, isGroup) of every row of a member list.
std::vector<std::pair<std::string, int>> membersOf(int rc, ASMembers** out) {
  ASMembers* members = *out;
  std::vector<std::pair<std::string, int>> rows;
  EXPECT_EQ(rc, 0) << (members ? asSubjectsGetErrorMessage(members) : "no list");
  for (int i = 0; i < asMembersCount(members); ++i) {
    const char* name = nullptr;
    const char* id = nullptr;
    int isGroup = -1;
    EXPECT_EQ(asMembersGetName(members, i, &name), 0);
    EXPECT_EQ(asMembersGetID(members, i, &id), 0);
    EXPECT_EQ(asMembersGetIsGroup(members, i, &isGroup), 0);
    rows.emplace_back(name, isGroup);
  }
  // Destroyed here for the same reason as in rowsOf: the caller only gets the rows.
  asMembersDestroy(members);
  return rows;
}

// Only names are kept. IDs and descriptions are fetched just to check that their getters succeed
// on every row.
std::vector<std::string> pmapNames(int rc, ASPmaps** out) {
  ASPmaps* pmaps = *out;
  std::vector<std::string> names;
  EXPECT_EQ(rc, 0) << (pmaps ? asPmapsGetErrorMessage(pmaps) : "no list");
  for (int i = 0; i < asPmapsCount(pmaps); ++i) {
    const char* name = nullptr;
    const char* id = nullptr;
    const char* description = nullptr;
    EXPECT_EQ(asPmapsGetName(pmaps, i, &name), 0);
    EXPECT_EQ(asPmapsGetID(pmaps, i, &id), 0);
    EXPECT_EQ(asPmapsGetDescription(pmaps, i, &description), 0);
    names.emplace_back(name);
  }
  asPmapsDestroy(pmaps);
  return names;
}

class SubjectListTest : public znb::testing::SubjectTest {
 protected:
  void SetUp() override {
    // The base SetUp must build the directory before any login can succeed.
    SubjectTest::SetUp();
    alice_ = login("alice", kAlicePassword);
    bob_ = login("bob", kBobPassword);
    // carol belongs to domain CORP, so she signs in with the domain appended.
    carol_ = login("carol@CORP", kCarolPassword);
    // If any login failed the test stops here. TearDown still runs; it destroys null subjects,
    // which asSubjectDestroy accepts.
    ASSERT_TRUE(alice_ && bob_ && carol_);
  }
  void TearDown() override {
    // Subjects are destroyed before the base TearDown closes the directory handle and resets the
    // settings.
    asSubjectDestroy(alice_);
    asSubjectDestroy(bob_);
    asSubjectDestroy(carol_);
    SubjectTest::TearDown();
  }

  // The identifier of user or group `name`.
  std::string idOf(const char* name) {
    // The lookup runs as alice with groups allowed (third argument 1). The returned text is
    // copied, then released with asFreeText. A null result becomes "".
    char* id = nullptr;
    int isGroup = -1;
    EXPECT_EQ(asSubjectLookupIDByName(alice_, name, 1, &id, &isGroup), 0) << asSubjectGetErrorMessage(alice_);
    const std::string kept = id ? id : "";
    asFreeText(id);
    return kept;
  }

  ASSubject* alice_ = nullptr;
  ASSubject* bob_ = nullptr;
  ASSubject* carol_ = nullptr;
};

// Depth counts nesting steps from the subject. alice is in dev directly (1) and in staff through
// dev (2), and PUBLIC is added at depth 0. A 0 flag lists direct groups only, so staff drops out.
// The BySubject variant lists no PUBLIC row, so carol, who is in no group, gets an empty list.
TEST_F(SubjectListTest, GroupsOfTheSubjectWithDepthsAndThePublicGroup) {
  ASGroups* groups = nullptr;
  EXPECT_THAT(rowsOf(asSubjectGroups(alice_, 1, &groups), &groups),
              ElementsAre(Pair("dev", 1), Pair("staff", 2), Pair("PUBLIC", 0)));
  EXPECT_THAT(rowsOf(asSubjectGroups(alice_, 0, &groups), &groups), ElementsAre(Pair("dev", 1), Pair("PUBLIC", 0)));
  EXPECT_THAT(rowsOf(asSubjectGroups(carol_, 1, &groups), &groups), ElementsAre(Pair("PUBLIC", 0)));
  EXPECT_THAT(rowsOf(asSubjectGroupsBySubject(bob_, 1, &groups), &groups),
              ElementsAre(Pair("ops", 1), Pair("ADMINISTRATORS", 2)));
  EXPECT_THAT(rowsOf(asSubjectGroupsBySubject(carol_, 1, &groups), &groups), ElementsAre());
  EXPECT_THAT(rowsOf(asSubjectGetPublicGroup(carol_, &groups), &groups), ElementsAre(Pair("PUBLIC", 0)));

  // Starting from group dev, staff is one step away. The ID is passed with its explicit length.
  const std::string dev = idOf("dev");
  EXPECT_THAT(rowsOf(asSubjectGroupsByGroup(alice_, dev.data(), static_cast<int>(dev.size()), 1, &groups), &groups),
              ElementsAre(Pair("staff", 1)));
  // bob asks by alice's ID and gets alice's groups, not his own.
  EXPECT_THAT(rowsOf(asSubjectGroupsBySubjectID(bob_, asSubjectGetID(alice_), 1, &groups), &groups),
              ElementsAre(Pair("dev", 1), Pair("staff", 2)));
}

// Here depth is the nesting under another group: dev sits in staff and ops sits in ADMINISTRATORS,
// so each gets 1. Top-level groups get 0. No order is pinned.
TEST_F(SubjectListTest, AllGroupsWithTheirNestingDepth) {
  ASGroups* groups = nullptr;
  EXPECT_THAT(rowsOf(asSubjectGroupsAll(carol_, &groups), &groups),
              UnorderedElementsAre(Pair("ADMINISTRATORS", 0), Pair("PUBLIC", 0), Pair("staff", 0), Pair("dev", 1),
                                   Pair("ops", 1)));
}

// The user group is the first direct group by name. bob is now in aaa as well as ops, and gets
// aaa. alice gets dev. carol has no direct group and falls back to PUBLIC at depth 0.
TEST_F(SubjectListTest, UserGroupIsTheFirstDirectGroupElsePublic) {
  ASSERT_EQ(dkDirectoryAddGroup(admin_, "aaa", "first by name"), 0);
  ASSERT_EQ(dkDirectoryAddMember(admin_, "aaa", "bob"), 0);
  ASGroups* groups = nullptr;
  EXPECT_THAT(rowsOf(asSubjectGetUserGroup(bob_, &groups), &groups), ElementsAre(Pair("aaa", 1)));
  EXPECT_THAT(rowsOf(asSubjectGetUserGroup(alice_, &groups), &groups), ElementsAre(Pair("dev", 1)));
  EXPECT_THAT(rowsOf(asSubjectGetUserGroup(carol_, &groups), &groups), ElementsAre(Pair("PUBLIC", 0)));
}

TEST_F(SubjectListTest, MembersConsumersAndDefinedSubjects) {
  const std::string staff = idOf("staff");
  const std::string admins = idOf("ADMINISTRATORS");
  ASMembers* members = nullptr;
  // Length -1 takes the ID up to its NUL. The last flag 0 lists direct members only. With 1,
  // members of nested groups follow: alice comes through dev, and bob through ops.
  EXPECT_THAT(membersOf(asSubjectGroupMembers(alice_, staff.c_str(), -1, 0, &members), &members),
              ElementsAre(Pair("dev", 1)));
  EXPECT_THAT(membersOf(asSubjectGroupMembers(alice_, staff.c_str(), -1, 1, &members), &members),
              UnorderedElementsAre(Pair("dev", 1), Pair("alice", 0)));
  EXPECT_THAT(membersOf(asSubjectGroupMembers(alice_, admins.c_str(), -1, 1, &members), &members),
              UnorderedElementsAre(Pair("ops", 1), Pair("bob", 0)));
  // shared is consumed by staff. "ownXX" with length 3 is read as "own", whose consumer is alice.
  EXPECT_THAT(membersOf(asSubjectListPmapsConsumers(alice_, "shared", -1, &members), &members),
              ElementsAre(Pair("staff", 1)));
  EXPECT_THAT(membersOf(asSubjectListPmapsConsumers(alice_, "ownXX", 3, &members), &members),
              ElementsAre(Pair("alice", 0)));

  ASSubjects* subjects = nullptr;
  // bob sees the single subject the fixture added with dkDirectoryAddSubject. Index 1 is past the
  // end and leaves an error text on the list.
  ASSERT_EQ(asSubjectDefinedSubjects(bob_, &subjects), 0);
  ASSERT_EQ(asSubjectsCount(subjects), 1);
  const char* name = nullptr;
  const char* id = nullptr;
  const char* description = nullptr;
  EXPECT_EQ(asSubjectsGetName(subjects, 0, &name), 0);
  EXPECT_EQ(asSubjectsGetID(subjects, 0, &id), 0);
  EXPECT_EQ(asSubjectsGetDescription(subjects, 0, &description), 0);
  EXPECT_STREQ(name, "auditor");
  EXPECT_STREQ(description, "Reads the logs");
  EXPECT_NE(asSubjectsGetName(subjects, 1, &name), 0);
  EXPECT_STRNE(asSubjectsGetErrorMessage(subjects), "");
  asSubjectsDestroy(subjects);
}

TEST_F(SubjectListTest, PrincipalMapsByConsumer) {
  ASPmaps* pmaps = nullptr;
  // The group name matches regardless of case. dev is nested in staff but consumes no map of its
  // own, so its list is empty.
  EXPECT_THAT(pmapNames(asSubjectListPmapsByGroupConsumers(bob_, "staff", -1, &pmaps), &pmaps),
              ElementsAre("shared"));
  EXPECT_THAT(pmapNames(asSubjectListPmapsByGroupConsumers(bob_, "STAFF", -1, &pmaps), &pmaps),
              ElementsAre("shared"));
  EXPECT_THAT(pmapNames(asSubjectListPmapsByGroupConsumers(bob_, "dev", -1, &pmaps), &pmaps), ElementsAre());
  // A user named like a group does not hide the group.
  ASSERT_EQ(dkDirectoryAddUser(admin_, "staff", "pw", "", nullptr), 0) << dkDirectoryGetErrorMessage(admin_);
  EXPECT_THAT(pmapNames(asSubjectListPmapsByGroupConsumers(bob_, "staff", -1, &pmaps), &pmaps),
              ElementsAre("shared"));
  EXPECT_THAT(pmapNames(asSubjectListPmapsByUserConsumers(bob_, "alice", -1, &pmaps), &pmaps), ElementsAre("own"));
  // A null name with length 0 means the calling subject. alice consumes own directly and shared
  // through staff; bob consumes none.
  EXPECT_THAT(pmapNames(asSubjectListPmapsByUserConsumers(alice_, nullptr, 0, &pmaps), &pmaps),
              ElementsAre("own", "shared"));
  EXPECT_THAT(pmapNames(asSubjectListPmapsByUserConsumers(bob_, nullptr, 0, &pmaps), &pmaps), ElementsAre());

  pmaps = nullptr;
  // An unknown group fails but still returns a list with no rows. The same message is stored on
  // the list and on the calling subject.
  EXPECT_NE(asSubjectListPmapsByGroupConsumers(bob_, "no such group", -1, &pmaps), 0);
  ASSERT_NE(pmaps, nullptr);
  EXPECT_STRNE(asPmapsGetErrorMessage(pmaps), "");
  EXPECT_STREQ(asSubjectGetErrorMessage(bob_), asPmapsGetErrorMessage(pmaps));
  EXPECT_EQ(asPmapsCount(pmaps), 0);
  asPmapsDestroy(pmaps);
}

TEST_F(SubjectListTest, ServersByTypeWithEveryColumn) {
  ASServers* servers = nullptr;
  // The eight columns are the fixture's server record fields after the type, in the same order.
  // The empty domain comes back as "", not null.
  ASSERT_EQ(asSubjectListServers(alice_, "HTTP", &servers), 0);
  ASSERT_EQ(asServersCount(servers), 1);
  std::vector<std::string> row;
  for (int column = 0; column < 8; ++column) {
    const char* value = nullptr;
    ASSERT_EQ(asServersGetValue(servers, 0, column, &value), 0) << column;
    row.emplace_back(value);
  }
  EXPECT_THAT(row, ElementsAre("web", "Web", "http", "web.example", "80", "", "none", "http://proxy:3128"));
  const char* value = nullptr;
  // Column 8, column -1 and row 1 are each refused, and the list then holds a message.
  EXPECT_NE(asServersGetValue(servers, 0, 8, &value), 0);
  EXPECT_NE(asServersGetValue(servers, 0, -1, &value), 0);
  EXPECT_NE(asServersGetValue(servers, 1, 0, &value), 0);
  EXPECT_STRNE(asServersGetErrorMessage(servers), "");
  asServersDestroy(servers);

  // An unknown server type is not an error: it yields an empty list.
  ASSERT_EQ(asSubjectListServers(alice_, "NONE", &servers), 0);
  EXPECT_EQ(asServersCount(servers), 0);
  asServersDestroy(servers);
}

TEST_F(SubjectListTest, DomainsWithTheirFlags) {
  ASDomains* domains = nullptr;
  ASSERT_EQ(asSubjectDomains(alice_, &domains), 0);
  ASSERT_EQ(asDomainsCount(domains), 1);
  const char* name = nullptr;
  const char* description = nullptr;
  int partOfLogin = -1;
  int caseSensitive = -1;
  int upn = -1;
  // The flags come back exactly as passed to dkDirectoryAddDomain in the fixture (1, 0, 1).
  ASSERT_EQ(asDomainsGet(domains, 0, &name, &description, &partOfLogin, &caseSensitive, &upn), 0);
  EXPECT_STREQ(name, "CORP");
  EXPECT_STREQ(description, "Corporate");
  EXPECT_EQ(partOfLogin, 1);
  EXPECT_EQ(caseSensitive, 0);
  EXPECT_EQ(upn, 1);
  EXPECT_NE(asDomainsGet(domains, 1, &name, &description, &partOfLogin, &caseSensitive, &upn), 0);
  EXPECT_STRNE(asDomainsGetErrorMessage(domains), "");
  asDomainsDestroy(domains);
}

TEST_F(SubjectListTest, LooksUpNamesAndIdentifiers) {
  const std::string aliceId = asSubjectGetID(alice_);
  const std::string devId = idOf("dev");
  char* text = nullptr;
  int isGroup = -1;
  // A third argument of 0 limits the lookup to users. dev's ID then fails, text stays null and the
  // subject holds a message. With 1 the group resolves and isGroup is 1. The isGroup pointer may
  // be null, but a null name or a null text pointer is refused. asFreeText accepts null.
  ASSERT_EQ(asSubjectLookupNameByID(bob_, aliceId.c_str(), 0, &text, &isGroup), 0);
  EXPECT_STREQ(text, "alice");
  EXPECT_EQ(isGroup, 0);
  asFreeText(text);
  EXPECT_NE(asSubjectLookupNameByID(bob_, devId.c_str(), 0, &text, &isGroup), 0) << "groups only when asked";
  EXPECT_EQ(text, nullptr);
  EXPECT_STRNE(asSubjectGetErrorMessage(bob_), "");
  ASSERT_EQ(asSubjectLookupNameByID(bob_, devId.c_str(), 1, &text, &isGroup), 0);
  EXPECT_STREQ(text, "dev");
  EXPECT_EQ(isGroup, 1);
  asFreeText(text);
  ASSERT_EQ(asSubjectLookupIDByName(bob_, "alice", 0, &text, nullptr), 0);
  EXPECT_EQ(text, aliceId);
  asFreeText(text);
  EXPECT_NE(asSubjectLookupIDByName(bob_, "dev", 0, &text, &isGroup), 0);
  EXPECT_NE(asSubjectLookupIDByName(bob_, nullptr, 1, &text, &isGroup), 0);
  EXPECT_NE(asSubjectLookupIDByName(bob_, "alice", 0, nullptr, &isGroup), 0);
  asFreeText(nullptr);
}

TEST_F(SubjectListTest, ServerAndJobLookupsFillOnlyWhatIsAsked) {
  char* host = nullptr;
  char* port = nullptr;
  char* protocol = nullptr;
  char* domain = nullptr;
  char* type = nullptr;
  char* proxy = nullptr;
  char* file = nullptr;
  char error[64] = "untouched";
  // Null output pointers are skipped, so only host, port and proxy are filled. The capacity passed
  // excludes the terminating NUL, as the 11-byte buffer given capacity 10 below shows.
  ASSERT_EQ(dkGetServerListenInfo(alice_, "web", nullptr, &host, &port, nullptr, nullptr, nullptr, &proxy, error,
                                  sizeof error - 1),
            0)
      << error;
  EXPECT_STREQ(host, "web.example");
  EXPECT_STREQ(port, "80");
  EXPECT_STREQ(proxy, "http://proxy:3128");
  for (char* text : {host, port, proxy}) asFreeText(text);

  // All six outputs are filled for hv1. The empty proxy comes back as "", not null.
  ASSERT_EQ(dkGetHVServerListenInfo(alice_, "hv1", &host, &port, &protocol, &domain, &type, &proxy, error,
                                    sizeof error - 1),
            0)
      << error;
  EXPECT_STREQ(protocol, "https");
  EXPECT_STREQ(domain, "CORP");
  EXPECT_STREQ(type, "basic");
  EXPECT_STREQ(proxy, "");
  for (char* text : {host, port, protocol, domain, type, proxy}) asFreeText(text);

  // With a null server the job is found by its path alone. The call returns the host of the server
  // that deploys it and the deployed file.
  ASSERT_EQ(dkResolveDeployedJob(alice_, nullptr, "jobs/nightly", &host, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, &file, error, sizeof error - 1),
            0)
      << error;
  EXPECT_STREQ(host, "hv1.example");
  EXPECT_STREQ(file, "/deploy/nightly.job");
  asFreeText(host);
  asFreeText(file);

  // Failures leave every output null and cut the text to the capacity.
  host = reinterpret_cast<char*>(1);
  EXPECT_NE(dkGetHVServerListenInfo(alice_, "web", &host, &port, &protocol, &domain, &type, &proxy, error,
                                    sizeof error - 1),
            0);
  EXPECT_EQ(host, nullptr);
  EXPECT_STRNE(error, "");
  char small[11];
  std::memset(small, '#', sizeof small);
  // Naming a server that does not deploy the job fails. The '#' fill means strlen only stops if
  // the call wrote a NUL within the first 11 bytes, so the bounds show the text was cut to
  // capacity 10.
  EXPECT_NE(dkResolveDeployedJob(alice_, "web", "jobs/nightly", &host, &port, &protocol, &domain, &type, &proxy,
                                 &file, small, 10),
            0);
  EXPECT_EQ(file, nullptr);
  EXPECT_LE(std::strlen(small), 10u);
  EXPECT_GT(std::strlen(small), 0u);
  // A null subject fails with its own fixed text rather than a directory message.
  EXPECT_NE(dkGetServerListenInfo(nullptr, "web", nullptr, &host, &port, &protocol, &domain, &type, &proxy, error,
                                  sizeof error - 1),
            0);
  EXPECT_STREQ(error, "There is not a subject.");
}

TEST_F(SubjectListTest, ListsOfNoSubjectOrAFailedOneCarryTheReason) {
  ASGroups* groups = nullptr;
  // Even with no subject, a list handle comes back carrying the reason and counting zero rows.
  EXPECT_NE(asSubjectGroupsAll(nullptr, &groups), 0);
  ASSERT_NE(groups, nullptr);
  EXPECT_STREQ(asGroupsGetErrorMessage(groups), "There is not a subject.");
  EXPECT_EQ(asGroupsCount(groups), 0);
  asGroupsDestroy(groups);

  ASSubject* failed = nullptr;
  // A refused login still returns a subject. Lists asked of it repeat its refusal text.
  ASSERT_NE(authenticate("alice", "wrong", &failed), 0);
  ASSERT_NE(failed, nullptr);
  ASDomains* domains = nullptr;
  EXPECT_NE(asSubjectDomains(failed, &domains), 0);
  ASSERT_NE(domains, nullptr);
  EXPECT_STREQ(asDomainsGetErrorMessage(domains), znb::testing::kBadCredentials);
  asDomainsDestroy(domains);
  asSubjectDestroy(failed);

  // A null output pointer is refused. A null list counts 0 and can be destroyed.
  EXPECT_NE(asSubjectGroups(alice_, 1, nullptr), 0);
  EXPECT_EQ(asGroupsCount(nullptr), 0);
  asGroupsDestroy(nullptr);
}

}  // namespace
