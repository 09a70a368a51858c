// Directory queries: the six cursors, the lookups and the server and job
// lookups, against the test directory.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subject/subject_fixture.h"

namespace {

using znb::testing::kBobPassword;
using znb::testing::kDbPassword;
using znb::testing::ss;
using znb::testing::DirectoryKindFixture;
using znb::testing::zs;

using Rows = std::vector<std::vector<std::string>>;

// Every row of the cursor (rewound first), then checks that reading on past
// the end keeps giving 0; the cursor is released.
Rows readAll(ZnbStringCursor* cursor) {
  Rows rows;
  // A null cursor records a failure and returns no rows, so the calling test goes on with its
  // other checks.
  if (cursor == nullptr) {
    ADD_FAILURE() << "no cursor";
    return rows;
  }
  // The cursor is rewound before reading, so rows already consumed by a caller are read again.
  EXPECT_TRUE(cursor->rewind());
  int result;
  // next() gives 1 for each row and 0 at the end; any other value ends the loop and fails the
  // check that follows.
  while ((result = cursor->next()) == 1) {
    std::vector<std::string> row;
    for (int c = 0; c < cursor->getColumnCount(); ++c) row.push_back(ss(cursor->getValue(c)));
    rows.push_back(row);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(cursor->next(), 0);
  // count is seeded with -1, so the comparison proves that getRowCount wrote it and that it
  // matches the rows read.
  int64_t count = -1;
  EXPECT_TRUE(cursor->getRowCount(&count));
  EXPECT_EQ(count, static_cast<int64_t>(rows.size()));
  // readAll takes ownership: the cursor is released here and must not be used by the caller
  // afterwards.
  cursor->release();
  return rows;
}

// Does not release the cursor, so the caller still owns it.
std::vector<std::string> columnNames(ZnbStringCursor* cursor) {
  std::vector<std::string> names;
  for (int c = 0; c < cursor->getColumnCount(); ++c) names.push_back(ss(cursor->getColumnName(c)));
  return names;
}

// at() throws if a row has fewer columns than index.
std::vector<std::string> column(const Rows& rows, size_t index) {
  std::vector<std::string> values;
  for (const auto& row : rows) values.push_back(row.at(index));
  return values;
}

class Directory : public DirectoryKindFixture {
 protected:
  // Every Directory test starts with alice and bob logged in; TearDown destroys both before the
  // base fixture tears down.
  void SetUp() override {
    DirectoryKindFixture::SetUp();
    alice_ = login("alice", "alice-pw");
    bob_ = login("bob", kBobPassword);
    ASSERT_NE(alice_, nullptr);
    ASSERT_NE(bob_, nullptr);
  }
  void TearDown() override {
    znbSubjectDestroy(alice_);
    znbSubjectDestroy(bob_);
    DirectoryKindFixture::TearDown();
  }

  // The identifier of a user or group by name.
  std::string idOf(const char* name) {
    ZnbString err;
    // With the flag true, group names such as staff resolve as well; LookupsByIdentifierAndName
    // shows that false refuses a group name.
    return ss(znbSubjectGetIDByName(alice_, zs(name), true, nullptr, &err));
  }

  ASSubject* alice_ = nullptr;
  ASSubject* bob_ = nullptr;
};
ZNB_BOTH_DIRECTORIES(Directory);

TEST_P(Directory, DomainCursorColumnsFlagsAndRanges) {
  // err starts as "stale", so the isNull check proves that success clears it.
  ZnbString err("stale", true);
  ZnbStringCursor* domains = znbSubjectListDomains(alice_, &err);
  ASSERT_NE(domains, nullptr) << ss(err);
  EXPECT_TRUE(err.isNull());
  EXPECT_FALSE(domains->isResident());
  EXPECT_EQ(columnNames(domains),
            (std::vector<std::string>{"Name", "Description", "PartOfLogin", "CaseSensitive", "UPN"}));
  // Column indexes past the last (5) and negative ones give null names.
  EXPECT_TRUE(domains->getColumnName(5).isNull());
  EXPECT_TRUE(domains->getColumnName(-1).isNull());
  // An out-of-range value index on this cursor gives an empty non-null string, while the server
  // cursor gives the text "Invalid index".
  EXPECT_EQ(ss(domains->getValue(7)), "");  // empty, not null, for this cursor
  EXPECT_FALSE(domains->getValue(7).isNull());
  EXPECT_EQ(readAll(domains), (Rows{{"CORP", "Corporate", "true", "true", "false"}}));
}

TEST_P(Directory, GroupListsAndThePublicGroupFallback) {
  ZnbString err;
  const Rows all = readAll(znbSubjectListGroups(bob_, &err));
  // Column 0 is the group name, and the groups come back in this order.
  EXPECT_EQ(column(all, 0), (std::vector<std::string>{"ADMINISTRATORS", "everyone", "PUBLIC", "staff"}));

  // Bob belongs to no group: the public group alone, depth 0.
  Rows bobs = readAll(znbSubjectListGroupsBySubject(bob_, true, &err));
  ASSERT_EQ(bobs.size(), 1u);
  EXPECT_EQ(bobs[0][0], "PUBLIC");
  // Column 3 is Depth, as the column names in this test show.
  EXPECT_EQ(bobs[0][3], "0");

  // Alice: staff directly, everyone through staff; with `all` the public
  // group too.
  const Rows direct = readAll(znbSubjectListGroupsBySubject(alice_, false, &err));
  EXPECT_EQ(column(direct, 0), (std::vector<std::string>{"staff"}));
  const Rows nested = readAll(znbSubjectListGroupsBySubject(alice_, true, &err));
  EXPECT_EQ(column(nested, 0), (std::vector<std::string>{"staff", "everyone"}));
  // staff is depth 1 as a direct membership, and everyone is depth 2 as it is reached through
  // staff.
  EXPECT_EQ(column(nested, 3), (std::vector<std::string>{"1", "2"}));
  // The overload with the extra true argument appends the public group, and it comes last.
  const Rows withPublic = readAll(znbSubjectListGroupsBySubject(alice_, true, true, &err));
  EXPECT_EQ(column(withPublic, 0).back(), "PUBLIC");

  const Rows ofStaff = readAll(znbSubjectListGroupsByGroupID(alice_, zs(idOf("staff")), false, &err));
  EXPECT_EQ(column(ofStaff, 0), (std::vector<std::string>{"everyone"}));
  // bob reads alice's groups by her identifier, so the caller need not be the subject whose groups
  // are listed.
  const Rows ofAlice = readAll(znbSubjectListGroupsBySubjectID(bob_, zs(idOf("alice")), true, &err));
  EXPECT_EQ(column(ofAlice, 0), (std::vector<std::string>{"staff", "everyone"}));

  ZnbStringCursor* groups = znbSubjectListGroups(alice_, &err);
  ASSERT_NE(groups, nullptr);
  EXPECT_EQ(columnNames(groups), (std::vector<std::string>{"Name", "ID", "Description", "Depth"}));
  EXPECT_FALSE(groups->getValue(4).isNull());
  groups->release();
}

TEST_P(Directory, MembersMapsAndSubjects) {
  ZnbString err;
  const Rows members = readAll(znbSubjectListMembersByGroupID(alice_, zs(idOf("everyone")), true, &err));
  ASSERT_EQ(members.size(), 2u) << ss(err);
  for (const auto& row : members) {
    // Of the two members of everyone, only the staff row has 1 in column 2.
    EXPECT_EQ(row[2], row[0] == "staff" ? "1" : "0") << row[0];
    EXPECT_EQ(row[1], idOf(row[0].c_str()));
  }
  const Rows consumers = readAll(znbSubjectListConsumers(alice_, zs("dbLogin"), &err));
  // The consumer of dbLogin is the group staff, listed with its identifier and 1.
  EXPECT_EQ(consumers, (Rows{{"staff", idOf("staff"), "1"}}));

  EXPECT_EQ(column(readAll(znbSubjectListMapsByGroupConsumer(alice_, zs("staff"), &err)), 0),
            (std::vector<std::string>{"dbLogin"}));
  const Rows mine = readAll(znbSubjectListMapsByUserConsumer(alice_, zs("alice"), &err));
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0][0], "aliceLogin");
  EXPECT_EQ(mine[0][2], "Alice's mail");
  const Rows shared = readAll(znbSubjectListSharedLogins(alice_, &err));
  EXPECT_EQ(shared.size(), 2u);

  const Rows subjects = readAll(znbSubjectListSubjects(bob_, &err));
  ASSERT_EQ(subjects.size(), 1u);
  EXPECT_EQ(subjects[0][0], "reporting");
  EXPECT_EQ(subjects[0][2], "Reporting identity");
}

TEST_P(Directory, ServerListCursor) {
  ZnbString err;
  ZnbStringCursor* servers = znbSubjectListServers(alice_, zs("hvserver"), &err);
  ASSERT_NE(servers, nullptr) << ss(err);
  EXPECT_TRUE(err.isNull());
  // Unlike the domain cursor, the server cursor reports itself resident.
  EXPECT_TRUE(servers->isResident());
  EXPECT_EQ(servers->getColumnCount(), 8);
  EXPECT_EQ(ss(servers->getColumnName(7)), "Server ProxyURL");
  // For this cursor an out-of-range index gives the literal "Invalid index" as both the column
  // name and the value.
  EXPECT_EQ(ss(servers->getColumnName(8)), "Invalid index");
  EXPECT_EQ(ss(servers->getValue(8)), "Invalid index");
  EXPECT_EQ(readAll(servers), (Rows{{"jobs1", "Job server", "http", "host1", "7001", "CORP", "basic", ""}}));

  // "hvserver", "HTTP" and the later "http" all match, so the server type is matched without
  // regard to case.
  EXPECT_EQ(readAll(znbSubjectListServers(alice_, zs("HTTP"), &err)),
            (Rows{{"web", "Web server", "https", "host2", "80", "", "none", "http://proxy:3128"}}));
  EXPECT_TRUE(readAll(znbSubjectListServers(alice_, zs("ftp"), &err)).empty());

  // An empty server type is refused before any subject is needed.
  EXPECT_EQ(znbSubjectListServers(alice_, zs(""), &err), nullptr);
  EXPECT_EQ(ss(err), "A server type must be specified.");
  // With no subject passed and no process-wide subject set, this list reports a different text
  // from the other lists.
  EXPECT_EQ(znbSubjectListServers(nullptr, zs("HTTP"), &err), nullptr);
  EXPECT_EQ(ss(err), "There is not a process wide subject.");

  // Without a subject, the process-wide one is used and its reference given
  // back: the installation's release alone ends it, and the cursor reads on
  // after that.
  ASSERT_TRUE(znbSubjectSet(login("alice", "alice-pw"), &err));
  ZnbStringCursor* fromShared = znbSubjectListServers(nullptr, zs("http"), &err);
  znbSubjectRelease();
  // After the release the probe entry no longer exists, yet the cursor taken before the release
  // still reads its row.
  EXPECT_FALSE(probeEntryExists());
  EXPECT_EQ(readAll(fromShared).size(), 1u);
}

TEST_P(Directory, ListsWithoutASubject) {
  ZnbString err;
  // Captureless lambdas convert to plain function pointers, so each list can be called the same
  // way with a null subject.
  ZnbStringCursor* (*const lists[])(ZnbString*) = {
      [](ZnbString* e) { return znbSubjectListDomains(nullptr, e); },
      [](ZnbString* e) { return znbSubjectListGroups(nullptr, e); },
      [](ZnbString* e) { return znbSubjectListGroupsBySubject(nullptr, true, e); },
      [](ZnbString* e) { return znbSubjectListGroupsByGroupID(nullptr, zs("x"), true, e); },
      [](ZnbString* e) { return znbSubjectListGroupsBySubjectID(nullptr, zs("x"), true, e); },
      [](ZnbString* e) { return znbSubjectListMembersByGroupID(nullptr, zs("x"), true, e); },
      [](ZnbString* e) { return znbSubjectListConsumers(nullptr, zs("x"), e); },
      [](ZnbString* e) { return znbSubjectListMapsByGroupConsumer(nullptr, zs("x"), e); },
      [](ZnbString* e) { return znbSubjectListMapsByUserConsumer(nullptr, zs("x"), e); },
      [](ZnbString* e) { return znbSubjectListSharedLogins(nullptr, e); },
      [](ZnbString* e) { return znbSubjectListSubjects(nullptr, e); },
  };
  for (auto list : lists) {
    // err is reset each time, so the text checked comes from this call alone.
    err = ZnbString();
    EXPECT_EQ(list(&err), nullptr);
    EXPECT_EQ(ss(err), "There is not a subject.");
  }
}

TEST_P(Directory, FailingListsReportTheirTexts) {
  ZnbString err;
  // Each kind of list has its own failure text for an unknown identifier or login.
  EXPECT_EQ(znbSubjectListGroupsByGroupID(alice_, zs("no-such-id"), false, &err), nullptr);
  EXPECT_EQ(ss(err), "Group list generation failed.");
  EXPECT_EQ(znbSubjectListMembersByGroupID(alice_, zs("no-such-id"), false, &err), nullptr);
  EXPECT_EQ(ss(err), "Member list generation failed.");
  EXPECT_EQ(znbSubjectListConsumers(alice_, zs("no-such-login"), &err), nullptr);
  EXPECT_EQ(ss(err), "Map list generation failed.");
}

TEST_P(Directory, LookupsByIdentifierAndName) {
  const std::string staffId = idOf("staff");
  const std::string aliceId = idOf("alice");
  ASSERT_FALSE(staffId.empty());
  ASSERT_FALSE(aliceId.empty());
  ZnbString err;

  bool isGroup = false;
  EXPECT_TRUE(znbSubjectIsGroup(bob_, zs(staffId), isGroup, &err));
  EXPECT_TRUE(isGroup);
  EXPECT_TRUE(err.isNull());
  EXPECT_TRUE(znbSubjectIsGroup(bob_, zs(aliceId), isGroup, &err));
  EXPECT_FALSE(isGroup);
  // An unknown identifier makes the call return false with this text.
  EXPECT_FALSE(znbSubjectIsGroup(bob_, zs("no-such-id"), isGroup, &err));
  EXPECT_EQ(ss(err), "Could not lookup id.");

  EXPECT_EQ(ss(znbSubjectGetEntityByID(bob_, zs(staffId), &isGroup, &err)), "staff");
  EXPECT_TRUE(isGroup);
  // isGroup was true from the last lookup, so the later check proves that a failed lookup resets
  // it to false.
  EXPECT_TRUE(znbSubjectGetEntityByID(bob_, zs("no-such-id"), &isGroup, &err).isNull());
  EXPECT_EQ(ss(err), "Failed to find group/user name by ID");
  EXPECT_FALSE(isGroup);

  EXPECT_EQ(ss(znbSubjectGetGroupByID(bob_, zs(staffId), &err)), "staff");
  // A user's identifier does not resolve as a group name.
  EXPECT_TRUE(znbSubjectGetGroupByID(bob_, zs(aliceId), &err).isNull());
  EXPECT_EQ(ss(err), "Failed to find group name by ID");

  EXPECT_EQ(ss(znbSubjectGetSubjectByID(bob_, zs(aliceId), &err)), "alice");
  EXPECT_TRUE(err.isNull());
  // A group identifier and an unknown identifier give different texts when looked up as a subject.
  EXPECT_TRUE(znbSubjectGetSubjectByID(bob_, zs(staffId), &err).isNull());
  EXPECT_EQ(ss(err), "ID identifies a group");
  EXPECT_TRUE(znbSubjectGetSubjectByID(bob_, zs("no-such-id"), &err).isNull());
  EXPECT_EQ(ss(err), "Failed to find subject name by ID");

  EXPECT_EQ(ss(znbSubjectGetIDByName(bob_, zs("staff"), true, &isGroup, &err)), staffId);
  EXPECT_TRUE(isGroup);
  // With the flag false the group name staff does not resolve, and an error text is set.
  EXPECT_TRUE(znbSubjectGetIDByName(bob_, zs("staff"), false, &isGroup, &err).isNull());
  EXPECT_FALSE(ss(err).empty());

  ZnbString groupId;
  EXPECT_EQ(ss(znbSubjectGetDefaultUserGroup(alice_, &groupId, &err)), "staff");
  EXPECT_EQ(ss(groupId), staffId);
  // bob, who has no group, gets PUBLIC as his default group.
  EXPECT_EQ(ss(znbSubjectGetDefaultUserGroup(bob_, &groupId, &err)), "PUBLIC");
  EXPECT_TRUE(znbSubjectGetDefaultUserGroup(nullptr, &groupId, &err).isNull());
  EXPECT_EQ(ss(err), "There is not a subject.");
}

TEST_P(Directory, ServerAndJobLookups) {
  ZnbString host, port, protocol, domain, type, proxy, err;
  // An empty server type still finds web, with every output filled in.
  ASSERT_TRUE(znbSubjectLookupServerInfo(bob_, zs("web"), zs(""), &host, &port, &protocol, &domain, &type, &proxy,
                                         &err))
      << ss(err);
  EXPECT_TRUE(err.isNull());
  EXPECT_EQ((std::vector<std::string>{ss(host), ss(port), ss(protocol), ss(domain), ss(type), ss(proxy)}),
            (std::vector<std::string>{"host2", "80", "https", "", "none", "http://proxy:3128"}));
  // web is not found under the type HVSERVER; null pointers are passed for the outputs that are
  // not needed.
  EXPECT_FALSE(znbSubjectLookupServerInfo(bob_, zs("web"), zs("HVSERVER"), &host, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, &err));
  EXPECT_FALSE(ss(err).empty());

  ASSERT_TRUE(znbSubjectLookupHVServerInfo(bob_, zs("jobs1"), &host, &port, nullptr, nullptr, nullptr, nullptr,
                                           &err))
      << ss(err);
  EXPECT_EQ(ss(host), "host1");
  EXPECT_EQ(ss(port), "7001");

  ZnbString path = zs("/jobs/daily.job");
  // With an empty server name, the path is rewritten in place to the job's target, and the server
  // outputs are filled with host1's details.
  ASSERT_TRUE(znbSubjectResolveJobPath(bob_, zs(""), &path, &host, &port, &protocol, &domain, &type, &proxy, &err))
      << ss(err);
  EXPECT_EQ(ss(path), "daily.bin");
  EXPECT_EQ(ss(host), "host1");
  path = zs("/jobs/none.job");
  EXPECT_FALSE(znbSubjectResolveJobPath(bob_, zs("jobs1"), &path, &host, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, &err));
  EXPECT_FALSE(ss(err).empty());
  // When resolution fails, path keeps the value it was given.
  EXPECT_EQ(ss(path), "/jobs/none.job");
}

}  // namespace
