// The main of a benchmark program over the core library's value types: sets up
// the base runtime, logging and the memory pool, runs the benchmarks
// registered so far and tears everything down again.

#ifndef ZNB_BENCH_TESTING_CORE_RUNTIME_H_
#define ZNB_BENCH_TESTING_CORE_RUNTIME_H_

#include <benchmark/benchmark.h>

#include <cstdio>

#include "znb/mempool.h"
#include "znbb.h"
#include "znlog.h"

namespace znb::bench {

inline int runWithCoreRuntime(int argc, char** argv) {
  char error[256] = "";
  if (znbbInitialize(argv[0], error, sizeof error) != 0) {
    std::fprintf(stderr, "base runtime: %s\n", error);
    return 1;
  }
  int status = 1;
  if (znlogInitialize() != 0) {
    std::fprintf(stderr, "logging could not be initialised\n");
  } else {
    if (!ZnbMemPool::initialize()) {
      std::fprintf(stderr, "memory pool could not be initialised\n");
    } else {
      benchmark::Initialize(&argc, argv);
      if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
        benchmark::RunSpecifiedBenchmarks();
        status = 0;
      }
      benchmark::Shutdown();
      ZnbMemPool::terminate();
    }
    znlogTerminate();
  }
  znbbTerminate();
  return status;
}

}  // namespace znb::bench

#endif  // ZNB_BENCH_TESTING_CORE_RUNTIME_H_
