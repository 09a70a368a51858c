// The embedded directory through the administration calls and the back-end
// interface.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "directory_backend.h"
#include "hvtk.h"
#include "sqlite_directory.h"
#include "testing/concat.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace {

using hvtk::AuthFailure;
using hvtk::EntityRow;
using hvtk::GroupRow;
using hvtk::Secret;
using hvtk::UserRecord;
using znb::testing::concat;
using znb::testing::TempDir;

// A cheap hash cost keeps the suite fast; lockout after 3 failures for 60 s.
DkDirectorySettings testSettings() {
  // Starts from default-constructed settings and overrides five fields. scryptLogN is the base-2
  // logarithm of scrypt's N, so 10 gives N = 1024. With r = 8, each derivation needs about 128 * r
  // * N = 1 MiB. The stored hashes carry these values as "ln=10,r=8,p=1".
  DkDirectorySettings settings;
  settings.scryptLogN = 10;
  settings.scryptR = 8;
  settings.scryptP = 1;
  // A threshold of 3 makes the third consecutive failure itself come back as kLocked. The lockout
  // test checks this, as well as the 60-second lift point.
  settings.lockoutThreshold = 3;
  settings.lockoutSeconds = 60;
  return settings;
}

// Kept atomic because the concurrency tests authenticate from several threads, and each of them
// may read the clock. SetUp puts it back to this value, so every test starts from the same instant
// and the locked-until text can be compared literally.
std::atomic<int64_t> fakeNow{1'800'000'000};
// Installed through hvtkTestSetDirectoryClock. The directory's notion of "now" then moves only
// when a test changes fakeNow.
int64_t fakeClock() { return fakeNow.load(); }

// Each test gets an installation home (for the password key file) and a
// fresh directory file in it, opened for administration.
class DirectoryStoreTest : public ::testing::Test {
 protected:
  // The etc subdirectory is made before anything reads the home, because the default location
  // points into it. Settings and the remembered password key are dropped so that nothing from an
  // earlier test's home carries over.
  void SetUp() override {
    ::mkdir(home_.file("etc").c_str(), 0700);
    // The last argument, 1, replaces any ZNEXEC_HOME inherited from the environment. Without it, a
    // value set outside could win over the temporary home.
    setenv("ZNEXEC_HOME", home_.path().c_str(), 1);
    dkTestResetSettings();
    dkTestForgetPasswordKey();
    // Earlier tests advance the fake clock, so it is set back here before the directory is
    // created.
    fakeNow = 1'800'000'000;
    // The clock is hooked before the create, so every timestamp the directory writes comes from
    // fakeNow.
    hvtkTestSetDirectoryClock(&fakeClock);
    const DkDirectorySettings settings = testSettings();
    // A failed create leaves no usable handle, so the text is taken from the per-thread last-open
    // error rather than from admin_.
    ASSERT_EQ(dkDirectoryCreate(location().c_str(), &settings, &admin_), 0) << dkDirectoryLastOpenError();
  }
  // Undoes SetUp in reverse. Tests that close admin_ early set it to nullptr, so this close does
  // not act on a handle that is already closed.
  void TearDown() override {
    dkDirectoryClose(admin_);
    // Unhooks fakeClock so that the hook ends with this test.
    hvtkTestSetDirectoryClock(nullptr);
    // Puts back the busy wait that the locked-directory test lowers to 100. Later tests then get
    // the longer wait of 5000 again.
    hvtkTestSetDirectoryBusyTimeout(5000);
    dkTestResetSettings();
    dkTestForgetPasswordKey();
    unsetenv("ZNEXEC_HOME");
  }

  std::string path() const { return home_.file("directory.db"); }
  std::string location() const { return "sqlite://" + path(); }

  // Opens through hvtk::openDirectory, which shares one back end per location. While an earlier
  // result is still held, this returns the same object.
  std::shared_ptr<hvtk::DirectoryBackend> backend() {
    std::shared_ptr<hvtk::DirectoryBackend> opened;
    std::string error;
    // Uses EXPECT because the helper must return a value. On failure the error text is logged and
    // the returned pointer stays empty.
    EXPECT_TRUE(hvtk::openDirectory(location(), &opened, &error)) << error;
    return opened;
  }

  // Fails the test with the handle's text when `rc` is not 0.
  void ok(int rc) { ASSERT_EQ(rc, 0) << dkDirectoryGetErrorMessage(admin_); }
  // For calls expected to fail. It checks that rc is non-zero and returns the handle's message,
  // and callers search that message for a phrase with find(...) != npos.
  std::string failure(int rc) {
    EXPECT_NE(rc, 0);
    return dkDirectoryGetErrorMessage(admin_);
  }

  // Each result starts with a header row; the groups test shows "ID", "Name", "Description".
  // Counts are therefore one more than the entries, so a directory with only ann lists 2 users.
  std::vector<std::vector<std::string>> list(const char* what) {
    std::vector<std::vector<std::string>> rows;
    EXPECT_EQ(dkDirectoryList(admin_, what, &rows), 0) << dkDirectoryGetErrorMessage(admin_);
    return rows;
  }

  // Opens the shared back end for each call and wraps the password in Secret. A local record is
  // used when the caller passes nullptr, so callers that only want the outcome can omit it.
  AuthFailure authenticate(const std::string& user, const std::string& password, UserRecord* record = nullptr,
                           std::string* error = nullptr) {
    UserRecord ignored;
    std::string text;
    const AuthFailure result =
        backend()->authenticate(user, Secret(password), record != nullptr ? record : &ignored, &text);
    // The error text is copied out only on request. The uniform-failure test compares these texts
    // across cases.
    if (error != nullptr) *error = text;
    return result;
  }

  // Owns the temporary installation home. path(), file() and write() name files inside it, so
  // every test works on its own directory file.
  TempDir home_;
  // The administration handle created in SetUp and closed in TearDown.
  DkDirectory* admin_ = nullptr;
};

// Renders a group as name/depth. For example, "core/1" is a group the entity belongs to directly,
// and "dev/2" is one reached through one intermediate group.
std::vector<std::string> names(const std::vector<GroupRow>& rows) {
  std::vector<std::string> out;
  for (const GroupRow& row : rows) out.push_back(concat(row.name, '/', row.depth));
  return out;
}

// Renders an entity by name and adds "(g)" for groups, so the expected lists show users and groups
// apart.
std::vector<std::string> names(const std::vector<EntityRow>& rows) {
  std::vector<std::string> out;
  for (const EntityRow& row : rows) out.push_back(concat(row.name, row.isGroup ? "(g)" : ""));
  return out;
}

// ---- Building a directory ------------------------------------------------------

TEST_F(DirectoryStoreTest, NewDirectoryHasThePublicAndAdministratorsGroupsAndItsSettings) {
  // Three rows: the header plus the two built-in groups. Nothing has been added yet.
  const auto groups = list("groups");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (std::vector<std::string>{"ID", "Name", "Description"}));
  EXPECT_EQ(groups[1][1], "ADMINISTRATORS");
  EXPECT_EQ(groups[2][1], "PUBLIC");

  // The values read back are the ones testSettings() passed to the create, which shows that the
  // settings are stored in the file.
  DkDirectorySettings read;
  ok(dkDirectoryGetSettings(admin_, &read));
  EXPECT_EQ(read.scryptLogN, 10);
  EXPECT_EQ(read.lockoutThreshold, 3);
  // Only lockoutSeconds changes (60 to 120), so the second read shows that a partial change
  // round-trips.
  DkDirectorySettings changed = read;
  changed.lockoutSeconds = 120;
  ok(dkDirectorySetSettings(admin_, &changed));
  ok(dkDirectoryGetSettings(admin_, &read));
  EXPECT_EQ(read.lockoutSeconds, 120);
  // scryptLogN 40 is refused with an "out of range" text instead of being stored.
  changed.scryptLogN = 40;
  EXPECT_NE(failure(dkDirectorySetSettings(admin_, &changed)).find("out of range"), std::string::npos);

  // The back end reports PUBLIC at depth 0: a top-level group that nothing contains.
  hvtk::GroupRow publicGroup;
  std::string error;
  ASSERT_TRUE(backend()->publicGroup(&publicGroup, &error)) << error;
  EXPECT_EQ(publicGroup.name, "PUBLIC");
  EXPECT_EQ(publicGroup.depth, 0);
}

// The new file has mode 0600: read and write for the owner, nothing for group or others.
TEST_F(DirectoryStoreTest, FileIsPrivateAndCreateNeverReplacesOne) {
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The write-ahead log and its index hold directory content too.
  ok(dkDirectoryAddUser(admin_, "ann", "pw", "", nullptr));
  for (const char* suffix : {"-wal", "-shm"}) {
    ASSERT_EQ(::stat((path() + suffix).c_str(), &info), 0) << suffix;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
  }

  // A second create on the same location fails with "already exists". The returned handle is still
  // closed, so the close has to accept whatever a failed create leaves.
  DkDirectory* again = nullptr;
  const DkDirectorySettings settings = testSettings();
  EXPECT_NE(dkDirectoryCreate(location().c_str(), &settings, &again), 0);
  EXPECT_NE(std::string(dkDirectoryLastOpenError()).find("already exists"), std::string::npos)
      << dkDirectoryLastOpenError();
  dkDirectoryClose(again);
  // Two rows, the header and ann, show that the failed create did not reset the file.
  EXPECT_EQ(list("users").size(), 2u);  // the existing directory is untouched

  // Whatever the umask grants or takes, the file is the owner's alone.
  for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
    // The previous umask is put back before any ASSERT can leave the test, so a failure here does
    // not change the mask for later tests.
    const mode_t previous = ::umask(mask);
    // A separate file for each mask, so the second create does not meet the first file and fail
    // with "already exists".
    const std::string file = home_.file(concat("masked", mask, ".db"));
    const int rc = dkDirectoryCreate(("sqlite://" + file).c_str(), &settings, &again);
    ::umask(previous);
    // Mask 0 would let the group and other bits through, and mask 0277 would remove the owner's
    // write bit. Both still give 0600, which shows the final mode does not follow the umask.
    ASSERT_EQ(rc, 0) << dkDirectoryLastOpenError();
    dkDirectoryClose(again);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << mask;
  }

  // The parent directories do not exist. The create does not make them and reports "does not
  // exist".
  const std::string missingParent = "sqlite://" + home_.file("no/such/dir.db");
  EXPECT_NE(dkDirectoryCreate(missingParent.c_str(), &settings, &again), 0);
  EXPECT_NE(std::string(dkDirectoryLastOpenError()).find("does not exist"), std::string::npos);
  dkDirectoryClose(again);
}

TEST_F(DirectoryStoreTest, OpensAreSharedPerLocationAndSchemesAreChecked) {
  auto first = backend();
  auto second = backend();
  EXPECT_EQ(first.get(), second.get());
  std::shared_ptr<hvtk::DirectoryBackend> upper;
  std::string error;
  ASSERT_TRUE(hvtk::openDirectory("SQLite://" + path(), &upper, &error)) << error;
  EXPECT_EQ(upper.get(), first.get());

  // Each case pairs a location with a phrase its error text must contain.
  struct Case {
    std::string location;
    const char* expected;
  };
  // An unknown scheme, a bare path without a scheme, a relative path and an absolute path to a
  // missing file. Each is refused with its own phrase.
  const Case cases[] = {
      {"ldap2://host/base", "unknown scheme 'ldap2'"},
      {path(), "has no scheme"},
      {"sqlite://relative/dir.db", "absolute file path"},
      {"sqlite://" + home_.file("missing.db"), "does not exist"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<hvtk::DirectoryBackend> opened;
    // A refused open also leaves the output pointer null, as the last check in this loop shows.
    EXPECT_FALSE(hvtk::openDirectory(c.location, &opened, &error)) << c.location;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.location << ": " << error;
    EXPECT_EQ(opened, nullptr);
  }
}

TEST_F(DirectoryStoreTest, DefaultLocationFollowsTheKeptServerLocationElseTheInstallation) {
  // With no server location kept, the default is the etc/directory.db file under ZNEXEC_HOME.
  EXPECT_EQ(hvtk::defaultLocation(), "sqlite://" + home_.path() + "/etc/directory.db");
  int length = 0;
  // Only the location argument matters here; the rest are null or 0. Once it is kept,
  // defaultLocation() returns it unchanged.
  ASSERT_EQ(dkSetAuthServerLoc(location().c_str(), nullptr, nullptr, nullptr, 0, nullptr, &length), 0);
  EXPECT_EQ(hvtk::defaultLocation(), location());
  // A plain host name is no directory location: the installation's stays.
  ASSERT_EQ(dkSetAuthServerLoc("authhost:1234", nullptr, nullptr, nullptr, 0, nullptr, &length), 0);
  // Setting "authhost:1234" replaces the kept location but is not a directory location, so the
  // default falls back to the installation file.
  EXPECT_EQ(hvtk::defaultLocation(), "sqlite://" + home_.path() + "/etc/directory.db");

  // With ZNEXEC_HOME gone, opening with a null location has nowhere to look. The handle still
  // comes back, carrying a message that names the variable.
  unsetenv("ZNEXEC_HOME");
  DkDirectory* handle = nullptr;
  EXPECT_NE(dkDirectoryOpen(nullptr, &handle), 0);
  EXPECT_NE(std::string(dkDirectoryGetErrorMessage(handle)).find("ZNEXEC_HOME"), std::string::npos)
      << dkDirectoryGetErrorMessage(handle);
  dkDirectoryClose(handle);
}

// Builds three nested groups and two users, then checks membership from both directions, plus
// administrator status through nesting.
TEST_F(DirectoryStoreTest, UsersGroupsAndNestingGiveGroupsByDepthAndMembers) {
  ok(dkDirectoryAddUser(admin_, "ann", "a-pw", "Ann A.", nullptr));
  ok(dkDirectoryAddUser(admin_, "bob", "b-pw", "", nullptr));
  ok(dkDirectoryAddGroup(admin_, "staff", "everyone employed"));
  ok(dkDirectoryAddGroup(admin_, "dev", ""));
  ok(dkDirectoryAddGroup(admin_, "core", ""));
  // core in dev in staff; ann in core and directly in staff; bob in dev.
  ok(dkDirectoryAddMember(admin_, "staff", "dev"));
  ok(dkDirectoryAddMember(admin_, "dev", "core"));
  ok(dkDirectoryAddMember(admin_, "core", "ann"));
  ok(dkDirectoryAddMember(admin_, "Staff", "ANN"));  // names compare ignoring ASCII case
  ok(dkDirectoryAddMember(admin_, "dev", "bob"));
  // "administrators" matches the built-in ADMINISTRATORS group by ignoring case. That makes every
  // member of core an administrator.
  ok(dkDirectoryAddMember(admin_, "administrators", "core"));

  auto directory = backend();
  std::string error;
  EntityRow ann;
  // The lookup by "Ann" returns the stored spelling "ann". The false argument restricts the lookup
  // to users, as the failed lookup of the group staff with false shows.
  ASSERT_TRUE(directory->lookupByName("Ann", false, &ann, &error)) << error;
  EXPECT_EQ(ann.name, "ann");
  EXPECT_EQ(ann.description, "Ann A.");

  std::vector<GroupRow> groups;
  // Without nesting, only the groups ann is placed in directly come back, both at depth 1.
  ASSERT_TRUE(directory->groupsOf(ann.id, false, &groups, &error)) << error;
  EXPECT_EQ(names(groups), (std::vector<std::string>{"core/1", "staff/1"}));
  // With nesting, each group appears once, at its smallest depth. staff is a direct group and also
  // reachable through core and dev, so it is listed at 1. ADMINISTRATORS and dev are each one step
  // beyond core, so they are at 2.
  ASSERT_TRUE(directory->groupsOf(ann.id, true, &groups, &error)) << error;
  // staff is reached directly and through core/dev: listed once, at depth 1.
  EXPECT_EQ(names(groups), (std::vector<std::string>{"core/1", "staff/1", "ADMINISTRATORS/2", "dev/2"}));

  // Here depth is the group's own place in the hierarchy. core is reached as staff > dev > core
  // (2) and as ADMINISTRATORS > core (1), and is listed at 2. The order is by name without regard
  // to case.
  ASSERT_TRUE(directory->allGroups(&groups, &error)) << error;
  EXPECT_EQ(names(groups),
            (std::vector<std::string>{"ADMINISTRATORS/0", "core/2", "dev/1", "PUBLIC/0", "staff/0"}));

  EntityRow staff;
  // The second argument true selects groups. The same name with false fails because no user is
  // called staff.
  ASSERT_TRUE(directory->lookupByName("staff", true, &staff, &error)) << error;
  EXPECT_TRUE(staff.isGroup);
  EXPECT_FALSE(directory->lookupByName("staff", false, &staff, &error));
  ASSERT_TRUE(directory->lookupByName("staff", true, &staff, &error)) << error;
  std::vector<EntityRow> members;
  // Direct members of staff are ann and the group dev. With nesting, bob comes in through dev and
  // core through dev; ann appears only once, although she is also reachable through core.
  ASSERT_TRUE(directory->membersOf(staff.id, false, &members, &error)) << error;
  EXPECT_EQ(names(members), (std::vector<std::string>{"ann", "dev(g)"}));
  ASSERT_TRUE(directory->membersOf(staff.id, true, &members, &error)) << error;
  EXPECT_EQ(names(members), (std::vector<std::string>{"ann", "bob", "core(g)", "dev(g)"}));

  // PUBLIC takes no stored members, yet membersOf lists every user in it, and no groups.
  GroupRow publicGroup;
  ASSERT_TRUE(directory->publicGroup(&publicGroup, &error)) << error;
  ASSERT_TRUE(directory->membersOf(publicGroup.id, false, &members, &error)) << error;
  EXPECT_EQ(names(members), (std::vector<std::string>{"ann", "bob"}));

  // Identifiers are stable, distinct across users and groups, and round-trip.
  EntityRow byId;
  // An id from lookupByName resolves back to the same user. A group id with false fails, mirroring
  // the name lookup.
  ASSERT_TRUE(directory->lookupById(ann.id, false, &byId, &error)) << error;
  EXPECT_EQ(byId.name, "ann");
  EXPECT_NE(ann.id, staff.id);
  EXPECT_FALSE(directory->lookupById(staff.id, false, &byId, &error));
  ASSERT_TRUE(directory->lookupById(staff.id, true, &byId, &error)) << error;
  EXPECT_TRUE(byId.isGroup);
  // Empty, prefix-only, zero, leading-zero, wrong-prefix, unknown and trailing-garbage ids are all
  // refused, not just left unmatched.
  for (const std::string bad : {"", "U", "U0", "U01", "X1", "U99999", "U1x"}) {
    EXPECT_FALSE(directory->lookupById(bad, true, &byId, &error)) << bad;
  }

  // Administrators through nesting: ann (core is in ADMINISTRATORS), not bob.
  UserRecord record;
  // ann is an administrator only through core, which sits in ADMINISTRATORS. bob, in dev only, is
  // not.
  ASSERT_EQ(authenticate("ann", "a-pw", &record), AuthFailure::kNone);
  EXPECT_TRUE(record.admin);
  EXPECT_EQ(record.id, ann.id);
  ASSERT_EQ(authenticate("bob", "b-pw", &record), AuthFailure::kNone);
  EXPECT_FALSE(record.admin);
}

// Builds the chain a > b > c, then tries each membership that would close a loop or misuse PUBLIC.
// The members table must be unchanged afterwards.
TEST_F(DirectoryStoreTest, MembershipsThatWouldMakeACycleOrMisuseThePublicGroupAreRefused) {
  ok(dkDirectoryAddGroup(admin_, "a", ""));
  ok(dkDirectoryAddGroup(admin_, "b", ""));
  ok(dkDirectoryAddGroup(admin_, "c", ""));
  ok(dkDirectoryAddMember(admin_, "a", "b"));
  ok(dkDirectoryAddMember(admin_, "b", "c"));
  const auto before = list("members");
  // Putting a in c would give a > b > c > a. Putting a in b would give a > b > a. Putting a in a
  // is the smallest loop; all three are reported as "contain itself".
  EXPECT_NE(failure(dkDirectoryAddMember(admin_, "c", "a")).find("contain itself"), std::string::npos);
  EXPECT_NE(failure(dkDirectoryAddMember(admin_, "b", "a")).find("contain itself"), std::string::npos);
  EXPECT_NE(failure(dkDirectoryAddMember(admin_, "a", "a")).find("contain itself"), std::string::npos);
  // A duplicate membership is refused rather than stored twice.
  EXPECT_NE(failure(dkDirectoryAddMember(admin_, "a", "b")).find("already a member"), std::string::npos);
  // PUBLIC is refused both as a container and as a member. The second check uses lower case, so
  // the PUBLIC name matches here without regard to case.
  EXPECT_NE(failure(dkDirectoryAddMember(admin_, "PUBLIC", "a")).find("takes no members"), std::string::npos);
  EXPECT_NE(failure(dkDirectoryAddMember(admin_, "a", "public")).find("cannot be a member"), std::string::npos);
  EXPECT_EQ(list("members"), before);
}

// A cycle written into the file by hand (the calls refuse to make one) must
// not make a query run forever.
TEST_F(DirectoryStoreTest, ACycleEditedIntoTheFileDoesNotHangQueries) {
  // Sets up a > b > ann through the calls, so that the hand-written row can then close a two-group
  // loop.
  ok(dkDirectoryAddUser(admin_, "ann", "pw", "", nullptr));
  ok(dkDirectoryAddGroup(admin_, "a", ""));
  ok(dkDirectoryAddGroup(admin_, "b", ""));
  ok(dkDirectoryAddMember(admin_, "a", "b"));
  ok(dkDirectoryAddMember(admin_, "b", "ann"));
  // A separate SQLite connection, closed before the back end is opened, writes past the checks
  // that the administration calls make.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
  // Inserts a as a member of b. With a already containing b, this gives the loop a > b > a.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO members (group_num, member_num) SELECT b.num, a.num FROM principals a, "
                         "principals b WHERE a.name = 'a' AND b.name = 'b'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto directory = backend();
  std::string error;
  EntityRow ann;
  EntityRow a;
  ASSERT_TRUE(directory->lookupByName("ann", false, &ann, &error)) << error;
  ASSERT_TRUE(directory->lookupByName("a", true, &a, &error)) << error;
  std::vector<GroupRow> groups;
  ASSERT_TRUE(directory->groupsOf(ann.id, true, &groups, &error)) << error;
  // The nested walk stops at groups already seen: b at 1 and a at 2, with no repeat of b at 3.
  EXPECT_EQ(names(groups), (std::vector<std::string>{"b/1", "a/2"}));
  ASSERT_TRUE(directory->allGroups(&groups, &error)) << error;
  // Four groups: ADMINISTRATORS, PUBLIC, a and b. The loop does not duplicate entries.
  EXPECT_EQ(groups.size(), 4u);
  std::vector<EntityRow> members;
  ASSERT_TRUE(directory->membersOf(a.id, true, &members, &error)) << error;
  // Through the loop, a reaches itself by way of b, so a lists itself next to ann and b.
  EXPECT_EQ(names(members), (std::vector<std::string>{"a(g)", "ann", "b(g)"}));
  std::vector<hvtk::PrincipalRow> principals;
  // principals and a password check also finish on the looped data; principals collect groups just
  // as groupsOf does.
  EXPECT_TRUE(directory->principals(ann.id, &principals, &error)) << error;
  EXPECT_EQ(authenticate("ann", "pw"), AuthFailure::kNone);
}

// Snapshots every listable table, runs only calls that must fail, then compares each table. Any
// partial write left by a failed call would show as a difference.
TEST_F(DirectoryStoreTest, AFailedChangeLeavesNothingBehind) {
  ok(dkDirectoryAddGroup(admin_, "g", ""));
  // A login named "db" gives the consumer call below a real login, so that call fails only on its
  // unknown consumer.
  ok(dkDirectoryAddLogin(admin_, "db", ""));
  const std::vector<const char*> tables = {"users", "groups", "members", "domains", "logins", "subjects",
                                           "servers", "jobs"};
  std::vector<std::vector<std::vector<std::string>>> before;
  for (const char* table : tables) before.push_back(list(table));

  // Each failing call names the missing item in its text: member, group, domain, consumer, login
  // or server.
  EXPECT_NE(failure(dkDirectoryAddMember(admin_, "g", "nobody-here")).find("no user or group named 'nobody-here'"),
            std::string::npos);
  EXPECT_NE(failure(dkDirectoryAddMember(admin_, "no-group", "g")).find("no group named"), std::string::npos);
  EXPECT_NE(failure(dkDirectoryAddUser(admin_, "x", "pw", "", "no-domain")).find("no domain named"),
            std::string::npos);
  EXPECT_NE(failure(dkDirectoryAddLoginConsumer(admin_, "db", "ghost")).find("no user or group"), std::string::npos);
  EXPECT_NE(failure(dkDirectorySetLoginCredentials(admin_, "nodb", "D", "u", "p")).find("no login named"),
            std::string::npos);
  EXPECT_NE(failure(dkDirectoryAddDeployedJob(admin_, "nosrv", "/a", "f")).find("no server named"),
            std::string::npos);
  // "G" clashes with the existing "g" because group names compare ignoring case.
  EXPECT_NE(failure(dkDirectoryAddGroup(admin_, "G", "")).find("already exists"), std::string::npos);
  // A null rows pointer is refused with "No place" before any list is read.
  EXPECT_NE(failure(dkDirectoryList(admin_, "passwords", nullptr)).find("No place"), std::string::npos);
  std::vector<std::vector<std::string>> rows;
  // An unknown list name is refused with a text that quotes it.
  EXPECT_NE(failure(dkDirectoryList(admin_, "hashes", &rows)).find("no list named 'hashes'"), std::string::npos);

  // Every table reads back exactly as it did before the failed calls.
  for (size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(list(tables[i]), before[i]) << tables[i];
}

// Runs each bad name through every kind of named item. Each refusal has to name its own field, as
// well as the problem.
TEST_F(DirectoryStoreTest, BadNamesAreRefusedWithATextNamingTheField) {
  const std::string nul("a\0b", 3);
  struct Case {
    std::string name;
    const char* problem;
  };
  // The limit is 256 bytes: 257 and 10000 are refused with their byte count. Controls include DEL
  // and the C1 NEL (C2 85), and invalid UTF-8 covers a truncated, an overlong, a surrogate, an
  // above-range and an impossible byte.
  const Case cases[] = {
      {"", "is empty"},
      {std::string(257, 'n'), "257 bytes"},
      {std::string(10000, 'n'), "10000 bytes"},
      {"line\nbreak", "control character"},
      {"tab\there", "control character"},
      {"del\x7f", "control character"},
      {"c1\xC2\x85", "control character"},
      {"\xC3", "not valid UTF-8"},
      {"\xC0\xAF", "not valid UTF-8"},         // overlong '/'
      {"\xED\xA0\x80", "not valid UTF-8"},     // a surrogate
      {"\xF4\x90\x80\x80", "not valid UTF-8"}, // above U+10FFFF
      {"\xFF", "not valid UTF-8"},
  };
  // One back end serves every case. The user text must begin with "The user name", and the other
  // kinds only need to mention their field.
  auto directory = backend();
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(directory->addUser(c.name, Secret("pw"), "", "", &error));
    EXPECT_EQ(error.find("The user name "), 0u) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    EXPECT_FALSE(directory->addGroup(c.name, "", &error));
    EXPECT_NE(error.find("group name"), std::string::npos) << error;
    EXPECT_FALSE(directory->addDomain(hvtk::DomainRow{c.name, "", false, false, false}, &error));
    EXPECT_NE(error.find("domain name"), std::string::npos) << error;
    EXPECT_FALSE(directory->addLogin(c.name, "", &error));
    EXPECT_NE(error.find("login name"), std::string::npos) << error;
    EXPECT_FALSE(directory->addSubject(c.name, "", &error));
    EXPECT_NE(error.find("subject name"), std::string::npos) << error;
    // The name goes in the record's second field. The server test shows this is the name, with the
    // type "DB" in the first field.
    DkServerRecord server{"DB", c.name, "", "", "", "", "", "", ""};
    EXPECT_FALSE(directory->addServer(server, &error));
    EXPECT_NE(error.find("server name"), std::string::npos) << error;
  }
  // Names are otherwise free: quotes, spaces, '@', non-ASCII, 256 bytes.
  for (const std::string& good : std::vector<std::string>{"o'brien", "a \"quoted\" name", "x'; DROP TABLE users; --",
                                 "\xC3\xA9l\xC3\xA8ve \xF0\x9F\x94\x91", std::string(256, 'm')}) {
    // The same name is added as both a user and a group and both succeed, so users and groups do
    // not share one name space for duplicates.
    ok(dkDirectoryAddUser(admin_, good.c_str(), "pw", "", nullptr));
    ok(dkDirectoryAddGroup(admin_, good.c_str(), ""));
    EntityRow row;
    std::string error;
    // The name comes back byte for byte, including quotes, SQL-looking text, multibyte characters
    // and 256 bytes.
    ASSERT_TRUE(directory->lookupByName(good, false, &row, &error)) << error;
    EXPECT_EQ(row.name, good);
  }
  // Six rows: the header plus the five names.
  EXPECT_EQ(list("users").size(), 6u);

  // Free texts may span lines but stay bounded and valid.
  ok(dkDirectoryAddGroup(admin_, "multi", "first line\n\tsecond line"));
  // A 4097-byte description is refused, while descriptions with a newline and a tab are accepted,
  // as the group "multi" shows. A BEL character is refused.
  std::string error;
  EXPECT_FALSE(directory->addGroup("long", std::string(4097, 'd'), &error));
  EXPECT_NE(error.find("The description is 4097 bytes long"), std::string::npos) << error;
  EXPECT_FALSE(directory->addSubject("bell", "ring\a", &error));
  EXPECT_NE(error.find("The description holds a control character"), std::string::npos) << error;
  // An empty job path is refused by the back end before any server lookup is made.
  EXPECT_FALSE(directory->addDeployedJob("srv", "", "file", &error));
  EXPECT_NE(error.find("job path is empty"), std::string::npos) << error;
}

// The three numbers map to partOfLogin, caseSensitive and upn, as the domain rows read back show:
// CORP is 1,0,1 and Lab is 0,1,0.
TEST_F(DirectoryStoreTest, DomainsDecideLoginFormCaseAndResolvedName) {
  ok(dkDirectoryAddDomain(admin_, "CORP", "the company", 1, 0, 1));
  ok(dkDirectoryAddDomain(admin_, "Lab", "", 0, 1, 0));
  // "Ann" in CORP and "Ann" without a domain are two users, because a name only has to be unique
  // within its domain.
  ok(dkDirectoryAddUser(admin_, "Ann", "corp-pw", "", "corp"));
  ok(dkDirectoryAddUser(admin_, "Ann", "plain-pw", "", nullptr));
  ok(dkDirectoryAddUser(admin_, "Zed", "lab-pw", "", "LAB"));
  // ANN clashes with Ann because CORP is not case-sensitive.
  EXPECT_NE(failure(dkDirectoryAddUser(admin_, "ANN", "x", "", "CORP")).find("already exists in the domain 'CORP'"),
            std::string::npos);
  // Lab is case-sensitive, so zed and Zed are separate users there.
  ok(dkDirectoryAddUser(admin_, "zed", "other", "", "Lab"));  // case-sensitive domain: a different user
  // Domain names themselves compare ignoring case, so "corp" clashes with CORP.
  EXPECT_NE(failure(dkDirectoryAddDomain(admin_, "corp", "", 0, 0, 0)).find("already exists"), std::string::npos);

  std::vector<hvtk::DomainRow> domains;
  std::string error;
  // Two domains, in name order, with the flags exactly as they were passed.
  ASSERT_TRUE(backend()->domains(&domains, &error)) << error;
  ASSERT_EQ(domains.size(), 2u);
  EXPECT_EQ(domains[0].name, "CORP");
  EXPECT_TRUE(domains[0].partOfLogin && !domains[0].caseSensitive && domains[0].upn);
  EXPECT_EQ(domains[1].name, "Lab");
  EXPECT_TRUE(!domains[1].partOfLogin && domains[1].caseSensitive && !domains[1].upn);

  UserRecord record;
  // CORP is part of the login, so "ann@corp" selects the CORP user even in lower case. The record
  // carries the stored spelling "CORP" and the upn flag.
  ASSERT_EQ(authenticate("ann@corp", "corp-pw", &record), AuthFailure::kNone);
  EXPECT_EQ(record.domain, "CORP");
  EXPECT_TRUE(record.upn);
  // "ANN@CORP" also names the CORP user, whose password is corp-pw, so plain-pw fails. This shows
  // the @ form does not fall through to the user without a domain.
  EXPECT_EQ(authenticate("ANN@CORP", "plain-pw"), AuthFailure::kBadCredentials);
  // A bare name finds the user without a domain, and the record's domain is empty.
  ASSERT_EQ(authenticate("ann", "plain-pw", &record), AuthFailure::kNone);
  EXPECT_EQ(record.domain, "");
  EXPECT_FALSE(record.upn);
  // A bare "Zed" still finds the Lab user, because Lab is not part of the login.
  ASSERT_EQ(authenticate("Zed", "lab-pw", &record), AuthFailure::kNone);
  EXPECT_EQ(record.domain, "Lab");
  ASSERT_EQ(authenticate("zed", "other", &record), AuthFailure::kNone);
  // With Lab case-sensitive, "ZED" matches neither Zed nor zed.
  EXPECT_EQ(authenticate("ZED", "lab-pw"), AuthFailure::kBadCredentials);
  // "Lab" is not part of the login: "Zed@Lab" is a user name of its own.
  EXPECT_EQ(authenticate("Zed@Lab", "lab-pw"), AuthFailure::kBadCredentials);
}

// Gives ann one login of her own and others through team, dept and PUBLIC, then checks the order
// principals returns and that passwords come back in plain text.
TEST_F(DirectoryStoreTest, PrincipalsComeOwnMapsFirstThenGroupsByDepthDecoded) {
  ok(dkDirectoryAddUser(admin_, "ann", "pw", "", nullptr));
  ok(dkDirectoryAddGroup(admin_, "team", ""));
  ok(dkDirectoryAddGroup(admin_, "dept", ""));
  ok(dkDirectoryAddMember(admin_, "dept", "team"));
  ok(dkDirectoryAddMember(admin_, "team", "ann"));
  ok(dkDirectoryAddLogin(admin_, "own", "ann's own"));
  ok(dkDirectoryAddLogin(admin_, "teamdb", ""));
  ok(dkDirectoryAddLogin(admin_, "deptdb", ""));
  ok(dkDirectoryAddLogin(admin_, "everyone", ""));
  ok(dkDirectoryAddLogin(admin_, "unused", ""));
  // Credentials are kept per login and domain: teamdb gets both ORA and PG, while the other logins
  // get one each.
  ok(dkDirectorySetLoginCredentials(admin_, "deptdb", "ORA", "dept_user", "dept-secret"));
  ok(dkDirectorySetLoginCredentials(admin_, "teamdb", "ORA", "team_user", "team-secret"));
  ok(dkDirectorySetLoginCredentials(admin_, "teamdb", "PG", "pg_user", "pg \xE2\x82\xAC secret"));
  ok(dkDirectorySetLoginCredentials(admin_, "own", "pg", "ann_pg", "first"));
  // The domain "PG" matches the earlier "pg" ignoring case, so the pair is replaced rather than
  // added, and only "replaced" survives.
  ok(dkDirectorySetLoginCredentials(admin_, "own", "PG", "ann_pg", "replaced"));  // same domain: replaced
  ok(dkDirectorySetLoginCredentials(admin_, "everyone", "WEB", "guest", ""));
  // unused gets credentials but no consumer, so none of its rows show up for ann.
  ok(dkDirectorySetLoginCredentials(admin_, "unused", "X", "x", "x"));
  ok(dkDirectoryAddLoginConsumer(admin_, "deptdb", "dept"));
  ok(dkDirectoryAddLoginConsumer(admin_, "teamdb", "team"));
  ok(dkDirectoryAddLoginConsumer(admin_, "own", "ann"));
  ok(dkDirectoryAddLoginConsumer(admin_, "everyone", "PUBLIC"));
  // ann already consumes "own"; "ANN" matches her by ignoring case.
  EXPECT_NE(failure(dkDirectoryAddLoginConsumer(admin_, "own", "ANN")).find("already consumes"), std::string::npos);
  {
    std::string error;
    // The 7-byte string keeps its embedded NUL, and the back end refuses the password with a text
    // that names NUL.
    EXPECT_FALSE(backend()->setLoginCredentials("own", "PG", "ann_pg", Secret(std::string("cut\0off", 7)), &error));
    EXPECT_NE(error.find("NUL"), std::string::npos) << error;
  }

  auto directory = backend();
  std::string error;
  EntityRow ann;
  ASSERT_TRUE(directory->lookupByName("ann", false, &ann, &error)) << error;
  std::vector<hvtk::PrincipalRow> rows;
  // Order: ann's own map first, then team's rows (depth 1), then dept's (depth 2), then the row
  // from PUBLIC last. Every password comes back as stored, including the empty one and the
  // multibyte one.
  ASSERT_TRUE(directory->principals(ann.id, &rows, &error)) << error;
  std::vector<std::string> seen;
  for (const auto& row : rows) seen.push_back(concat(row.domain, ':', row.user, ':', row.password.text()));
  EXPECT_EQ(seen, (std::vector<std::string>{"PG:ann_pg:replaced", "ORA:team_user:team-secret",
                                            "PG:pg_user:pg \xE2\x82\xAC secret", "ORA:dept_user:dept-secret",
                                            "WEB:guest:"}));

  // Stored encoded, never plain; the display list shows no password.
  const auto logins = list("logins");
  // No cell of the logins list contains "secret", so the displayed rows carry none of the
  // passwords.
  for (const auto& row : logins) {
    for (const auto& cell : row) EXPECT_EQ(cell.find("secret"), std::string::npos) << cell;
  }
  // The file's raw bytes do not contain "team-secret", so the password is not stored in plain
  // text.
  EXPECT_EQ(TempDir::read(path()).find("team-secret"), std::string::npos);

  std::vector<hvtk::PmapRow> maps;
  // pmapsOf returns only maps ann consumes directly. Her group's maps are left out, so "own" is
  // the only one.
  ASSERT_TRUE(directory->pmapsOf(ann.id, &maps, &error)) << error;
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].name, "own");
  EXPECT_EQ(maps[0].description, "ann's own");
  std::vector<EntityRow> consumers;
  // Lists direct consumers only: teamdb is consumed by the group team.
  ASSERT_TRUE(directory->pmapConsumers("teamdb", &consumers, &error)) << error;
  EXPECT_EQ(names(consumers), (std::vector<std::string>{"team(g)"}));
  // An unknown map is an error, not an empty list.
  EXPECT_FALSE(directory->pmapConsumers("nomap", &consumers, &error));
  EXPECT_NE(error.find("no principal map named 'nomap'"), std::string::npos) << error;
}

TEST_F(DirectoryStoreTest, ServersJobsAndDefinedSubjects) {
  // Field order: type, name and description first; host in the fifth field, authentication domain
  // in the seventh, proxy URL in the ninth.
  DkServerRecord primary{"hvserver", "Main", "the main one", "https", "host1", "8443", "CORP", "basic", ""};
  DkServerRecord backup{"HVSERVER", "backup", "", "http", "host2", "8080", "", "", "http://proxy:3128"};
  DkServerRecord db{"DB", "main", "", "tcp", "db1", "5432", "", "", ""};
  ok(dkDirectoryAddServer(admin_, &primary));
  ok(dkDirectoryAddServer(admin_, &backup));
  ok(dkDirectoryAddServer(admin_, &db));
  // Adding the same type and name again is refused. "main" of type DB and "Main" of type hvserver
  // coexist, so uniqueness is per type.
  EXPECT_NE(failure(dkDirectoryAddServer(admin_, &primary)).find("already exists"), std::string::npos);
  // "main" matches two servers. The deployment below is still accepted, and deployedJob later
  // returns its file.
  ok(dkDirectoryAddDeployedJob(admin_, "backup", "/jobs/report", "report_v2.job"));
  ok(dkDirectoryAddDeployedJob(admin_, "main", "/jobs/report", "report_v1.job"));
  // The same server and path cannot deploy a second file.
  EXPECT_NE(failure(dkDirectoryAddDeployedJob(admin_, "backup", "/jobs/report", "x")).find("already deploys"),
            std::string::npos);
  ok(dkDirectoryAddSubject(admin_, "reports", "the reporting identity"));
  ok(dkDirectoryAddSubject(admin_, "batch", ""));

  auto directory = backend();
  std::string error;
  std::vector<DkServerRecord> servers;
  // Selects by type ignoring case: "hvserver" was stored and reads back as "HVSERVER". The results
  // are in name order, backup before Main.
  ASSERT_TRUE(directory->servers("HVSERVER", &servers, &error)) << error;
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].name, "backup");
  EXPECT_EQ(servers[0].proxyUrl, "http://proxy:3128");
  EXPECT_EQ(servers[1].name, "Main");
  EXPECT_EQ(servers[1].type, "HVSERVER");
  // An empty type lists all three servers.
  ASSERT_TRUE(directory->servers("", &servers, &error)) << error;
  EXPECT_EQ(servers.size(), 3u);

  DkServerRecord found;
  // With no type, the lookup takes the first match by type: DB before HVSERVER.
  ASSERT_TRUE(directory->server("MAIN", "", &found, &error)) << error;
  EXPECT_EQ(found.type, "DB");  // the first by type of those named "main"
  ASSERT_TRUE(directory->server("main", "HVSERVER", &found, &error)) << error;
  EXPECT_EQ(found.host, "host1");
  EXPECT_EQ(found.authDomain, "CORP");
  // An unknown name and type pair gives a text that quotes both.
  EXPECT_FALSE(directory->server("main", "LDAP", &found, &error));
  EXPECT_NE(error.find("no server named 'main' of type 'LDAP'"), std::string::npos) << error;

  std::string file;
  // With no server named, the backup deployment is returned for this path.
  ASSERT_TRUE(directory->deployedJob("", "/jobs/report", &found, &file, &error)) << error;
  EXPECT_EQ(found.name, "backup");
  EXPECT_EQ(file, "report_v2.job");
  ASSERT_TRUE(directory->deployedJob("main", "/jobs/report", &found, &file, &error)) << error;
  EXPECT_EQ(file, "report_v1.job");
  // An unknown path is an error whose text quotes the path.
  EXPECT_FALSE(directory->deployedJob("", "/jobs/other", &found, &file, &error));
  EXPECT_NE(error.find("/jobs/other"), std::string::npos);

  std::vector<EntityRow> subjects;
  // Subjects come back in name order, with ids that start with 'S'.
  ASSERT_TRUE(directory->definedSubjects(&subjects, &error)) << error;
  ASSERT_EQ(subjects.size(), 2u);
  EXPECT_EQ(subjects[0].name, "batch");
  EXPECT_EQ(subjects[1].description, "the reporting identity");
  EXPECT_EQ(subjects[1].id[0], 'S');

  // Header plus the two deployments. Each row gives the server, its type, the job path and the
  // file.
  const auto jobs = list("jobs");
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[1], (std::vector<std::string>{"backup", "HVSERVER", "/jobs/report", "report_v2.job"}));
}

// ---- Passwords and lockout ---------------------------------------------------------

// The stored hash of `user`, read with a connection of the test's own.
std::string storedHash(const std::string& file, const std::string& user) {
  // Opens its own read-only connection. An empty string comes back when the open fails, no row
  // matches, or the hash column is null, so a cleared password reads as "".
  sqlite3* db = nullptr;
  std::string hash;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT u.hash FROM users u JOIN principals p ON p.num = u.num WHERE p.name = ?", -1, &q,
                       nullptr);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on user's
    // buffer.
    sqlite3_bind_text(q, 1, user.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) != nullptr) {
      // The column text is only valid until the statement is stepped again or finalized, so it is
      // copied into hash first.
      hash = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return hash;
}

// Both users get the same password; their stored strings must still differ, and neither may
// contain the password.
TEST_F(DirectoryStoreTest, PasswordsAreKeptAsSaltedScryptHashesWithTheirCost) {
  ok(dkDirectoryAddUser(admin_, "ann", "same password", "", nullptr));
  ok(dkDirectoryAddUser(admin_, "bob", "same password", "", nullptr));
  const std::string ann = storedHash(path(), "ann");
  const std::string bob = storedHash(path(), "bob");
  // "$scrypt$ln=10,r=8,p=1$" + base64 of 16 salt bytes (24) + "$" + base64 of 32 key bytes (44).
  EXPECT_EQ(ann.rfind("$scrypt$ln=10,r=8,p=1$", 0), 0u) << ann;
  // The 22 characters are "$scrypt$" (8), "ln=10,r=8,p=1" (13) and "$" (1), giving 91 in all.
  EXPECT_EQ(ann.size(), 22u + 24 + 1 + 44) << ann;
  EXPECT_NE(ann, bob);  // salted
  // The raw file bytes do not contain the plain password.
  EXPECT_EQ(TempDir::read(path()).find("same password"), std::string::npos);

  // A new cost applies to passwords set afterwards; older hashes keep theirs.
  DkDirectorySettings settings = testSettings();
  // After the cost moves to ln=11, bob's new hash records 11, while ann's hash from ln=10 still
  // verifies.
  settings.scryptLogN = 11;
  ok(dkDirectorySetSettings(admin_, &settings));
  ok(dkDirectorySetPassword(admin_, "bob", "new password"));
  EXPECT_EQ(storedHash(path(), "bob").rfind("$scrypt$ln=11,r=8,p=1$", 0), 0u);
  EXPECT_EQ(authenticate("ann", "same password"), AuthFailure::kNone);
  EXPECT_EQ(authenticate("bob", "same password"), AuthFailure::kBadCredentials);
  EXPECT_EQ(authenticate("bob", "new password"), AuthFailure::kNone);

  // The toolkit keys override the directory's cost; out-of-range values are ignored.
  dkSetKeyValue("TKN/SCRYPT_LOGN", "12");
  // The TKN keys set ln=12 and r=4 for cid. When LOGN is set to 99, dee gets ln=11,r=8, the
  // directory's own values, even though SCRYPT_R is still 4.
  dkSetKeyValue("TKN/SCRYPT_R", "4");
  ok(dkDirectoryAddUser(admin_, "cid", "pw", "", nullptr));
  EXPECT_EQ(storedHash(path(), "cid").rfind("$scrypt$ln=12,r=4,p=1$", 0), 0u) << storedHash(path(), "cid");
  dkSetKeyValue("TKN/SCRYPT_LOGN", "99");
  ok(dkDirectoryAddUser(admin_, "dee", "pw", "", nullptr));
  EXPECT_EQ(storedHash(path(), "dee").rfind("$scrypt$ln=11,r=8,p=1$", 0), 0u) << storedHash(path(), "dee");
  EXPECT_EQ(authenticate("cid", "pw"), AuthFailure::kNone);

  // An empty password leaves the user without one: no password signs in.
  ok(dkDirectorySetPassword(admin_, "bob", ""));
  // An empty password stores an empty hash. The user then has no password, so neither "" nor the
  // old password signs in.
  EXPECT_EQ(storedHash(path(), "bob"), "");
  EXPECT_EQ(authenticate("bob", ""), AuthFailure::kBadCredentials);
  EXPECT_EQ(authenticate("bob", "new password"), AuthFailure::kBadCredentials);
  // Setting a password for an unknown user fails with a text that names the user.
  EXPECT_NE(failure(dkDirectorySetPassword(admin_, "nobody", "x")).find("no user named 'nobody'"), std::string::npos);
}

TEST_F(DirectoryStoreTest, UnknownUserAndWrongPasswordLookTheSameAndBothRunTheDerivation) {
  ok(dkDirectoryAddUser(admin_, "ann", "right", "", nullptr));
  // A null password creates a user without one, which is one of the failure kinds compared below.
  ok(dkDirectoryAddUser(admin_, "nopw", nullptr, "", nullptr));
  ok(dkDirectoryAddUser(admin_, "mangled", "right", "", nullptr));
  // A hash damaged in the file must not crash or admit anyone.
  sqlite3* db = nullptr;
  // A separate connection stores a hash with ln=99, so one user has a damaged hash of a known
  // shape.
  ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE users SET hash = '$scrypt$ln=99,r=8,p=1$AAAA$BBBB' WHERE num = "
                         "(SELECT num FROM principals WHERE name = 'mangled')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  // Each failure commits a change (a wrong password its count), so an
  // outside connection sees the data version move every time.
  sqlite3* watcher = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &watcher), SQLITE_OK);
  // Prepares and finalizes on each call, so no open statement is left behind when a new value is
  // read.
  const auto dataVersion = [&] {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(watcher, "PRAGMA data_version", -1, &q, nullptr);
    sqlite3_step(q);
    const int64_t version = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    return version;
  };

  // The wrong-password text for a real user. Every other failure must give exactly this text and
  // cost exactly one derivation, so the outcome does not reveal whether a user exists.
  std::string reference;
  const uint64_t start = hvtkTestPasswordDerivations();
  int64_t version = dataVersion();
  ASSERT_EQ(authenticate("ann", "zebra-77", nullptr, &reference), AuthFailure::kBadCredentials);
  // One failed check runs the password derivation once.
  EXPECT_EQ(hvtkTestPasswordDerivations() - start, 1u);
  EXPECT_NE(dataVersion(), version);
  // Unknown, without a password, damaged, and names no directory could hold.
  const std::vector<std::string> others = {"nobody", "nopw", "mangled", "ann@nodomain", "", "ann'--",
                                           std::string("ann\0x", 5), std::string(10000, 'a'), "\xFF\xFE"};
  // user.size() is logged instead of the name, since some names hold NUL or invalid bytes.
  for (const std::string& user : others) {
    std::string error;
    const uint64_t before = hvtkTestPasswordDerivations();
    EXPECT_EQ(authenticate(user, "right", nullptr, &error), AuthFailure::kBadCredentials) << user.size();
    EXPECT_EQ(error, reference) << user.size();
    EXPECT_EQ(hvtkTestPasswordDerivations() - before, 1u) << user.size();
    // Every failure, including unknown and unusable names, commits some write that moves the data
    // version.
    const int64_t now = dataVersion();
    EXPECT_NE(now, version) << user.size();
    version = now;
  }
  sqlite3_close(watcher);
  // The error text does not echo the password that was tried.
  EXPECT_EQ(reference.find("zebra"), std::string::npos);  // never the password
}

// A stored hash damaged in the file never admits anyone and never crashes;
// the check still takes one derivation.
TEST_F(DirectoryStoreTest, DamagedStoredHashesNeverAdmitAnyone) {
  // Starts from a good hash for ann and builds broken variants of it, stored one at a time.
  ok(dkDirectoryAddUser(admin_, "ann", "right", "", nullptr));
  const std::string good = storedHash(path(), "ann");
  // The search starts at index 8, past "$scrypt$", so it finds the '$' that ends the parameters.
  // For ln=10,r=8,p=1, saltStart is 22 and keyStart is 22 + 24 + 1 = 47.
  const size_t saltStart = good.find('$', 8) + 1;
  const size_t keyStart = good.rfind('$') + 1;
  std::string flipped = good;
  // Changes the fourth key character between 'A' and 'B'. Index 3 is a data character rather than
  // trailing padding, so the stored key changes while the string stays well-formed.
  flipped[keyStart + 3] = flipped[keyStart + 3] == 'A' ? 'B' : 'A';
  // Variants: empty, plain text, a bare prefix, a missing, short or non-base64 key, a short salt,
  // bad, missing or extra parameters, and one character changed. substr(saltStart - 1) keeps the
  // '$' before the salt.
  const std::vector<std::string> damaged = {
      "",
      "right",
      "$scrypt$",
      good.substr(0, keyStart),                                   // no key
      good.substr(0, keyStart) + good.substr(keyStart, 40),      // short key
      good.substr(0, saltStart) + "AAAA" + good.substr(keyStart - 1),  // short salt
      "$scrypt$ln=-1,r=8,p=1" + good.substr(saltStart - 1),
      "$scrypt$ln=99999999999,r=8,p=1" + good.substr(saltStart - 1),
      "$scrypt$ln=10,r=8,p=1,x=2" + good.substr(saltStart - 1),
      "$scrypt$ln=10,r=8" + good.substr(saltStart - 1),
      "$scrypt$ln=30,r=64,p=16" + good.substr(saltStart - 1),     // would need terabytes
      good.substr(0, keyStart) + std::string(44, '*'),
      flipped,
  };
  // The UPDATE has no WHERE, which is enough because ann is the only user with a hash.
  for (const std::string& hash : damaged) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "UPDATE users SET hash = ?", -1, &q, nullptr);
    sqlite3_bind_text(q, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(db);
    const uint64_t before = hvtkTestPasswordDerivations();
    // Every variant is refused with kBadCredentials and still costs one derivation.
    EXPECT_EQ(authenticate("ann", "right"), AuthFailure::kBadCredentials) << hash;
    EXPECT_EQ(hvtkTestPasswordDerivations() - before, 1u) << hash;
    // Clears the failure count after each variant. Without it, the third failure would hit the
    // threshold and later variants would report kLocked.
    ok(dkDirectoryUnlockUser(admin_, "ann"));
  }
  // A fresh password replaces the damaged hash and signs in again.
  ok(dkDirectorySetPassword(admin_, "ann", "right"));
  EXPECT_EQ(authenticate("ann", "right"), AuthFailure::kNone);
}

TEST_F(DirectoryStoreTest, RepeatedFailuresLockTheAccountUntilTheTimeRunsOut) {
  ok(dkDirectoryAddUser(admin_, "ann", "right", "", nullptr));
  ok(dkDirectoryAddUser(admin_, "bob", "right", "", nullptr));
  // A success resets the count: two failures, a success, two failures.
  EXPECT_EQ(authenticate("bob", "x"), AuthFailure::kBadCredentials);
  EXPECT_EQ(authenticate("bob", "x"), AuthFailure::kBadCredentials);
  EXPECT_EQ(authenticate("bob", "right"), AuthFailure::kNone);
  EXPECT_EQ(authenticate("bob", "x"), AuthFailure::kBadCredentials);
  EXPECT_EQ(authenticate("bob", "x"), AuthFailure::kBadCredentials);
  EXPECT_EQ(authenticate("bob", "right"), AuthFailure::kNone);

  EXPECT_EQ(authenticate("ann", "x"), AuthFailure::kBadCredentials);
  EXPECT_EQ(authenticate("ann", "x"), AuthFailure::kBadCredentials);
  std::string error;
  // The third consecutive failure returns kLocked itself. The time in the text is fakeNow plus the
  // 60 lockout seconds, written in UTC.
  EXPECT_EQ(authenticate("ann", "x", nullptr, &error), AuthFailure::kLocked);
  const std::string lockedText =
      "The account 'ann' is locked after 3 failed sign-ins until 2027-01-15 08:01:00 UTC.";
  EXPECT_EQ(error, lockedText);

  // While locked even the right password is refused, after the same work.
  const uint64_t before = hvtkTestPasswordDerivations();
  // The right password is refused while locked, and it still costs one derivation, the same as a
  // wrong one.
  EXPECT_EQ(authenticate("ann", "right", nullptr, &error), AuthFailure::kLocked);
  EXPECT_EQ(error, lockedText);
  EXPECT_EQ(hvtkTestPasswordDerivations() - before, 1u);
  UserRecord record;
  std::string id;
  {
    EntityRow row;
    ASSERT_TRUE(backend()->lookupByName("ann", false, &row, &error)) << error;
    id = row.id;
  }
  // Looking the user up by id reports the lock too.
  EXPECT_EQ(backend()->findActiveUser(id, &record, &error), AuthFailure::kLocked);
  // Rows are the header, ann and bob. Column 5 is the failure count and column 6 the locked-until
  // time.
  const auto users = list("users");
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[1][1], "ann");
  EXPECT_EQ(users[1][5], "3");
  EXPECT_EQ(users[1][6], "2027-01-15 08:01:00 UTC");

  // At 59 seconds the lock holds; at 60 it has ended, so the lock lasts only while now is before
  // the stored end.
  fakeNow += 59;
  EXPECT_EQ(authenticate("ann", "right"), AuthFailure::kLocked);
  fakeNow += 1;
  // The lock ran out: a failure starts a new count instead of locking again.
  EXPECT_EQ(authenticate("ann", "x"), AuthFailure::kBadCredentials);
  // A success resets the count to 0, as the users list shows.
  EXPECT_EQ(authenticate("ann", "right", &record), AuthFailure::kNone);
  EXPECT_EQ(record.id, id);
  EXPECT_EQ(list("users")[1][5], "0");
  EXPECT_EQ(backend()->findActiveUser(id, &record, &error), AuthFailure::kNone) << error;
  // An unknown id is reported as kBadCredentials.
  EXPECT_EQ(backend()->findActiveUser("U999", &record, &error), AuthFailure::kBadCredentials);

  // An administrator lifts a lock at once.
  for (int i = 0; i < 3; ++i) authenticate("ann", "x");
  EXPECT_EQ(authenticate("ann", "right"), AuthFailure::kLocked);
  // Unlocking by "ANN" matches ann ignoring case, and the lock ends at once.
  ok(dkDirectoryUnlockUser(admin_, "ANN"));
  EXPECT_EQ(authenticate("ann", "right"), AuthFailure::kNone);

  // A threshold of 0 never locks.
  DkDirectorySettings settings = testSettings();
  // With a threshold of 0, five failures in a row do not lock bob.
  settings.lockoutThreshold = 0;
  ok(dkDirectorySetSettings(admin_, &settings));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(authenticate("bob", "x"), AuthFailure::kBadCredentials);
  EXPECT_EQ(authenticate("bob", "right"), AuthFailure::kNone);
}

// authenticateTrusted takes only a name. It succeeds only for an account marked trusted, and only
// while it stays marked.
TEST_F(DirectoryStoreTest, OnlyTrustedAccountsSignInWithoutAPassword) {
  ok(dkDirectoryAddUser(admin_, "svc", nullptr, "the service account", nullptr));
  ok(dkDirectoryAddUser(admin_, "ann", "pw", "", nullptr));
  auto directory = backend();
  UserRecord record;
  std::string error;
  // svc exists and has no password, but it is not yet trusted, so it is refused.
  EXPECT_EQ(directory->authenticateTrusted("svc", &record, &error), AuthFailure::kBadCredentials);
  ok(dkDirectorySetTrusted(admin_, "svc", 1));
  ASSERT_EQ(directory->authenticateTrusted("svc", &record, &error), AuthFailure::kNone) << error;
  EXPECT_EQ(record.name, "svc");
  EXPECT_EQ(record.description, "the service account");
  // A user with a password is not trusted, and an unknown name fares the same.
  EXPECT_EQ(directory->authenticateTrusted("ann", &record, &error), AuthFailure::kBadCredentials);
  EXPECT_EQ(directory->authenticateTrusted("ghost", &record, &error), AuthFailure::kBadCredentials);
  ok(dkDirectorySetTrusted(admin_, "svc", 0));
  EXPECT_EQ(directory->authenticateTrusted("svc", &record, &error), AuthFailure::kBadCredentials);
  // Marking an unknown user fails with a text that names it.
  EXPECT_NE(failure(dkDirectorySetTrusted(admin_, "ghost", 1)).find("no user named 'ghost'"), std::string::npos);
  EXPECT_TRUE(directory->ping(&error)) << error;
}

// ---- Files that cannot be used -----------------------------------------------------

class DirectoryFileTest : public DirectoryStoreTest {
 protected:
  // Expects the open of a bare file path to fail and returns the text, so each case can check its
  // own phrase.
  std::string openFailure(const std::string& file) {
    std::shared_ptr<hvtk::DirectoryBackend> opened;
    std::string error;
    EXPECT_FALSE(hvtk::openDirectory("sqlite://" + file, &opened, &error)) << file;
    return error;
  }
  // Changes the file behind SQLite's back with a connection of its own.
  void sql(const std::string& file, const char* statement) {
    // Writes through its own connection and closes it, so the directory code sees only the file's
    // new state.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
};

TEST_F(DirectoryFileTest, NewerSchemaForeignDatabaseAndGarbageAreRefusedClearly) {
  // admin_ is closed and set to nullptr so TearDown does not close it again.
  dkDirectoryClose(admin_);
  admin_ = nullptr;
  const std::string newer = home_.file("newer.db");
  DkDirectory* handle = nullptr;
  const DkDirectorySettings settings = testSettings();
  ASSERT_EQ(dkDirectoryCreate(("sqlite://" + newer).c_str(), &settings, &handle), 0);
  dkDirectoryClose(handle);
  // user_version 7 marks the file as newer than the schema 1 this toolkit reads, and the text
  // gives both numbers.
  sql(newer, "PRAGMA user_version = 7");
  EXPECT_NE(openFailure(newer).find("was written by a newer version (schema 7); this toolkit reads schema 1"),
            std::string::npos)
      << openFailure(newer);

  const std::string foreign = home_.file("foreign.db");
  // A valid SQLite file without the directory tables is refused as not a directory database.
  sql(foreign, "CREATE TABLE t (x)");
  EXPECT_NE(openFailure(foreign).find("is not a directory database"), std::string::npos) << openFailure(foreign);

  // 8192 bytes of 'G' are not an SQLite file, and the error passes SQLite's own "file is not a
  // database" through.
  const std::string garbage = home_.write("garbage.db", std::string(8192, 'G'));
  EXPECT_NE(openFailure(garbage).find("file is not a database"), std::string::npos) << openFailure(garbage);

  // SQLite opens a zero-length file as an empty database, so this fails as not a directory rather
  // than as not a database.
  const std::string empty = home_.write("empty.db", "");
  EXPECT_NE(openFailure(empty).find("is not a directory database"), std::string::npos) << openFailure(empty);

  // A directory path is refused as not a regular file.
  EXPECT_NE(openFailure(home_.path()).find("not a regular file"), std::string::npos);

  // The admin calls carry the text on the handle and for the thread.
  EXPECT_NE(dkDirectoryOpen(("sqlite://" + garbage).c_str(), &handle), 0);
  // A failed dkDirectoryOpen still returns a handle whose message matches the per-thread last-open
  // text.
  EXPECT_NE(std::string(dkDirectoryGetErrorMessage(handle)).find("not a database"), std::string::npos);
  EXPECT_STREQ(dkDirectoryLastOpenError(), dkDirectoryGetErrorMessage(handle));
  // Calls on that handle fail with a fixed text instead of acting on a failed open.
  EXPECT_NE(dkDirectoryAddGroup(handle, "g", ""), 0);
  EXPECT_STREQ(dkDirectoryGetErrorMessage(handle), "The directory is not open.");
  dkDirectoryClose(handle);
}

TEST_F(DirectoryFileTest, UnreadableFileIsRefusedAlsoForRoot) {
  ok(dkDirectoryAddUser(admin_, "ann", "pw", "", nullptr));
  dkDirectoryClose(admin_);
  admin_ = nullptr;
  const std::string file = path();
  // Mode 0000 makes the file unreadable for its owner. Root ignores mode bits, so the check runs
  // through runUnprivileged.
  ASSERT_EQ(::chmod(file.c_str(), 0000), 0);
  // The body reports through an AssertionResult, which the outer EXPECT_TRUE checks.
  EXPECT_TRUE(znb::testing::runUnprivileged({home_.path()}, [&]() -> ::testing::AssertionResult {
    std::shared_ptr<hvtk::DirectoryBackend> opened;
    std::string error;
    if (hvtk::openDirectory("sqlite://" + file, &opened, &error)) {
      return ::testing::AssertionFailure() << "an unreadable directory opened";
    }
    // The refusal must say the file cannot be read.
    if (error.find("cannot be read") == std::string::npos) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
  }));
}

TEST_F(DirectoryFileTest, AReadOnlyFileSignsInButRefusesChangesClearly) {
  ok(dkDirectoryAddUser(admin_, "ann", "pw", "", nullptr));
  // Leaves a failure count of 1, so the later right password would normally reset it.
  ASSERT_EQ(authenticate("ann", "x"), AuthFailure::kBadCredentials);  // a count to reset
  dkDirectoryClose(admin_);
  admin_ = nullptr;
  const std::string file = path();
  // Mode 0400 lets the owner read but not write.
  ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
  EXPECT_TRUE(znb::testing::runUnprivileged({home_.path()}, [&]() -> ::testing::AssertionResult {
    std::shared_ptr<hvtk::DirectoryBackend> opened;
    std::string error;
    if (!hvtk::openDirectory("sqlite://" + file, &opened, &error)) return ::testing::AssertionFailure() << error;
    UserRecord record;
    // The right password signs in although its count cannot be reset.
    const AuthFailure good = opened->authenticate("ann", Secret("pw"), &record, &error);
    // Signing in succeeds although resetting the count would need a write.
    if (good != AuthFailure::kNone) return ::testing::AssertionFailure() << "right password: " << error;
    // A failure must be counted; when it cannot be, nobody gets in.
    if (opened->authenticate("ann", Secret("x"), &record, &error) != AuthFailure::kUnavailable) {
      return ::testing::AssertionFailure() << "uncounted failure: " << error;
    }
    // The refusal text says the directory cannot be changed.
    if (error.find("cannot be changed") == std::string::npos) return ::testing::AssertionFailure() << error;
    // An unknown user fares the same, so the outcome does not tell who exists.
    if (opened->authenticate("ghost", Secret("x"), &record, &error) != AuthFailure::kUnavailable) {
      return ::testing::AssertionFailure() << "unknown user: " << error;
    }
    // An administrative change fails with the same wording.
    if (opened->addGroup("g", "", &error) || error.find("cannot be changed") == std::string::npos) {
      return ::testing::AssertionFailure() << "add group: " << error;
    }
    return ::testing::AssertionSuccess();
  }));
}

TEST_F(DirectoryFileTest, ALockedDirectoryStillReadsAndRefusesChangesAfterTheWait) {
  ok(dkDirectoryAddUser(admin_, "ann", "pw", "", nullptr));
  // Set before the fresh back end is opened, so its connections get the short wait.
  hvtkTestSetDirectoryBusyTimeout(100);
  dkDirectoryClose(admin_);
  admin_ = nullptr;
  // A fresh back end, so its connections get the short wait.
  std::shared_ptr<hvtk::DirectoryBackend> directory;
  std::string error;
  ASSERT_TRUE(hvtk::openDirectory(location(), &directory, &error)) << error;

  sqlite3* holder = nullptr;
  // BEGIN IMMEDIATE takes the write lock, and the open transaction keeps holding it until the
  // ROLLBACK below.
  ASSERT_EQ(sqlite3_open(path().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; INSERT INTO subjects (name) VALUES ('pending')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // The write waits out the short busy timeout and then fails with a text naming the other
  // connection.
  EXPECT_FALSE(directory->addGroup("g", "", &error));
  EXPECT_NE(error.find("is locked by another connection"), std::string::npos) << error;
  // Readers are not blocked by the writer.
  EntityRow row;
  // Reads go on while the other connection holds the write lock.
  EXPECT_TRUE(directory->lookupByName("ann", false, &row, &error)) << error;
  // The rollback discards the pending subject and frees the lock, so the same addGroup now
  // succeeds.
  ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  EXPECT_TRUE(directory->addGroup("g", "", &error)) << error;
}

// ---- Many threads -------------------------------------------------------------------

using DirectoryStoreConcurrencyTest = DirectoryStoreTest;

// Readers authenticate (rightly and wrongly) on their own connections while
// a writer keeps changing the directory: every answer is the right one.
TEST_F(DirectoryStoreConcurrencyTest, ParallelAuthenticationsWhileAWriterChangesTheDirectory) {
  // The low cost keeps many derivations quick. Threshold 0 stops the wrong-password rounds from
  // locking an account and turning later right answers into kLocked.
  DkDirectorySettings settings = testSettings();
  settings.scryptLogN = 4;  // the point is the interleaving, not the cost
  settings.lockoutThreshold = 0;
  ok(dkDirectorySetSettings(admin_, &settings));
  constexpr int kUsers = 4;
  for (int i = 0; i < kUsers; ++i) {
    ok(dkDirectoryAddUser(admin_, concat("user", i).c_str(), concat("pw", i).c_str(), "", nullptr));
  }
  auto directory = backend();
  std::atomic<bool> stop{false};
  std::atomic<int> wrongAnswers{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        // Threads start on different users and rotate. Rounds 0, 3, ..., 39 (14 of 40) use a wrong
        // password.
        const int user = (t + round) % kUsers;
        const bool right = round % 3 != 0;
        UserRecord record;
        std::string error;
        const AuthFailure result = directory->authenticate(concat("user", user),
                                                           Secret(right ? concat("pw", user) : "bad"), &record,
                                                           &error);
        // kUnavailable counts as a failure. Any other outcome that does not match the expected
        // one, or a record for another user, counts as a wrong answer.
        if (result == AuthFailure::kUnavailable) {
          ADD_FAILURE() << error;
          failures.fetch_add(1);
        } else if (result != (right ? AuthFailure::kNone : AuthFailure::kBadCredentials) ||
                   (right && record.name != concat("user", user))) {
          wrongAnswers.fetch_add(1);
        }
        // Each round also reads the whole group list while the writer is adding groups.
        std::vector<GroupRow> groups;
        if (!directory->allGroups(&groups, &error)) {
          ADD_FAILURE() << error;
          failures.fetch_add(1);
        }
      }
    });
  }
  // Adds group g<i> and puts user i % 4 in it, so reads see memberships changing. It runs 300
  // steps or until stop is set.
  std::thread writer([&] {
    for (int i = 0; i < 300 && !stop.load(); ++i) {
      std::string error;
      if (!directory->addGroup(concat("g", i), "", &error) ||
          !directory->addMember(concat("g", i), concat("user", i % kUsers), &error)) {
        ADD_FAILURE() << error;
        failures.fetch_add(1);
      }
    }
  });
  for (std::thread& reader : readers) reader.join();
  // stop is set only once every reader has finished, so the writer ends at its next check or after
  // its 300 steps, whichever comes first.
  stop = true;
  writer.join();
  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_EQ(failures.load(), 0);
}

// Simultaneous failures for one account are each counted: none is lost to
// another thread's update.
TEST_F(DirectoryStoreConcurrencyTest, EveryParallelFailureIsCounted) {
  // A threshold of 1000 keeps all 30 failures below locking, so each must be kBadCredentials.
  DkDirectorySettings settings = testSettings();
  settings.scryptLogN = 4;
  settings.lockoutThreshold = 1000;
  ok(dkDirectorySetSettings(admin_, &settings));
  ok(dkDirectoryAddUser(admin_, "ann", "right", "", nullptr));
  auto directory = backend();
  constexpr int kThreads = 6;
  constexpr int kAttempts = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kAttempts; ++i) {
        UserRecord record;
        std::string error;
        EXPECT_EQ(directory->authenticate("ann", Secret("wrong"), &record, &error), AuthFailure::kBadCredentials)
            << error;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The count column must equal 6 * 5 = 30. An update lost between threads would leave it lower.
  EXPECT_EQ(list("users")[1][5], concat(kThreads * kAttempts));
}

// Threads that open one location at once share one back end.
TEST_F(DirectoryStoreConcurrencyTest, ParallelOpensShareOneDirectory) {
  // admin_ is closed and cleared first, so only the threads' opens are involved.
  dkDirectoryClose(admin_);
  admin_ = nullptr;
  constexpr int kThreads = 6;
  std::vector<std::shared_ptr<hvtk::DirectoryBackend>> opened(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string error;
      // Each thread writes only its own slot, so no output is shared between threads.
      EXPECT_TRUE(hvtk::openDirectory(location(), &opened[t], &error)) << error;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // All six results point to the same back end as slot 0.
  for (const auto& directory : opened) EXPECT_EQ(directory.get(), opened[0].get());
}

}  // namespace
