// Attaching to a named shared object and letting go again, as every blob
// does with the page server: ZnbAutoSingleton against a registry built from
// the standard library (a mutex, a map of weak pointers, shared_ptr copies).

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bench/testing/core_runtime.h"
#include "znb/singleton.h"

namespace {

class BenchSingleton : public ZnbAutoSingleton {
 public:
  const char* getId() override { return "BENCH.SHARED"; }
  void* createObject() override { return new int(42); }
  void deleteObject(void* object) override { delete static_cast<int*>(object); }
};

// The standard-library peer: a named registry of shared objects.
class StdRegistry {
 public:
  std::shared_ptr<int> acquire(const std::string& id) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::weak_ptr<int>& slot = objects_[id];
    std::shared_ptr<int> object = slot.lock();
    if (!object) {
      object = std::make_shared<int>(42);
      slot = object;
    }
    return object;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<int>> objects_;
};

StdRegistry gRegistry;

// Another user keeps the object alive, so each iteration only attaches.
void BM_AutoSingletonAttach(benchmark::State& state) {
  static BenchSingleton holder;
  if (state.thread_index() == 0) holder.initialize(nullptr);
  for (auto _ : state) {
    BenchSingleton handle;
    handle.initialize(nullptr);
    benchmark::DoNotOptimize(handle.getObject());
    handle.terminate();
  }
  if (state.thread_index() == 0) holder.terminate();
}
BENCHMARK(BM_AutoSingletonAttach)->Threads(1)->Threads(2);

void BM_StdRegistryAttach(benchmark::State& state) {
  static std::shared_ptr<int> holder;
  if (state.thread_index() == 0) holder = gRegistry.acquire("BENCH.SHARED");
  for (auto _ : state) {
    std::shared_ptr<int> object = gRegistry.acquire("BENCH.SHARED");
    benchmark::DoNotOptimize(object.get());
  }
  if (state.thread_index() == 0) holder.reset();
}
BENCHMARK(BM_StdRegistryAttach)->Threads(1)->Threads(2);

// Every iteration is a whole life: create, then delete.
void BM_AutoSingletonLife(benchmark::State& state) {
  for (auto _ : state) {
    BenchSingleton handle;
    handle.initialize(nullptr);
    benchmark::DoNotOptimize(handle.getObject());
    handle.terminate();
  }
}
BENCHMARK(BM_AutoSingletonLife);

void BM_StdRegistryLife(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<int> object = gRegistry.acquire("BENCH.LIFE");
    benchmark::DoNotOptimize(object.get());
  }
}
BENCHMARK(BM_StdRegistryLife);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
