/*
 * Checks the LDIF reader and the import built on it. A table of inputs runs through parse, and
 * each one either renders to an exact text or fails with an error that holds a given substring.
 * The import tests parse one export and load it into a fresh SQLite directory. They compare its
 * rows with a second directory filled through the admin calls. Further tests authenticate an
 * imported user to see nested groups resolved, and import twice to see duplicates reported while
 * the membership table stays as it was.
 */
#include "ldif.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hvtk.h"
#include "hvtk_admin.h"
#include "hvtk_subject.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Entries as "dn | type;options=value | ..." lines.
std::string render(const std::vector<hvtk::ldif::Entry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += e.dn;
    // Type and options are written back to back, so "cn;lang-en;x-y" shows whole however the
    // reader splits it, and an empty value still leaves "type=".
    for (const auto& a : e.attributes) out += " | " + a.type + a.options + "=" + a.value;
    out += "\n";
  }
  return out;
}

struct ReadCase {
  const char* name;
  std::string text;
  std::string expected;  // rendered entries, or the error when `fails`
  // When true, parse must return false and `expected` need only occur somewhere in the error; the
  // entries are then not checked at all.
  bool fails = false;
};

TEST(LdifReader, ReadsAndRefusesAsExpected) {
  const std::string big(hvtk::ldif::kMaxLineBytes + 1, 'x');
  // The CRLF case also covers several blank lines between records, a missing final newline and
  // "cn:b" with no space after the colon. In the folding case one leading space is dropped per
  // continuation, so "one " + "two" + " three" gives "one two three". Spaces around a base64 value
  // are dropped, while a space inside the decoded value stays. Texts holding NUL are built with an
  // explicit length, since a literal would end at the first NUL.
  const ReadCase cases[] = {
      {"empty file", "", ""},
      {"only comments and blanks", "# nothing\n\n\n# here\n", ""},
      {"version, two records, CRLF, no final newline",
       "version: 1\r\n\r\ndn: cn=a,dc=x\r\ncn: a\r\n\r\n\r\ndn: cn=b,dc=x\r\ncn:b", "cn=a,dc=x | cn=a\ncn=b,dc=x | cn=b\n"},
      {"folding joins without the leading space, also inside the DN",
       "dn: cn=long,\n dc=x\ndescription: one \n two\n  three\n", "cn=long,dc=x | description=one two three\n"},
      {"a folded comment stays a comment", "# c\n continued comment\ndn: dc=x\n# mid\n more\ndc: x\n",
       "dc=x | dc=x\n"},
      {"base64 values and DN", "dn:: Y249w6ksZGM9eA==\ncn:: w6k=\ndescription::   IGxlYWRpbmcgc3BhY2U= \n",
       "cn=\xC3\xA9,dc=x | cn=\xC3\xA9 | description= leading space\n"},
      {"base64 may hold NUL", "dn: dc=x\nbin:: AAE=\n", std::string("dc=x | bin=\0\1\n", 14)},
      {"options and numeric OIDs kept", "dn: dc=x\ncn;lang-en;x-y: a\n2.5.4.3: b\n", "dc=x | cn;lang-en;x-y=a | 2.5.4.3=b\n"},
      {"empty value", "dn: dc=x\ndescription:\n", "dc=x | description=\n"},
      {"change record", "dn: dc=x\nchangetype: add\ncn: a\n", "line 2: change records (\"changetype:\")", true},
      {"control line", "version: 1\ndn: dc=x\ncontrol: 1.2.3 true\n", "line 3: change records (\"control:\")", true},
      {"URL DN", "\ndn:< file:///etc/hostname\ncn: a\n", "line 2: values read from a URL", true},
      {"URL value in a record", "dn: dc=x\njpegPhoto:< file:///etc/passwd\n", "line 2: values read from a URL", true},
      {"truncated base64", "dn: dc=x\ncn:: w6\n", "line 2: the base64 value of \"cn\" is damaged", true},
      {"base64 with a bad character", "dn: dc=x\ncn:: w6k*\n", "line 2: the base64 value", true},
      {"no colon", "dn: dc=x\njust text\n", "line 2: expected \"attribute: value\"", true},
      {"bad attribute name", "dn: dc=x\nc n: a\n", "line 2: \"c n\" is not an attribute name", true},
      {"empty option", "dn: dc=x\ncn;: a\n", "line 2: \"cn;\" is not an attribute name", true},
      {"bad OID", "dn: dc=x\n2..5: a\n", "is not an attribute name", true},
      {"record without dn", "cn: a\n", "line 1: a record must start with \"dn:\"", true},
      {"record without attributes", "dn: dc=x\n\n", "line 1: the record of \"dc=x\" has no attributes", true},
      {"two DNs without a blank line", "dn: dc=x\ncn: a\ndn: dc=y\n", "line 3: a second \"dn:\"", true},
      {"not a DN", "dn: no equals sign\ncn: a\n", "line 1: \"no equals sign\" is not a DN", true},
      {"control bytes are masked in errors", "dn:: G1szMW0=\ncn: a\n", "line 1: \"?[31m\" is not a DN", true},
      {"continuation first", " dn: dc=x\n", "line 1: a continuation line", true},
      {"continuation after a blank line", "dn: dc=x\ncn: a\n\n more\n", "line 4: a continuation line", true},
      {"unknown version", "version: 2\ndn: dc=x\ncn: a\n", "line 1: only LDIF version 1", true},
      {"NUL in a plain value", std::string("dn: dc=x\ncn: a\0b\n", 17), "line 2: a NUL byte", true},
      {"huge line", "dn: dc=x\ncn: " + big + "\n", "line 2: a line longer than", true},
      {"huge line by folding", "dn: dc=x\ncn: a\n " + big.substr(0, big.size() / 2) + "\n " + big.substr(0, big.size() / 2) + "\n",
       "line 2: a line longer than", true},
  };
  // Each case parses into a fresh entry list and error string, so nothing carries over from the
  // case before.
  for (const ReadCase& c : cases) {
    std::vector<hvtk::ldif::Entry> entries;
    std::string error;
    const bool ok = hvtk::ldif::parse(c.text, &entries, &error);
    if (c.fails) {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_THAT(error, HasSubstr(c.expected)) << c.name;
    } else {
      // The error is printed so that a case meant to succeed shows why it failed.
      EXPECT_TRUE(ok) << c.name << ": " << error;
      EXPECT_EQ(render(entries), c.expected) << c.name;
    }
  }
}

TEST(LdifReader, EntryLookupIgnoresCaseAndOptions) {
  std::vector<hvtk::ldif::Entry> entries;
  std::string error;
  ASSERT_TRUE(hvtk::ldif::parse("dn: dc=x\nobjectclass: GROUPOFNAMES\nCN;lang-de: eins\ncn: zwei\n", &entries, &error));
  // "GROUPOFNAMES" in the text matches "groupOfNames" here, so object class names compare without
  // regard to case.
  EXPECT_TRUE(entries[0].hasClass("groupOfNames"));
  // first and values treat "cn", "CN;lang-de" and "Cn" alike and keep file order, so the tagged
  // value "eins" comes first.
  EXPECT_EQ(entries[0].first("cn"), "eins");
  EXPECT_THAT(entries[0].values("Cn"), ElementsAre("eins", "zwei"));
  // line holds the 1-based number of the entry's "dn:" line.
  EXPECT_EQ(entries[0].line, 1u);
}

// An export of the shape the LDAP back end reads: users, nested groups,
// ADMINISTRATORS, a domain, logins with credentials, a subject, servers and
// jobs below their server (one with an escaped comma in its DN). Some
// values are base64 or folded, as exports have.
constexpr char kExport[] = R"(version: 1
# an export of dc=example,dc=org

dn: dc=example,dc=org
objectClass: dcObject
objectClass: organization
o: example
dc: example

dn: ou=people,dc=example,dc=org
objectClass: organizationalUnit
ou: people

dn: cn=CORP,ou=config,dc=example,dc=org
objectClass: znbDomain
cn: CORP
description: Corporate
znbPartOfLogin: TRUE
znbCaseSensitive: TRUE
znbUpn: FALSE

dn: uid=alice,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
objectClass: znbAccount
uid: alice
cn: alice
sn: alice
description:: QWxpY2Ugw6k=
userPassword:: e1NTSEF9eHh4

dn: uid=bob,ou=people,
 dc=example,dc=org
objectClass: posixAccount
objectClass: znbAccount
uid: bob
cn: bob
uidNumber: 1001
gidNumber: 1001
homeDirectory: /home/bob
description: Bob B.
znbTrusted: TRUE

dn: uid=carol,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
objectClass: znbAccount
uid: carol
cn: carol
sn: carol
znbDomainName: CORP

dn: cn=ADMINISTRATORS,ou=groups,dc=example,dc=org
objectClass: groupOfNames
cn: ADMINISTRATORS
member: cn=nobody,ou=system,dc=example,dc=org
member: CN=Ops,OU=Groups,DC=Example,DC=Org

dn: cn=staff,ou=groups,dc=example,dc=org
objectClass: groupOfNames
cn: staff
description: Staff
member: uid=alice,ou=people,dc=example,dc=org

dn: cn=everyone,ou=groups,dc=example,dc=org
objectClass: groupOfNames
cn: everyone
description: Everyone
member: cn=staff,ou=groups,dc=example,dc=org
member: uid=carol, ou=people, dc=example, dc=org

dn: cn=ops,ou=groups,dc=example,dc=org
objectClass: groupOfNames
cn: ops
member: uid=bob,ou=people,dc=example,dc=org

dn: cn=dbLogin,ou=config,dc=example,dc=org
objectClass: znbLogin
cn: dbLogin
description: Database login
znbConsumer: cn=staff,ou=groups,dc=example,dc=org

dn: znbDomainName=DB,cn=dbLogin,ou=config,dc=example,dc=org
objectClass: znbCredential
znbDomainName: DB
uid: dbuser
znbEncodedPassword: {AES}abc

dn: cn=reporting,ou=config,dc=example,dc=org
objectClass: znbIdentity
cn: reporting
description: Reporting identity

dn: cn=jobs1,ou=servers,dc=example,dc=org
objectClass: znbServer
cn: jobs1
znbServerType: HVSERVER
description: Job server
znbProtocol: http
znbHost: host1
znbPort: 7001
znbDomainName: CORP
znbAuthType: basic

dn: znbJobPath=/jobs/daily.job,cn=jobs1,ou=servers,dc=example,dc=org
objectClass: znbDeployedJob
znbJobPath: /jobs/daily.job
znbDeployedFile: daily.bin

dn: znbJobPath=/jobs/a\,b.job,cn=jobs1,ou=servers,dc=example,dc=org
objectClass: znbDeployedJob
znbJobPath: /jobs/a,b.job
znbDeployedFile: ab.bin

dn: cn=printer,dc=example,dc=org
objectClass: device
cn: printer
)";

class LdifImport : public ::testing::Test {
 protected:
  void SetUp() override {
    dkTestResetSettings();
    DkDirectorySettings settings;
    // Both directories get the same settings, here a scrypt cost exponent of 10, so they differ
    // only in how they were filled.
    settings.scryptLogN = 10;
    imported_ = create("imported.db", &settings);
    expected_ = create("expected.db", &settings);
  }
  void TearDown() override {
    dkDirectoryClose(imported_);
    dkDirectoryClose(expected_);
    dkTestResetSettings();
  }

  // Creates a SQLite directory in the test's temporary folder. A failure is recorded with EXPECT
  // rather than ASSERT, so the test goes on with a null directory.
  DkDirectory* create(const char* file, const DkDirectorySettings* settings) {
    DkDirectory* directory = nullptr;
    const std::string location = "sqlite://" + dir_.file(file);
    EXPECT_EQ(dkDirectoryCreate(location.c_str(), settings, &directory), 0) << dkDirectoryLastOpenError();
    return directory;
  }

  // A table without its ID columns, which count in the order of insertion.
  static std::vector<std::vector<std::string>> table(DkDirectory* directory, const char* what) {
    std::vector<std::vector<std::string>> rows;
    EXPECT_EQ(dkDirectoryList(directory, what, &rows), 0) << dkDirectoryGetErrorMessage(directory);
    std::vector<std::vector<std::string>> out;
    for (const auto& row : rows) {
      std::vector<std::string> kept;
      // The first row serves as the header. A column is dropped when its name ends in "ID", such
      // as "userID" or "ID" itself, and a name shorter than two characters is kept. The header row
      // passes through the same filter and stays in the result.
      for (size_t i = 0; i < row.size(); ++i)
        if (rows[0][i].size() < 2 || rows[0][i].compare(rows[0][i].size() - 2, 2, "ID") != 0) kept.push_back(row[i]);
      out.push_back(kept);
    }
    return out;
  }

  znb::testing::TempDir dir_;
  DkDirectory* imported_ = nullptr;
  DkDirectory* expected_ = nullptr;
};

TEST_F(LdifImport, ExportReadsBackLikeTheSameDirectoryBuiltByHand) {
  std::vector<hvtk::ldif::Entry> entries;
  std::string error;
  ASSERT_TRUE(hvtk::ldif::parse(kExport, &entries, &error)) << error;
  hvtk::ldif::ImportReport report;
  hvtk::ldif::import(imported_, entries, &report);

  EXPECT_EQ(report.users, 3u);
  EXPECT_EQ(report.groups, 3u);  // ADMINISTRATORS exists already
  // Four ordinary memberships: staff holds alice, everyone holds staff and carol, and ops holds
  // bob. The ADMINISTRATORS member "CN=Ops,..." counts as one administrator instead, even though
  // its DN differs in case from the ops entry.
  EXPECT_EQ(report.members, 4u);
  EXPECT_EQ(report.administrators, 1u);
  EXPECT_EQ(report.domains, 1u);
  EXPECT_EQ(report.logins, 1u);
  EXPECT_EQ(report.consumers, 1u);
  EXPECT_EQ(report.subjects, 1u);
  EXPECT_EQ(report.servers, 1u);
  EXPECT_EQ(report.jobs, 2u);
  // The dc=example,dc=org and ou=people entries count as containers and do not appear in skipped.
  EXPECT_EQ(report.containers, 2u);
  // ElementsAre fixes the order. Skips of whole entries come in file order, and the unresolved
  // ADMINISTRATORS member comes after them, though its entry stands earlier in the export.
  EXPECT_THAT(report.skipped,
              ElementsAre(HasSubstr("znbDomainName=DB,cn=dbLogin,ou=config,dc=example,dc=org: stored credentials"),
                          "cn=printer,dc=example,dc=org: no user, group, domain, login, subject, server or job "
                          "object class",
                          "cn=ADMINISTRATORS,ou=groups,dc=example,dc=org: member "
                          "\"cn=nobody,ou=system,dc=example,dc=org\" is no imported user or group"));

  // Builds by hand what the export should yield, in the same order of kinds.
  DkDirectory* d = expected_;
  // 1, 1, 0 line up with the TRUE, TRUE, FALSE flags of the CORP entry.
  ASSERT_EQ(dkDirectoryAddDomain(d, "CORP", "Corporate", 1, 1, 0), 0);
  // Alice's description is a base64 value in the export and must arrive as these UTF-8 bytes.
  ASSERT_EQ(dkDirectoryAddUser(d, "alice", "", "Alice \xC3\xA9", nullptr), 0);
  ASSERT_EQ(dkDirectoryAddUser(d, "bob", "", "Bob B.", nullptr), 0);
  ASSERT_EQ(dkDirectorySetTrusted(d, "bob", 1), 0);
  // carol's znbDomainName puts her in CORP.
  ASSERT_EQ(dkDirectoryAddUser(d, "carol", "", "", "CORP"), 0);
  for (const char* group : {"staff", "everyone", "ops"})
    ASSERT_EQ(dkDirectoryAddGroup(d, group, group[0] == 'o' ? "" : group[0] == 's' ? "Staff" : "Everyone"), 0);
  // The member written "CN=Ops,OU=Groups,..." in the export becomes ops inside ADMINISTRATORS.
  ASSERT_EQ(dkDirectoryAddMember(d, "ADMINISTRATORS", "ops"), 0);
  ASSERT_EQ(dkDirectoryAddMember(d, "staff", "alice"), 0);
  ASSERT_EQ(dkDirectoryAddMember(d, "everyone", "staff"), 0);
  // The carol DN with spaces after its commas still resolves, and she enters as "carol@CORP"
  // because she belongs to that domain.
  ASSERT_EQ(dkDirectoryAddMember(d, "everyone", "carol@CORP"), 0);
  ASSERT_EQ(dkDirectoryAddMember(d, "ops", "bob"), 0);
  ASSERT_EQ(dkDirectoryAddLogin(d, "dbLogin", "Database login"), 0);
  ASSERT_EQ(dkDirectoryAddLoginConsumer(d, "dbLogin", "staff"), 0);
  ASSERT_EQ(dkDirectoryAddSubject(d, "reporting", "Reporting identity"), 0);
  // The fields follow the jobs1 entry: server type, cn, description, protocol, host, port, domain
  // and auth type.
  DkServerRecord server{"HVSERVER", "jobs1", "Job server", "http", "host1", "7001", "CORP", "basic", ""};
  ASSERT_EQ(dkDirectoryAddServer(d, &server), 0);
  ASSERT_EQ(dkDirectoryAddDeployedJob(d, "jobs1", "/jobs/daily.job", "daily.bin"), 0);
  // The path comes from znbJobPath, so the escaped comma in the DN leaves a plain comma here.
  ASSERT_EQ(dkDirectoryAddDeployedJob(d, "jobs1", "/jobs/a,b.job", "ab.bin"), 0);

  // Rows are compared as listed with ID columns removed, so differing ID numbers between the two
  // directories do not count.
  for (const char* what : {"users", "groups", "members", "domains", "logins", "subjects", "servers", "jobs"})
    EXPECT_EQ(table(imported_, what), table(expected_, what)) << what;
}

// Nesting answers through the subject calls once a password is set.
TEST_F(LdifImport, NestedGroupsAnswerThroughSubjects) {
  std::vector<hvtk::ldif::Entry> entries;
  std::string error;
  ASSERT_TRUE(hvtk::ldif::parse(kExport, &entries, &error)) << error;
  hvtk::ldif::ImportReport report;
  hvtk::ldif::import(imported_, entries, &report);
  // The authentication below checks this password.
  ASSERT_EQ(dkDirectorySetPassword(imported_, "alice", "alice-pw"), 0);
  const std::string location = "sqlite://" + dir_.file("imported.db");
  ASSubject* alice = nullptr;
  // Name and password go with explicit lengths, 5 for "alice" and 8 for "alice-pw".
  ASSERT_EQ(asAuthenticate(location.c_str(), static_cast<int>(location.size()), "alice", 5, "alice-pw", 8, 45000.5,
                           &alice),
            0);
  ASGroups* groups = nullptr;
  ASSERT_EQ(asSubjectGroups(alice, 1, &groups), 0);
  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; i < asGroupsCount(groups); ++i) {
    const char* name = nullptr;
    int depth = -1;
    asGroupsGetName(groups, i, &name);
    asGroupsGetDepth(groups, i, &depth);
    rows.emplace_back(name, depth);
  }
  asGroupsDestroy(groups);
  asSubjectDestroy(alice);
  // Depth counts steps from alice: staff holds her directly (1), everyone holds staff (2), and
  // PUBLIC comes at 0. UnorderedElementsAre leaves the order of the list open.
  EXPECT_THAT(rows, ::testing::UnorderedElementsAre(Pair("staff", 1), Pair("everyone", 2), Pair("PUBLIC", 0)));
}

TEST_F(LdifImport, ASecondImportReportsEveryDuplicateAndChangesNothing) {
  std::vector<hvtk::ldif::Entry> entries;
  std::string error;
  ASSERT_TRUE(hvtk::ldif::parse(kExport, &entries, &error)) << error;
  hvtk::ldif::ImportReport first;
  hvtk::ldif::import(imported_, entries, &first);
  // Snapshot of memberships after the first import, to compare after the second.
  const auto members = table(imported_, "members");
  hvtk::ldif::ImportReport second;
  hvtk::ldif::import(imported_, entries, &second);
  // No object of any of these kinds is created again.
  EXPECT_EQ(second.users + second.groups + second.domains + second.servers + second.jobs + second.subjects, 0u);
  // Every entry that was imported before now comes back as a duplicate, so the list grows.
  EXPECT_GT(second.skipped.size(), first.skipped.size());
  // Every skipped line keeps the "DN: reason" shape.
  for (const std::string& line : second.skipped) EXPECT_THAT(line, HasSubstr(": ")) << line;
  EXPECT_EQ(table(imported_, "members"), members);
}

}  // namespace
