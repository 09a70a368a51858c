// The connection cache and share beside their peers:
//   - a connect served from the cache against an uncached one (prepare +
//     connect), for a SQLite file and for a PostgreSQL server of its own;
//   - a shared getConnection hit (with its disconnect) against a std::map
//     lookup under a std::mutex (with the matching second lookup).

#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <string>

#include "bench/testing/core_runtime.h"
#include "core/config/options_registry.h"
#include "testing/concat.h"
#include "testing/postgres_server.h"
#include "testing/secret_canary.h"
#include "testing/temp_dir.h"
#include "zndac.h"
#include "znb/options.h"
#include "znb/sings/conn_cache.h"
#include "znb/sings/conn_share.h"
#include "znb/sings/module_holder.h"

namespace {

// Wraps a std::string for the library calls, passing false where the literals in this file pass
// true.
ZnbString zs(const std::string& text) { return ZnbString(text.c_str(), false); }

// Options (the plug-in directory) and a SQLite file, made once.
struct Setup {
  znb::testing::TempDir dir;
  // Declared after dir because its initializer calls dir.file, and members are initialised in
  // declaration order.
  std::string sqlite = znb::testing::concat("DSN=bench;DBTYPE=SQLITE;CREATE=1;DATABASE=", dir.file("bench.db"));
  Setup() {
    // The options registry must exist before the options are fetched and the plug-in path is set.
    // Without that path, module lookup cannot find the database access library.
    znb::config::createOptionsRegistry();
    ZnbConfigOptions* options = znbGetConfigOptions(ZnbString("", true));
    options->setEntry(ZnbString("BASE/PLUGIN_PATH", true), zs(std::string(ZNB_BINARY_DIR) + "/bin"));
  }
};

Setup& setup() {
  // Built once on the first call and shared by every benchmark here, so the options and the SQLite
  // file are set up a single time.
  static Setup s;
  return s;
}

struct Postgres {
  znb::testing::PostgresServer server;
  std::string connectString() const {
    return znb::testing::concat("DSN=pgbench;DBTYPE=POSTGRESQL;SERVER=127.0.0.1;PORT=", server.port(),
                                ";DATABASE=znbtest;UID=dbuser;PWD=", znb::testing::kSecretCanary);
  }
};

Postgres& postgres() {
  // The server starts on the first call; callers check its error before connecting.
  static Postgres p;
  return p;
}

DacDataSource* newDataSource() {
  // Null when the module or its entry point cannot be found. Otherwise the caller owns the data
  // source and must release it.
  auto create = reinterpret_cast<DacCreateDataSourceFn>(znbGetModuleFunction("zndac114", "dacCreateDataSource"));
  return create != nullptr ? create(0) : nullptr;
}

// Connects through the cache under `name`, which updateCache filled.
void cachedConnect(benchmark::State& state, const std::string& name, const std::string& full) {
  ConnCacheSingleton cache;
  cache.initialize(nullptr);
  // The cache entry is filled once before timing, so every connect in the loop is served from the
  // cache under the same name and the same 2.
  cache.updateCache(zs(name), 2, zs(full));
  for (auto _ : state) {
    DacConnection* c = cache.connect(zs(name), 2);
    if (c == nullptr) {
      state.SkipWithError(cache.getErrorMessage().asCstr());
      break;
    }
    // Each connection is released inside the loop, so connections do not pile up across
    // iterations.
    c->release();
  }
  cache.terminate();
}

void uncachedConnect(benchmark::State& state, const std::string& full) {
  DacDataSource* ds = newDataSource();
  if (ds == nullptr) {
    state.SkipWithError("no database access library");
    return;
  }
  for (auto _ : state) {
    ZnbString prepared;
    // Connect runs only after the connect string was prepared; a failed prepare leaves c null and
    // skips the benchmark with the data source's message.
    DacConnection* c = ds->prepareConnectString(zs(full), &prepared, 0, nullptr) ? ds->connect(prepared, false, nullptr)
                                                                                  : nullptr;
    if (c == nullptr) {
      state.SkipWithError(ds->getErrorMessage().asCstr());
      break;
    }
    c->release();
  }
  ds->release();
}

void BM_SqliteConnect_Cached(benchmark::State& state) { cachedConnect(state, "bench", setup().sqlite); }
void BM_SqliteConnect_Uncached(benchmark::State& state) { uncachedConnect(state, setup().sqlite); }

void BM_PostgresConnect_Cached(benchmark::State& state) {
  // Sets the plug-in path before the server or data source is touched.
  setup();
  if (!postgres().server.error().empty()) {
    state.SkipWithError(postgres().server.error().c_str());
    return;
  }
  cachedConnect(state, "pgbench", postgres().connectString());
}
void BM_PostgresConnect_Uncached(benchmark::State& state) {
  setup();
  if (!postgres().server.error().empty()) {
    state.SkipWithError(postgres().server.error().c_str());
    return;
  }
  uncachedConnect(state, postgres().connectString());
}

void BM_ShareGetConnection_Hit(benchmark::State& state) {
  ConnShareSingleton share;
  share.initialize(nullptr);
  ZnbString err;
  const ZnbString id("reports", true);
  // This first call opens the connection from the full string and keeps it held. Later calls under
  // the same id are then hits, which is why the loop passes an empty string.
  DacConnection* held = share.getConnection(id, zs(setup().sqlite), &err, nullptr, 0);
  if (held == nullptr) {
    state.SkipWithError(err.asCstr());
    share.terminate();
    return;
  }
  const ZnbString ignored("", true);
  for (auto _ : state) {
    DacConnection* c = share.getConnection(id, ignored, &err, nullptr, 2);
    benchmark::DoNotOptimize(c);
    // Each timed hit is paired with one disconnect, so the count taken by the held connection is
    // all that stays after the loop.
    share.disconnect(id);
  }
  // Drops the held connection before the share is terminated.
  share.disconnect(id);
  share.terminate();
}

void BM_ShareGetConnection_MapUnderMutex(benchmark::State& state) {
  struct Entry {
    void* connection;
    int count;
  };
  std::mutex mutex;
  // Three keys make find walk a small tree. The "reports" entry points at the mutex only to hold a
  // non-null value.
  std::map<std::string, Entry> map{{"other", {nullptr, 1}}, {"reports", {&mutex, 1}}, {"sales", {nullptr, 1}}};
  const std::string id = "reports";
  for (auto _ : state) {
    void* c;
    {
      // Two separate locked sections mirror getConnection and disconnect, each of which takes the
      // lock.
      std::lock_guard<std::mutex> lock(mutex);
      Entry& e = map.find(id)->second;
      ++e.count;
      c = e.connection;
    }
    benchmark::DoNotOptimize(c);
    {
      std::lock_guard<std::mutex> lock(mutex);
      --map.find(id)->second.count;
    }
  }
}

BENCHMARK(BM_SqliteConnect_Cached);
BENCHMARK(BM_SqliteConnect_Uncached);
BENCHMARK(BM_PostgresConnect_Cached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostgresConnect_Uncached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShareGetConnection_Hit);
BENCHMARK(BM_ShareGetConnection_MapUnderMutex);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
