// The cost of timing one section with RTProfiler (enter, then exit under a
// name) against its floor: two reads of the same clock.

#include <benchmark/benchmark.h>

#include "bench/testing/core_runtime.h"
#include "znb/profiler.h"
#include "znsys.h"

namespace {

void BM_ProfilerEnterExit(benchmark::State& state) {
  RTProfiler profiler;
  for (auto _ : state) {
    profiler.enter();
    profiler.exit("WRITE");
  }
  int ms = 0, count = 0;
  profiler.getData("WRITE", &ms, &count);
  benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_ProfilerEnterExit);

// Two sections, one inside the other: its floor is twice the stamps below.
void BM_ProfilerNested(benchmark::State& state) {
  RTProfiler profiler;
  for (auto _ : state) {
    profiler.enter();
    profiler.enter();
    profiler.exit("ADD_FILE_PAGE");
    profiler.exit("ACQUIRE_PAGE");
  }
}
BENCHMARK(BM_ProfilerNested);

// Peer: the two time stamps alone.
void BM_TwoStamps(benchmark::State& state) {
  NpStamp a, b;
  for (auto _ : state) {
    np_stamp_current(&a);
    np_stamp_current(&b);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_TwoStamps);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
