// The connection cache and the connection share over the database access
// library, against SQLite (native and ODBC) and PostgreSQL (native and ODBC).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sings/conn_fixture.h"
#include "testing/secret_canary.h"
#include "zndac.h"
#include "znb/sings/conn_cache.h"
#include "znb/sings/conn_share.h"

namespace znb::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A cache handle attached for the scope.
struct Cache : ConnCacheSingleton {
  Cache() { EXPECT_TRUE(initialize(nullptr)); }
  ~Cache() { terminate(); }
};
struct Share : ConnShareSingleton {
  Share() { EXPECT_TRUE(initialize(nullptr)); }
  ~Share() { terminate(); }
};

// Runs `sql` and returns the first column of the first row as text. A null cursor gives "<failed:
// …>" with the connection's error, and a `next()` result other than 1 gives "<no row>". The value
// is copied into a `std::string` before the cursor is released.
std::string firstValue(DacConnection* c, const char* sql) {
  ZnbStringCursor* cursor = c->execute(ZnbString(sql, true));
  if (cursor == nullptr) return "<failed: " + ss(c->getErrorMessage()) + ">";
  const std::string value = cursor->next() == 1 ? ss(cursor->getValue(0)) : "<no row>";
  cursor->release();
  return value;
}

// One data source to connect to by name. `kind` is 2 for sources in etc/dac_dsn.ini and 1 for
// those in odbc.ini. `postgres` marks sources whose login user can be checked. `product` is the
// expected answer to `getInfo(2)`.
struct Source {
  const char* name;
  int kind;
  bool postgres;
  const char* product;
};

// Each of the fixture's four data sources appears once: SQLite and PostgreSQL, each reached
// natively and through ODBC.
const Source kSources[] = {
    {"local", 2, false, "SQLITE"},
    {"litedsn", 1, false, "SQLITE"},
    {"pgnative", 2, true, "POSTGRESQL"},
    {"pgodbc", 1, true, "POSTGRESQL"},
};

class ConnCache : public ConnFixture {};

TEST_F(ConnCache, SecondConnectIsServedFromTheCache) {
  usePostgres();
  installAlice();
  Cache cache;
  for (const Source& source : kSources) {
    SCOPED_TRACE(source.name);
    // The first connect by name has to build the connect string, which the log checks below
    // confirm.
    DacConnection* first = cache.connect(zs(source.name), source.kind);
    ASSERT_NE(first, nullptr) << ss(cache.getErrorMessage());
    // A successful connect leaves the cache's error message null, not just empty.
    EXPECT_TRUE(cache.getErrorMessage().isNull());
    ZnbDatavar product;
    ASSERT_TRUE(first->getInfo(2, &product));
    EXPECT_EQ(ss(product.asString()), source.product);
    if (source.postgres) {
      // "dbuser" is alice's stored user for domain DB, so this shows the cache filled in the
      // credentials the data source's auth domain calls for.
      EXPECT_EQ(firstValue(first, "SELECT current_user"), "dbuser");
    }
    // `log()` returns only the lines written since its last call, so each source's checks see just
    // its own connects.
    const std::string firstLog = log();
    EXPECT_TRUE(contains(firstLog, "Make connect string for data source")) << firstLog;
    EXPECT_TRUE(contains(firstLog, "Prepare connect string")) << firstLog;
    first->release();

    // The cached string must not contain the stored password, even though the connection used it.
    const ZnbString cached = cache.getCached(zs(source.name), source.kind);
    EXPECT_FALSE(cached.isNull());
    EXPECT_FALSE(contains(ss(cached), kSecretCanary));
    DacConnection* second = cache.connect(zs(source.name), source.kind);
    ASSERT_NE(second, nullptr) << ss(cache.getErrorMessage());
    EXPECT_EQ(firstValue(second, "SELECT 1"), "1");
    second->release();
    const std::string secondLog = log();
    EXPECT_FALSE(contains(secondLog, "Make connect string")) << secondLog;
    EXPECT_FALSE(contains(secondLog, "Prepare connect string")) << secondLog;
    // The log names kind 1 "odbc" and kind 2 "tkts".
    EXPECT_TRUE(contains(secondLog, concat("Cache hit for dsn ", source.name, " type ", source.kind == 1 ? "odbc" : "tkts")));
  }
}

TEST_F(ConnCache, SubjectChangeEmptiesTheCache) {
  usePostgres();
  installAlice();
  Cache cache;
  DacConnection* c = cache.connect(zs("pgnative"), 2);
  ASSERT_NE(c, nullptr) << ss(cache.getErrorMessage());
  c->release();
  c = cache.connect(zs("local"), 2);
  ASSERT_NE(c, nullptr) << ss(cache.getErrorMessage());
  c->release();
  // Both connects were cached before the subject changes, so the clearing below has something to
  // remove.
  EXPECT_FALSE(cache.getCached(zs("pgnative"), 2).isNull());
  // Discards the lines so far, so the exact comparison below sees only what follows the release.
  log();

  znbSubjectRelease();  // alice is gone: the process has no subject now
  // The lookup itself notices the subject change, then clears the whole cache and misses, in that
  // order, as the three log lines show.
  EXPECT_TRUE(cache.getCached(zs("local"), 2).isNull());
  EXPECT_EQ(log(), "ZN.Base.ConnCache DEBUG Subject changed\n"
                   "ZN.Base.ConnCache DEBUG clear cache\n"
                   "ZN.Base.ConnCache DEBUG Cache miss for dsn local type tkts\n");
  // Without a subject there are no stored credentials to connect with.
  EXPECT_EQ(cache.connect(zs("pgnative"), 2), nullptr);
  // 'DB' comes from the AUTHDOMAIN of the pgnative data source.
  EXPECT_TRUE(contains(ss(cache.getErrorMessage()), "No stored credentials for authentication domain 'DB'"));
  // A failed connect enters nothing into the cache.
  EXPECT_TRUE(cache.getCached(zs("pgnative"), 2).isNull());
}

TEST_F(ConnCache, UpdateKeepsAnEntryAndClearRemovesIt) {
  installAlice();
  Cache cache;
  cache.updateCache(zs("a"), 2, zs("DSN=a;DBTYPE=SQLITE;DATABASE=first"));
  // A second update for the same name and kind keeps the first entry, as the next check shows,
  // though it is still logged.
  cache.updateCache(zs("a"), 2, zs(concat("DSN=a;DBTYPE=SQLITE;DATABASE=second;PWD=", kSecretCanary)));
  // Kind 3 is not kept; its log line shows an empty type name.
  cache.updateCache(zs("a"), 3, zs("DSN=a"));
  EXPECT_EQ(ss(cache.getCached(zs("a"), 2)), "DSN=a;DBTYPE=SQLITE;DATABASE=first");
  EXPECT_TRUE(cache.getCached(zs("a"), 1).isNull());
  EXPECT_TRUE(cache.getCached(zs("a"), 3).isNull());
  cache.updateCache(zs("a"), 1, zs("DSN=a"));
  // `clearCache` with a name and kind removes just that entry, so the kind 1 entry for "a" stays;
  // `clearCache()` with no arguments removes all entries.
  cache.clearCache(zs("a"), 2);
  EXPECT_TRUE(cache.getCached(zs("a"), 2).isNull());
  EXPECT_EQ(ss(cache.getCached(zs("a"), 1)), "DSN=a");
  cache.clearCache();
  EXPECT_TRUE(cache.getCached(zs("a"), 1).isNull());

  // An entry belongs to the subject it was added under: it survives lookups
  // while that subject stays, and goes when it changes.
  cache.updateCache(zs("b"), 2, zs("DSN=b"));
  EXPECT_EQ(ss(cache.getCached(zs("b"), 2)), "DSN=b");
  znbSubjectRelease();
  EXPECT_TRUE(cache.getCached(zs("b"), 2).isNull());
  const std::string lines = log();
  // The logged string is re-serialised with a trailing semicolon, and the password value appears
  // as ****.
  EXPECT_TRUE(contains(lines, "update cache for dsn a type tkts. Conn str is 'DSN=a;DBTYPE=SQLITE;DATABASE=second;PWD=****;'"))
      << lines;
  EXPECT_TRUE(contains(lines, "update cache for dsn a type . Conn str is 'DSN=a;'"));
  EXPECT_TRUE(contains(lines, "clear cache for dsn a type tkts"));
  EXPECT_FALSE(contains(lines, kSecretCanary));
}

TEST_F(ConnCache, WhatAFullConnectStringCaches) {
  Cache cache;
  // Names no data source, so the first case below leaves nothing to cache under a name.
  const std::string file = concat("DBTYPE=SQLITE;CREATE=1;DATABASE=", db_);
  struct Case {
    std::string connectString;
    int kind;
    const char* cachedUnder;  // null: nothing cached
  };
  const Case cases[] = {
      {file, 2, nullptr},                                            // no "dsn"
      {concat("DSN=mine;", file), 2, "mine"},                          // cached under its dsn
      {concat("DSN=typed;UID=u;PWD=", kSecretCanary, ";", file), 2, nullptr},  // a password the user gave
      {concat("DSN=other;", file), 3, nullptr},                        // a kind the cache does not keep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connectString);
    DacConnection* connection = cache.connectFullDSN(zs(c.connectString), c.kind);
    ASSERT_NE(connection, nullptr) << ss(cache.getErrorMessage());
    connection->release();
    for (const char* name : {"mine", "typed", "other"}) {
      const bool expected = c.cachedUnder != nullptr && std::string(name) == c.cachedUnder;
      // A kind 3 case is looked up under kind 2 to show it was not kept under the kind the cache
      // does keep.
      EXPECT_EQ(!cache.getCached(zs(name), c.kind == 3 ? 2 : c.kind).isNull(), expected) << name;
    }
    // Empties the cache so that each case starts with no entries.
    cache.clearCache();
  }
  const std::string lines = log();
  EXPECT_TRUE(contains(lines, "Connect 'DSN=other;DBTYPE=SQLITE;CREATE=1;DATABASE=")) << lines;
  // The empty text before ", full" is the type name of kind 3.
  EXPECT_TRUE(contains(lines, "' (, full, noUI)"));
  EXPECT_FALSE(contains(lines, kSecretCanary));
}

TEST_F(ConnCache, FailuresLeaveTheCacheAsItWas) {
  usePostgres();
  installAlice();
  Cache cache;
  // A prior entry that each failing connect must leave in place.
  cache.updateCache(zs("keep"), 2, zs("DSN=keep;DBTYPE=SQLITE;DATABASE=x"));
  struct Case {
    std::string connectString;
    bool full;
    int kind;
    const char* error;
  };
  const Case cases[] = {
      {"nosuch", false, 2, "'nosuch' is not defined"},
      {"nosuch", false, 1, "'nosuch' is not defined"},
      {"DSN=bad;DBTYPE={SQLITE", true, 2, "Unbalanced braces"},
      {concat("DSN=wrongpw;DBTYPE=POSTGRESQL;SERVER=127.0.0.1;DATABASE=znbtest;UID=dbuser;PWD=x", kSecretCanary,
              ";PORT=", server().port()),
       true, 2, "password authentication failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    DacConnection* connection =
        c.full ? cache.connectFullDSN(zs(c.connectString), c.kind) : cache.connect(zs(c.connectString), c.kind);
    EXPECT_EQ(connection, nullptr);
    const std::string error = ss(cache.getErrorMessage());
    EXPECT_TRUE(contains(error, c.error)) << error;
    EXPECT_FALSE(contains(error, kSecretCanary));
  }
  EXPECT_TRUE(cache.getCached(zs("nosuch"), 2).isNull());
  EXPECT_TRUE(cache.getCached(zs("wrongpw"), 2).isNull());
  EXPECT_FALSE(cache.getCached(zs("keep"), 2).isNull());
  EXPECT_FALSE(contains(log(), kSecretCanary));
}

TEST_F(ConnCache, StorableConnectStrings) {
  Cache cache;
  auto storable = [&](const std::string& connectString, int kind) {
    DacConnection* c = cache.connectFullDSN(zs(connectString), kind);
    EXPECT_NE(c, nullptr) << ss(cache.getErrorMessage());
    if (c == nullptr) return std::string("<no connection>");
    const std::string text = ss(cache.getStorableConnectString(c));
    c->release();
    cache.clearCache();  // each string connects as given, not as cached under its dsn
    return text;
  };
  // The expected text is normalised: DSN, DBTYPE, DATABASE, CREATE in that order with a trailing
  // semicolon, whatever order the input used.
  const std::string local = concat("DSN=local;DBTYPE=SQLITE;DATABASE=", db_, ";CREATE=1;");
  // A native data source is made again by name.
  EXPECT_EQ(storable(concat("DSN=local;DBTYPE=SQLITE;CREATE=1;DATABASE=", db_), 2), local);
  // An ODBC source that names its native twin gives the twin.
  EXPECT_EQ(storable("DSN=litedsn;NativeDSN=local", 1), local);
  // An ODBC SQLite source without one is kept without its credentials.
  EXPECT_EQ(storable(concat("DSN=litedsn;UID=u;PWD=", kSecretCanary), 1), "DSN=litedsn;");
  // A string without a data source name, credentials dropped.
  EXPECT_EQ(storable(concat("DBTYPE=SQLITE;DATABASE=", db_, ";UID=u;PWD=", kSecretCanary), 2),
            concat("DBTYPE=SQLITE;DATABASE=", db_, ";"));
}

// ---- The share ------------------------------------------------------------------

class ConnShare : public ConnFixture {};

TEST_F(ConnShare, OneConnectionPerIdCountedAndReleased) {
  Share share;
  const ZnbString cs = zs(concat("DSN=local;DBTYPE=SQLITE;CREATE=1;DATABASE=", db_));
  ZnbString err;
  DacConnection* a = share.getConnection(zs("reports"), cs, &err, nullptr, 0);
  ASSERT_NE(a, nullptr) << ss(err);
  // An identifier already connected returns the same connection; the connect string given here is
  // not used.
  DacConnection* b = share.getConnection(zs("reports"), zs("ignored once connected"), &err, nullptr, 2);
  EXPECT_EQ(a, b);
  // Identifiers differ by case, so "Reports" gets its own connection.
  DacConnection* other = share.getConnection(zs("Reports"), cs, &err, nullptr, 2);
  ASSERT_NE(other, nullptr) << ss(err);
  EXPECT_NE(other, a);
  EXPECT_EQ(firstValue(a, "SELECT 5"), "5");
  log();

  // Two `getConnection` calls for "reports" took two references, so it takes two disconnects to
  // release it.
  share.disconnect(zs("reports"));
  EXPECT_EQ(log(), "ZN.Base.ConnShare DEBUG Disconnect from id 'reports'\nZN.Base.ConnShare DEBUG Decref to 1\n");
  share.disconnect(zs("reports"));
  EXPECT_EQ(log(), "ZN.Base.ConnShare DEBUG Disconnect from id 'reports'\nZN.Base.ConnShare DEBUG Refcount 0. Releasing.\n");
  // After the release, further disconnects of a released or unknown identifier log only their
  // first line. An empty identifier logs nothing at all.
  share.disconnect(zs("reports"));
  share.disconnect(zs("never"));
  share.disconnect(zs(""));
  EXPECT_EQ(log(), "ZN.Base.ConnShare DEBUG Disconnect from id 'reports'\nZN.Base.ConnShare DEBUG Disconnect from id 'never'\n");

  // The identifier connects afresh after its last disconnect.
  DacConnection* again = share.getConnection(zs("reports"), cs, &err, nullptr, 0);
  ASSERT_NE(again, nullptr) << ss(err);
  EXPECT_TRUE(contains(log(), "No shared connection. Connecting."));
  // Gives back both identifiers so no shared connection outlives the test.
  share.disconnect(zs("reports"));
  share.disconnect(zs("Reports"));
}

TEST_F(ConnShare, FailuresEnterNothing) {
  Share share;
  log();
  ZnbString err;
  // An empty identifier is refused with a message of its own.
  EXPECT_EQ(share.getConnection(zs(""), zs("DSN=x"), &err, nullptr, 0), nullptr);
  EXPECT_EQ(ss(err), "No conn share id");
  EXPECT_EQ(log(), "");  // refused before the lock and its log line

  EXPECT_EQ(share.getConnection(zs("bad"), zs("DBTYPE=SQLITE;DATABASE=/nonexistent/x.db"), &err, nullptr, 0), nullptr);
  EXPECT_TRUE(contains(ss(err), "Cannot open SQLite database")) << ss(err);
  // A connect string that fails to parse is reported like a failure to open the database.
  EXPECT_EQ(share.getConnection(zs("bad"), zs("DSN={x"), &err, nullptr, 0), nullptr);
  EXPECT_TRUE(contains(ss(err), "Unbalanced braces")) << ss(err);
  log();
  // Neither failure entered the identifier: the disconnect logs no reference count.
  share.disconnect(zs("bad"));
  EXPECT_EQ(log(), "ZN.Base.ConnShare DEBUG Disconnect from id 'bad'\n");
}

TEST_F(ConnShare, WithoutTheLibraryOnlyTheLogTells) {
  // The plug-in path names the test's temporary directory instead of the build's plug-in
  // directory.
  setOption("BASE/PLUGIN_PATH", files_.path());  // no libzndac114.so there
  Share share;
  Cache cache;
  // Set beforehand to show that `getConnection` leaves the error untouched when the library is
  // missing.
  ZnbString err("untouched", true);
  EXPECT_EQ(share.getConnection(zs("id"), zs("DSN=x"), &err, nullptr, 0), nullptr);
  EXPECT_EQ(ss(err), "untouched");
  EXPECT_EQ(cache.connect(zs("local"), 2), nullptr);
  // Without the library, the update keeps nothing, so the lookup after it is null.
  cache.updateCache(zs("a"), 2, zs("DSN=a"));
  EXPECT_TRUE(cache.getCached(zs("a"), 2).isNull());
  EXPECT_TRUE(cache.getStorableConnectString(nullptr).isNull());
  const std::string lines = log();
  // The log is the only place the missing library shows, once for the share and once for the
  // cache.
  EXPECT_TRUE(contains(lines, "ZN.Base.ConnShare ERROR DAC lib was not loaded")) << lines;
  EXPECT_TRUE(contains(lines, "ZN.Base.ConnCache ERROR DAC lib was not loaded")) << lines;
}

}  // namespace
}  // namespace znb::testing
