// Starting /bin/true and waiting for it through the system layer (own
// process group, standard input from /dev/null, every other descriptor
// closed, a bounded wait) beside plain posix_spawn and a blocking waitpid,
// and through the core library's ZnbExecute (which adds a temporary output
// file when capturing). Every iteration checks that the program ended well.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "znb/execute.h"
#include "znsys.h"

extern char** environ;

namespace {

char* const kTrueArgv[] = {const_cast<char*>("/bin/true"), nullptr};

void BM_NpProcTrue(benchmark::State& state) {
  for (auto _ : state) {
    NpProc* proc = nullptr;
    int status = -1;
    if (np_proc_execute(kTrueArgv, NP_PROC_INHERIT_ENV, nullptr, &proc) != 0 ||
        np_proc_wait(proc, 10, &status, nullptr) != 0 || status != NP_PROC_ENDED) {
      std::abort();
    }
    np_proc_destroy(proc);
  }
}
BENCHMARK(BM_NpProcTrue)->UseRealTime();

void BM_PosixSpawnTrue(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = -1;
    int raw = -1;
    if (posix_spawn(&pid, kTrueArgv[0], nullptr, nullptr, kTrueArgv, environ) != 0 ||
        waitpid(pid, &raw, 0) != pid || raw != 0) {
      std::abort();
    }
  }
}
BENCHMARK(BM_PosixSpawnTrue)->UseRealTime();

void BM_ZnbExecuteTrue(benchmark::State& state) {
  const bool capture = state.range(0) != 0;
  for (auto _ : state) {
    ZnbExecute run;
    run.setCommand(ZnbString("/bin/true", true));
    if (!run.run(false, capture, 10)) std::abort();
  }
}
BENCHMARK(BM_ZnbExecuteTrue)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
