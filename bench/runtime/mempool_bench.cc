// An allocate/free pair from the memory pool beside the same pair from the C
// library's heap, for one size of each pooled class, with one and two threads.
// items_per_second is the rate of all threads together.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/testing/core_runtime.h"
#include "znb/mempool.h"

namespace {

void BM_MemPool_Pair_Pool(benchmark::State& state) {
  const auto len = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    void* p;
    if (!ZnbMemPool::getBytes(len, &p)) {
      state.SkipWithError("pool refused");
      break;
    }
    benchmark::DoNotOptimize(p);
    ZnbMemPool::freeBytes(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MemPool_Pair_Malloc(benchmark::State& state) {
  const auto len = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(len);
    if (p == nullptr) {
      state.SkipWithError("malloc refused");
      break;
    }
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

// Pool and heap alternate so that each ratio reads off two adjacent lines.
void registerPairs() {
  for (int len : {16, 64, 256, 1024}) {
    for (int threads : {1, 2}) {
      benchmark::RegisterBenchmark("BM_MemPool_Pair_Pool", BM_MemPool_Pair_Pool)
          ->Arg(len)
          ->Threads(threads)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_MemPool_Pair_Malloc", BM_MemPool_Pair_Malloc)
          ->Arg(len)
          ->Threads(threads)
          ->UseRealTime();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerPairs();
  return znb::bench::runWithCoreRuntime(argc, argv);
}
