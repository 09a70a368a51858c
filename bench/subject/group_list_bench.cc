// Listing the 10,000 groups of a directory through the core library's group
// cursor (znbSubjectListGroups: the toolkit runs its query over the
// directory file, fills its list, and the cursor reads one row per next)
// beside the same SQL query run directly with the sqlite3 C API on the same
// file, each row's four values copied into strings. The ratio is what the
// toolkit's list, the cursor and their texts cost on top of SQLite.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench/subject/bench_directory.h"
#include "znb/subject.h"

namespace {

constexpr int kGroups = 10000;

std::string gPath;
ASSubject* gSubject = nullptr;

// The query the embedded directory runs for every group with its depth.
constexpr char kAllGroups[] =
    "WITH RECURSIVE down(num, depth) AS (SELECT num, 0 FROM principals WHERE kind = 'G' "
    "UNION SELECT m.member_num, down.depth + 1 FROM members m JOIN down ON m.group_num = down.num "
    "JOIN principals g ON g.num = m.member_num AND g.kind = 'G' WHERE down.depth < 1000) "
    "SELECT p.num, p.name, p.description, max(down.depth) FROM down "
    "JOIN principals p ON p.num = down.num GROUP BY p.num "
    "ORDER BY p.name COLLATE NOCASE, p.name, p.num";

void BM_GroupCursor(benchmark::State& state) {
  int64_t rows = 0;
  for (auto _ : state) {
    ZnbString err;
    ZnbStringCursor* cursor = znbSubjectListGroups(gSubject, &err);
    if (cursor == nullptr) {
      state.SkipWithError(err.asCstr());
      break;
    }
    rows = 0;
    while (cursor->next() == 1) {
      ZnbString name = cursor->getValue(0);
      ZnbString id = cursor->getValue(1);
      ZnbString description = cursor->getValue(2);
      ZnbString depth = cursor->getValue(3);
      benchmark::DoNotOptimize(name.asCstr());
      benchmark::DoNotOptimize(depth.asCstr());
      ++rows;
    }
    cursor->release();
    if (rows != kGroups + 2) {
      state.SkipWithError("the cursor did not give every group");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_GroupCursor)->Unit(benchmark::kMillisecond);

void BM_SqliteQuery(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(gPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the directory file");
    sqlite3_close(db);
    return;
  }
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kAllGroups, -1, &statement, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string id = std::string("G").append(std::to_string(sqlite3_column_int64(statement, 0)));
      std::string name(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
      std::string description(reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)));
      std::string depth = std::to_string(sqlite3_column_int(statement, 3));
      benchmark::DoNotOptimize(name.data());
      benchmark::DoNotOptimize(depth.data());
      ++rows;
    }
    sqlite3_finalize(statement);
    if (rows != kGroups + 2) {
      state.SkipWithError("the query did not give every group");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteQuery)->Unit(benchmark::kMillisecond);

// Adds the groups straight to the file in one transaction: through the
// administration calls each group is a transaction of its own, synced to
// disk, which makes 10,000 of them take half a minute.
bool addGroups(const std::string& path) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO principals (kind, name, description) VALUES ('G', ?1, ?2)", -1,
                                &insert, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < kGroups; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "group-%05d", i);
    ok = sqlite3_bind_text(insert, 1, name, -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_text(insert, 2, "a group of the benchmark", -1, SQLITE_STATIC) == SQLITE_OK &&
         sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "adding groups: %s\n", sqlite3_errmsg(db));
  sqlite3_close(db);
  return ok;
}

}  // namespace

// A directory with one user and 10,000 groups (besides the two every
// directory has), the user signed on.
int main(int argc, char** argv) {
  return znb::bench::withCoreLibrary([&] {
    const znb::bench::BenchDirectory directory("znb-groups-bench", znb::bench::cheapSettings());
    if (!directory.ok() || !addGroups(directory.path())) return 1;
    gPath = directory.path();
    gSubject = directory.signOn();
    if (gSubject == nullptr) return 1;
    const int status = znb::bench::runBenchmarks(argc, argv);
    znbSubjectDestroy(gSubject);
    return status;
  });
}
