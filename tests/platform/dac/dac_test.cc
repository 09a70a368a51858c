// The database access library against real databases: SQLite files natively
// and through the SQLite ODBC driver, and a PostgreSQL server of the test's
// own natively and through the PostgreSQL ODBC driver.

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subject/subject_fixture.h"
#include "testing/concat.h"
#include "testing/dac_library.h"
#include "testing/postgres_server.h"
#include "testing/secret_canary.h"
#include "testing/temp_dir.h"

namespace znb::testing {
namespace {

// The ODBC driver files that the SQLite and PostgreSQL ODBC strings load are looked up in this
// directory.
constexpr char kOdbcDir[] = "/usr/lib/x86_64-linux-gnu/odbc/";

// All rows of a cursor, one text per row with cells joined by '|' (SQL NULL
// as "<null>"); the cursor is released.
std::vector<std::string> rows(ZnbStringCursor* cursor) {
  std::vector<std::string> out;
  // A null cursor gives no rows, so a failed execute compares as an empty vector.
  if (cursor == nullptr) return out;
  int rc;
  // next returns 1 for each row and 0 at the end. Any other value ends the loop and fails the
  // check below.
  while ((rc = cursor->next()) == 1) {
    std::string row;
    for (int c = 0; c < cursor->getColumnCount(); ++c) {
      if (c > 0) row += "|";
      row += ss(cursor->getValue(c));
    }
    out.push_back(row);
  }
  EXPECT_EQ(rc, 0) << ss(cursor->getErrorMessage());
  cursor->release();
  return out;
}

std::string info(DacConnection* connection, int item) {
  ZnbDatavar value;
  // A failed lookup shows as "<failed>" in the assertion text.
  return connection->getInfo(item, &value) ? ss(value.asString()) : "<failed>";
}

// make + prepare + connect, as a caller without a cache does.
DacConnection* open(DacDataSource* ds, const std::string& name, int kind) {
  // Kind 2 picks data sources from the native etc/dac_dsn.ini and kind 1 picks them from odbc.ini,
  // as listDataSources shows below. Failures are EXPECTs, so the result can be null and callers
  // must check it.
  const ZnbString full = ds->makeConnectString(zs(name), kind);
  EXPECT_FALSE(full.isNull()) << ss(ds->getErrorMessage());
  ZnbString prepared;
  EXPECT_TRUE(ds->prepareConnectString(full, &prepared, 0, nullptr)) << ss(ds->getErrorMessage());
  DacConnection* c = ds->connect(prepared, false, nullptr);
  EXPECT_NE(c, nullptr) << ss(ds->getErrorMessage());
  return c;
}

class DacSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ds_.get(), nullptr);
    // The file does not exist yet; CREATE = 1 in the local entry lets the native connection create
    // it.
    db_ = dir_.file("local.db");
    std::filesystem::create_directory(dir_.file("etc"));
    dir_.write("etc/dac_dsn.ini", concat("# our data sources\n[local]\nDBTYPE = SQLITE\nDATABASE = ", db_,
                                         "\nCREATE = 1\n\n[broken]\nDATABASE = x\n"));
    dir_.write("odbc.ini", concat("[litedsn]\nDriver = ", kOdbcDir, "libsqlite3odbc.so\nDatabase = ", db_,
                                  "\nNativeDSN = local\nAuthDomain = DB\n"));
    ::setenv("ZNEXEC_HOME", dir_.path().c_str(), 1);
    ::setenv("ODBCINI", dir_.file("odbc.ini").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZNEXEC_HOME");
    ::unsetenv("ODBCINI");
  }

  TempDir dir_;
  std::string db_;
  // Members are destroyed in reverse order, so the data source goes away before the temporary
  // directory holding its files.
  DataSourceHolder ds_;
};

TEST_F(DacSqlite, NativeConnectionRunsStatementsAndReadsRows) {
  const ZnbString full = ds_->makeConnectString(zs("local"), 2);
  // The made string starts with the name as DSN, followed by the entry's keys as the ini file
  // lists them. The comment line and blank lines are ignored.
  EXPECT_EQ(ss(full), concat("DSN=local;DBTYPE=SQLITE;DATABASE=", db_, ";CREATE=1;"));
  DacConnection* c = open(ds_.get(), "local", 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ss(c->getConnectString()), ss(full));
  EXPECT_EQ(info(c, 2), "SQLITE");
  // The value "2" matches the kind passed to makeConnectString; the ODBC connection below reads
  // "1".
  EXPECT_EQ(info(c, 1), "2");

  EXPECT_EQ(c->executeUpdate(zs("CREATE TABLE t(id INTEGER, name TEXT)")), 0) << ss(c->getErrorMessage());
  const std::string longText(20000, 'y');
  EXPECT_EQ(c->executeUpdate(zs(concat("INSERT INTO t VALUES (1, 'Ada'), (2, NULL), (3, 'Zoë'), (4, '", longText,
                                       "')"))),
            4);
  ZnbStringCursor* cursor = c->execute(zs("SELECT id, name AS who FROM t ORDER BY id"));
  ASSERT_NE(cursor, nullptr) << ss(c->getErrorMessage());
  EXPECT_EQ(cursor->getColumnCount(), 2);
  EXPECT_EQ(ss(cursor->getColumnName(1)), "who");
  // Column indexes run from 0, so with two columns index 2 is out of range and gives a null name.
  EXPECT_TRUE(cursor->getColumnName(2).isNull());
  EXPECT_EQ(rows(cursor), (std::vector<std::string>{"1|Ada", "2|<null>", "3|Zoë", "4|" + longText}));

  // A failing statement leaves the connection usable; two statements at
  // once are refused rather than half run.
  EXPECT_EQ(c->execute(zs("SELECT nope FROM t")), nullptr);
  EXPECT_NE(ss(c->getErrorMessage()).find("no such column"), std::string::npos);
  // A failed update returns -1.
  EXPECT_EQ(c->executeUpdate(zs("DELETE FROM t; DROP TABLE t")), -1);
  EXPECT_EQ(ss(c->getErrorMessage()), "Only one statement may be run at a time");
  // The count is still 4, so the DELETE in the refused pair did not run.
  EXPECT_EQ(rows(c->execute(zs("SELECT count(*) FROM t"))), std::vector<std::string>{"4"});
  c->release();
}

TEST_F(DacSqlite, OdbcConnectionReadsTheSameDatabase) {
  DacConnection* native = open(ds_.get(), "local", 2);
  ASSERT_NE(native, nullptr);
  ASSERT_EQ(native->executeUpdate(zs("CREATE TABLE t(id INTEGER, name TEXT)")), 0);
  ASSERT_EQ(native->executeUpdate(zs("INSERT INTO t VALUES (1, 'Ada'), (2, NULL)")), 2);
  native->release();

  // Driver and Database are left out of the made string, yet connecting through this DSN below
  // still reaches the file that the native connection wrote.
  EXPECT_EQ(ss(ds_->makeConnectString(zs("litedsn"), 1)), "DSN=litedsn;AuthDomain=DB;NativeDSN=local;");
  // Stored credentials are looked up only for strings without them; SQLite
  // needs none, so this string names no domain.
  ZnbString prepared;
  ASSERT_TRUE(ds_->prepareConnectString(zs("DSN=litedsn;NativeDSN=local"), &prepared, 0, nullptr));
  DacConnection* c = ds_->connect(prepared, false, nullptr);
  ASSERT_NE(c, nullptr) << ss(ds_->getErrorMessage());
  EXPECT_EQ(info(c, 2), "SQLITE");
  EXPECT_EQ(info(c, 1), "1");
  EXPECT_EQ(rows(c->execute(zs("SELECT id, name FROM t ORDER BY id"))), (std::vector<std::string>{"1|Ada", "2|<null>"}));
  EXPECT_EQ(c->execute(zs("SELECT nope FROM t")), nullptr);
  EXPECT_FALSE(ss(c->getErrorMessage()).empty());
  c->release();

  DacConnectInfo parsed = ds_->parseConnectString(prepared);
  // The parsed string is recognized as the ODBC kind, with its NativeDSN read out alongside the
  // DSN.
  EXPECT_EQ(parsed.kind, 1);
  EXPECT_EQ(ss(parsed.dsn), "litedsn");
  EXPECT_EQ(ss(parsed.nativeDsn), "local");
}

TEST_F(DacSqlite, BadInputFailsWithATextAndNoConnection) {
  struct Case {
    const char* connectString;
    const char* error;
  };
  const Case cases[] = {
      {"DBTYPE=SQLITE;DATABASE={x", "Unbalanced braces"},
      {"DBTYPE=SQLITE;DATABASE=a;database=b", "more than once"},
      {"DBTYPE=ORACLE;DATABASE=x", "Unknown database type 'ORACLE'"},
      {"DBTYPE=SQLITE", "needs DATABASE"},
      {"DBTYPE=SQLITE;DATABASE=/nonexistent/dir/x.db", "Cannot open SQLite database"},
      {"DBTYPE=SQLITE;DATABASE=x;CONNECTTIMEOUT=soon", "CONNECTTIMEOUT must be a number"},
      {"UID=u", "needs DSN or DRIVER"},
      {"DSN=nosuch", "not found"},
      {"DRIVER={No Such Driver};DATABASE=x", "No Such Driver"},
      {"DBTYPE=SQLITE;DATABASE=x;PROMPT=1", "prompt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connectString);
    // Every case must fail before a connection exists, and its error must contain the expected
    // text.
    EXPECT_EQ(ds_->connect(zs(c.connectString), true, nullptr), nullptr);
    EXPECT_NE(ss(ds_->getErrorMessage()).find(c.error), std::string::npos) << ss(ds_->getErrorMessage());
  }
  EXPECT_TRUE(ds_->makeConnectString(zs("nosuch"), 2).isNull());
  EXPECT_NE(ss(ds_->getErrorMessage()).find("'nosuch' is not defined"), std::string::npos);
  EXPECT_TRUE(ds_->makeConnectString(zs("broken"), 2).isNull());
  EXPECT_NE(ss(ds_->getErrorMessage()).find("no DBTYPE"), std::string::npos);
  EXPECT_TRUE(ds_->makeConnectString(zs("nosuch"), 1).isNull());
  EXPECT_NE(ss(ds_->getErrorMessage()).find("'nosuch' is not defined"), std::string::npos);
  // A kind that is neither 1 nor 2 yields no string.
  EXPECT_TRUE(ds_->makeConnectString(zs("local"), 7).isNull());
  ZnbString out;
  EXPECT_FALSE(ds_->prepareConnectString(zs("DSN={a"), &out, 0, nullptr));
  // A failed prepare leaves the output null rather than half filled.
  EXPECT_TRUE(out.isNull());
}

TEST_F(DacSqlite, StatementTimeOutCancelsALongStatement) {
  // STATEMENTTIMEOUT counts seconds, as the expected error text shows.
  DacConnection* c = ds_->connect(zs(concat("DBTYPE=SQLITE;CREATE=1;STATEMENTTIMEOUT=1;DATABASE=", db_)), false, nullptr);
  ASSERT_NE(c, nullptr) << ss(ds_->getErrorMessage());
  const auto start = std::chrono::steady_clock::now();
  // The recursive query never terminates, so only the timeout can end it. The 30-second bound
  // checks that it was cancelled.
  EXPECT_EQ(c->execute(zs("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n")), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(ss(c->getErrorMessage()).find("ran longer than 1 seconds"), std::string::npos) << ss(c->getErrorMessage());
  // The connection still runs statements after the cancel.
  EXPECT_EQ(rows(c->execute(zs("SELECT 7"))), std::vector<std::string>{"7"});
  c->release();
}

TEST_F(DacSqlite, ConnectStringRules) {
  const ZnbString typed = zs(concat("DSN=x;DBTYPE=SQLITE;UID=u;PWD={", kSecretCanary, "};DATABASE=d"));
  EXPECT_EQ(ss(ds_->displayConnectString(typed)), "DSN=x;DBTYPE=SQLITE;UID=u;PWD=****;DATABASE=d;");
  // A string that does not parse is replaced by a fixed text rather than echoed, so the secret
  // after the open brace is not shown.
  EXPECT_EQ(ss(ds_->displayConnectString(zs(concat("PWD={", kSecretCanary)))), "<malformed connect string>");
  ZnbString user;
  ZnbString password;
  // reduceConnectString removes UID and PWD and hands their values back through the two outputs.
  EXPECT_EQ(ss(ds_->reduceConnectString(typed, 2, &user, &password)), "DSN=x;DBTYPE=SQLITE;DATABASE=d;");
  EXPECT_EQ(ss(user), "u");
  EXPECT_EQ(ss(password), kSecretCanary);
  EXPECT_EQ(ss(ds_->getAttribute(typed, zs("dsn"))), "x");
  // getAttribute matches names without regard to case, and a missing name gives an empty string.
  EXPECT_EQ(ss(ds_->getAttribute(typed, zs("SERVER"))), "");
  // Setting a null value removes the attribute.
  EXPECT_EQ(ss(ds_->setAttribute(typed, zs("PWD"), ZnbString())), "DSN=x;DBTYPE=SQLITE;UID=u;DATABASE=d;");

  // Strings that must not be kept: a password the user gave, a prompt, and
  // anything that does not parse.
  EXPECT_TRUE(ds_->checkConnectString(typed));
  EXPECT_TRUE(ds_->checkConnectString(zs("DSN=x;PROMPT=yes")));
  EXPECT_TRUE(ds_->checkConnectString(zs("DSN={x")));
  // A string that relies on stored credentials, with no password in it, may be kept.
  EXPECT_FALSE(ds_->checkConnectString(zs("DSN=x;UID=u;AUTHDOMAIN=DB")));

  ZnbStringCursor* names = ds_->listDataSources(2);
  ASSERT_NE(names, nullptr);
  // Names come back in the order the ini file lists them.
  EXPECT_EQ(rows(names), (std::vector<std::string>{"local", "broken"}));
  EXPECT_EQ(rows(ds_->listDataSources(1)), std::vector<std::string>{"litedsn"});
}

// ---- PostgreSQL ---------------------------------------------------------------

class DacPostgres : public SubjectFixture {
 protected:
  // One server serves the whole suite. SetUp fails each test when the server reported a start
  // error.
  static void SetUpTestSuite() { server_ = new PostgresServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    SubjectFixture::SetUp();
    ASSERT_TRUE(server_->error().empty()) << server_->error();
    ASSERT_NE(ds_.get(), nullptr);
  }

  std::string native(const std::string& extra) const {
    return concat("DBTYPE=POSTGRESQL;SERVER=127.0.0.1;PORT=", server_->port(), ";DATABASE=znbtest;", extra);
  }
  std::string odbc(const std::string& extra) const {
    // The ODBC form names the driver file instead of a DBTYPE and is otherwise the same as the
    // native form.
    return concat("DRIVER=", kOdbcDir, "psqlodbcw.so;SERVER=127.0.0.1;PORT=", server_->port(), ";DATABASE=znbtest;",
                  extra);
  }
  // Logging in and setting the subject process-wide gives later prepares stored credentials for
  // authentication domain DB.
  void installAlice() {
    ASSubject* alice = login("alice", "alice-pw");
    ZnbString err;
    ASSERT_TRUE(znbSubjectSet(alice, &err)) << ss(err);
  }

  static PostgresServer* server_;
  DataSourceHolder ds_;
};

PostgresServer* DacPostgres::server_ = nullptr;

TEST_F(DacPostgres, NativeAndOdbcWithATypedPassword) {
  for (const std::string& cs : {native(concat("UID=dbuser;PWD=", kSecretCanary)), odbc(concat("UID=dbuser;PWD=", kSecretCanary))}) {
    SCOPED_TRACE(ss(ds_->displayConnectString(zs(cs))));
    // A typed password makes the string one that must not be kept.
    EXPECT_TRUE(ds_->checkConnectString(zs(cs)));
    DacConnection* c = ds_->connect(zs(cs), false, nullptr);
    ASSERT_NE(c, nullptr) << ss(ds_->getErrorMessage());
    EXPECT_EQ(info(c, 2), "POSTGRESQL");
    EXPECT_EQ(rows(c->execute(zs("SELECT 1 AS a, NULL AS b, 'Zoë' AS c"))), std::vector<std::string>{"1|<null>|Zoë"});
    EXPECT_EQ(c->execute(zs("SELECT * FROM nosuch")), nullptr);
    EXPECT_NE(ss(c->getErrorMessage()).find("nosuch"), std::string::npos);
    // A failed statement does not mark the connection dead.
    EXPECT_TRUE(c->isAlive());
    c->release();
  }
}

TEST_F(DacPostgres, StoredCredentialsOfTheProcessWideSubject) {
  const ZnbString nativeString = zs(native("AUTHDOMAIN=DB"));
  const ZnbString odbcString = zs(odbc("AUTHDOMAIN=DB"));
  ZnbString prepared;
  // Without a process-wide subject there are no stored credentials.
  EXPECT_FALSE(ds_->prepareConnectString(nativeString, &prepared, 0, nullptr));
  EXPECT_NE(ss(ds_->getErrorMessage()).find("No stored credentials for authentication domain 'DB'"), std::string::npos);
  EXPECT_EQ(ds_->connect(nativeString, false, nullptr), nullptr);

  installAlice();
  for (const ZnbString& cs : {nativeString, odbcString}) {
    ASSERT_TRUE(ds_->prepareConnectString(cs, &prepared, 0, nullptr)) << ss(ds_->getErrorMessage());
    // After prepare the credentials come from the store, so the prepared string counts as
    // keepable.
    EXPECT_FALSE(ds_->checkConnectString(prepared));
    DacConnection* c = ds_->connect(prepared, false, nullptr);
    ASSERT_NE(c, nullptr) << ss(ds_->getErrorMessage());
    // The password came from the store and stays out of the connection's string.
    EXPECT_EQ(ss(c->getConnectString()).find(kSecretCanary), std::string::npos);
    // The server sees the user taken from the stored credentials.
    EXPECT_EQ(rows(c->execute(zs("SELECT current_user"))), std::vector<std::string>{"dbuser"});
    c->release();
  }
}

TEST_F(DacPostgres, WrongPasswordAndUnknownDatabaseFailWithoutTheSecret) {
  const std::string wrong = concat("UID=dbuser;PWD=not-", kSecretCanary);
  for (const std::string& cs : {native(wrong), odbc(wrong)}) {
    EXPECT_EQ(ds_->connect(zs(cs), false, nullptr), nullptr);
    const std::string error = ss(ds_->getErrorMessage());
    EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
    // The server's error text is passed on, but the password is kept out of it.
    EXPECT_EQ(error.find(kSecretCanary), std::string::npos);
  }
  EXPECT_EQ(ds_->connect(zs(concat("DBTYPE=POSTGRESQL;SERVER=127.0.0.1;PORT=", server_->port(),
                                   ";DATABASE=nosuch;UID=dbuser;PWD=", kSecretCanary)),
                         false, nullptr),
            nullptr);
  // The error names the missing database.
  EXPECT_NE(ss(ds_->getErrorMessage()).find("nosuch"), std::string::npos);
}

TEST_F(DacPostgres, TimeOutsBoundConnectingAndStatements) {
  // A peer that accepts the TCP connection and never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // Binding to port 0 lets the kernel choose a free port, and getsockname reads it back. The
  // listen backlog completes the TCP handshake without accept, so the client waits for a reply
  // that never comes.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ds_->connect(zs(concat("DBTYPE=POSTGRESQL;SERVER=127.0.0.1;CONNECTTIMEOUT=2;PORT=", ntohs(addr.sin_port),
                                   ";UID=dbuser;PWD=", kSecretCanary)),
                         false, nullptr),
            nullptr);
  // CONNECTTIMEOUT is 2, and the 20-second bound checks that it ended the attempt.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(ss(ds_->getErrorMessage()).find("timeout"), std::string::npos) << ss(ds_->getErrorMessage());
  ::close(fd);

  DacConnection* c = ds_->connect(zs(native(concat("STATEMENTTIMEOUT=1;UID=dbuser;PWD=", kSecretCanary))), false, nullptr);
  ASSERT_NE(c, nullptr) << ss(ds_->getErrorMessage());
  // pg_sleep(10) outlasts the one-second statement timeout.
  EXPECT_EQ(c->execute(zs("SELECT pg_sleep(10)")), nullptr);
  EXPECT_NE(ss(c->getErrorMessage()).find("statement timeout"), std::string::npos) << ss(c->getErrorMessage());
  // The connection is still usable after the cancelled statement.
  EXPECT_EQ(rows(c->execute(zs("SELECT 2"))), std::vector<std::string>{"2"});
  c->release();
}

// Last in the suite: it stops the server and starts it again.
TEST_F(DacPostgres, ServerGoingDownAndComingBack) {
  DacConnection* c = ds_->connect(zs(native(concat("UID=dbuser;PWD=", kSecretCanary))), false, nullptr);
  ASSERT_NE(c, nullptr) << ss(ds_->getErrorMessage());
  // Stopping the shared server is why this test must run last in the suite.
  ASSERT_TRUE(server_->stop());
  EXPECT_EQ(c->execute(zs("SELECT 1")), nullptr);
  EXPECT_FALSE(ss(c->getErrorMessage()).empty());
  // After the failed statement, the connection reports itself no longer alive.
  EXPECT_FALSE(c->isAlive());
  EXPECT_EQ(ds_->connect(zs(native(concat("UID=dbuser;PWD=", kSecretCanary))), false, nullptr), nullptr);
  // A new connection fails with an error that names the server host.
  EXPECT_NE(ss(ds_->getErrorMessage()).find("127.0.0.1"), std::string::npos) << ss(ds_->getErrorMessage());

  // The restarted server serves the same connection, which reconnects on its next statement.
  ASSERT_TRUE(server_->start()) << server_->error();
  // The connection finds its way back to the server on the next statement.
  EXPECT_EQ(rows(c->execute(zs("SELECT 3"))), std::vector<std::string>{"3"});
  c->release();
}

}  // namespace
}  // namespace znb::testing
