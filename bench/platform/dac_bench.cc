// Reading 100,000 rows of a simple SELECT through the database access
// library's cursor, beside the same rows read with the native API directly
// (SQLite's C API, libpq). Both sides touch every value of every row.
//
// The PostgreSQL pair starts a server of its own (tests/testing's fixture);
// without the server binaries those two are skipped with a message.

#include <libpq-fe.h>
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench/testing/core_runtime.h"
#include "testing/concat.h"
#include "testing/dac_library.h"
#include "testing/postgres_server.h"
#include "testing/secret_canary.h"
#include "testing/temp_dir.h"

namespace {

// Must equal the 100000 in both fixtures' setup SQL. Each read checks its row count against this
// value and skips with an error on a mismatch.
constexpr int kRows = 100000;
constexpr char kSelect[] = "SELECT id, name FROM t";

// `file` is declared after `dir` because members are built in declaration order, and the path is
// taken from the directory. A recursive query fills t with the rows 1 to 100000, named "name-1"
// onward.
struct SqliteFixture {
  znb::testing::TempDir dir;
  std::string file = dir.file("rows.db");
  SqliteFixture() {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE t(id INTEGER, name TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                 "INSERT INTO t SELECT i, 'name-' || i FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

// Built on first call and kept until exit, so both SQLite benchmarks read one shared database
// file.
SqliteFixture& sqliteRows() {
  static SqliteFixture fixture;
  return fixture;
}

// `ready` is true only when the server reported no error and the setup script ran. Switching to
// the role dbuser before creating the table lets the later dbuser connections read it.
struct PostgresFixture {
  znb::testing::PostgresServer server;
  bool ready = false;
  PostgresFixture() {
    ready = server.error().empty() &&
            server.psql("znbtest",
                        "SET ROLE dbuser; CREATE TABLE t(id INTEGER, name TEXT);"
                        "INSERT INTO t SELECT i, 'name-' || i FROM generate_series(1, 100000) AS i;");
  }
  // Uses the same host, port, database, user and password as the native conninfo, so both sides
  // reach the same table.
  std::string connectString() const {
    return znb::testing::concat("DBTYPE=POSTGRESQL;SERVER=127.0.0.1;PORT=", server.port(),
                                ";DATABASE=znbtest;UID=dbuser;PWD=", znb::testing::kSecretCanary);
  }
};

PostgresFixture& postgresRows() {
  static PostgresFixture fixture;
  return fixture;
}

// Connects once, outside the timed loop. If the connection fails, the benchmark is skipped with
// the data source's message and never enters the loop. Each iteration executes the query afresh,
// then walks every row and sums the cStrSize of both columns. That size counts a terminator, which
// is why the native peers add 2 per row.
void readThroughCursor(benchmark::State& state, const std::string& connectString) {
  znb::testing::DataSourceHolder ds;
  DacConnection* c = ds->connect(ZnbString(connectString.c_str(), false), false, nullptr);
  if (c == nullptr) {
    state.SkipWithError(ds->getErrorMessage().asCstr());
    return;
  }
  const ZnbString select(kSelect, true);
  for (auto _ : state) {
    ZnbStringCursor* cursor = c->execute(select);
    size_t bytes = 0;
    int rows = 0;
    while (cursor->next() == 1) {
      bytes += cursor->getValue(0).cStrSize() + cursor->getValue(1).cStrSize();
      ++rows;
    }
    // The cursor is released before the count check, so an iteration that skips does not leave it
    // open.
    cursor->release();
    if (rows != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  c->release();
}

void BM_SqliteRows_DacCursor(benchmark::State& state) {
  readThroughCursor(state, "DBTYPE=SQLITE;DATABASE=" + sqliteRows().file);
}

// Opened without SQLite's internal mutex, since only this thread uses the handle. The statement is
// prepared inside the loop to match the cursor side, which executes the query each time.
void BM_SqliteRows_Native(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(sqliteRows().file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
    size_t bytes = 0;
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // What a caller of the C API does with each value: take a copy.
      std::string id(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      std::string name(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
      bytes += id.size() + name.size() + 2;
      ++rows;
    }
    sqlite3_finalize(stmt);
    if (rows != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  sqlite3_close_v2(db);
}

void BM_PostgresRows_DacCursor(benchmark::State& state) {
  // The first call here starts the server and loads the table, before any timing begins. When that
  // fails, the message carries the server's error.
  if (!postgresRows().ready) {
    state.SkipWithError(("no PostgreSQL server: " + postgresRows().server.error()).c_str());
    return;
  }
  readThroughCursor(state, postgresRows().connectString());
}

void BM_PostgresRows_Native(benchmark::State& state) {
  if (!postgresRows().ready) {
    state.SkipWithError(("no PostgreSQL server: " + postgresRows().server.error()).c_str());
    return;
  }
  const std::string conninfo = znb::testing::concat("host=127.0.0.1 port=", postgresRows().server.port(),
                                                    " dbname=znbtest user=dbuser password=", znb::testing::kSecretCanary);
  PGconn* conn = PQconnectdb(conninfo.c_str());
  for (auto _ : state) {
    // PQexec returns the whole result at once, so the loop below reads it by row index with no
    // further round trips.
    PGresult* result = PQexec(conn, kSelect);
    const int rows = PQntuples(result);
    size_t bytes = 0;
    for (int r = 0; r < rows; ++r) {
      std::string id(PQgetvalue(result, r, 0));
      std::string name(PQgetvalue(result, r, 1));
      bytes += id.size() + name.size() + 2;
    }
    PQclear(result);
    if (rows != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  PQfinish(conn);
}

BENCHMARK(BM_SqliteRows_DacCursor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRows_Native)->Unit(benchmark::kMillisecond);
// The PostgreSQL pair starts its server lazily, on first use, so the SQLite pair runs even when no
// server binaries are present.
BENCHMARK(BM_PostgresRows_DacCursor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostgresRows_Native)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
