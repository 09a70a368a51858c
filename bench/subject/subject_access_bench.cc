// Taking and giving back the process-wide subject (znbSubjectAccess then
// znbSubjectRelease: the singleton registry's lock and the entry's count)
// beside the plain C++ way to share one object: copying a std::shared_ptr
// under a std::mutex and dropping the copy. Run on one thread and on four,
// which contend for the same entry.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "bench/subject/bench_directory.h"
#include "znb/subject.h"

namespace {

void BM_SubjectAccessRelease(benchmark::State& state) {
  for (auto _ : state) {
    ASSubject* subject = znbSubjectAccess();
    if (subject == nullptr) {
      state.SkipWithError("no process-wide subject");
      break;
    }
    benchmark::DoNotOptimize(subject);
    znbSubjectRelease();
  }
}
BENCHMARK(BM_SubjectAccessRelease)->Threads(1)->Threads(4)->UseRealTime();

struct Shared {
  std::mutex mutex;
  std::shared_ptr<int> object = std::make_shared<int>(7);
};

void BM_SharedPtrCopyUnderMutex(benchmark::State& state) {
  static Shared shared;
  for (auto _ : state) {
    std::shared_ptr<int> copy;
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      copy = shared.object;
    }
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_SharedPtrCopyUnderMutex)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return znb::bench::withCoreLibrary([&] {
    const znb::bench::BenchDirectory directory("znb-access-bench", znb::bench::cheapSettings());
    ASSubject* subject = directory.ok() ? directory.signOn() : nullptr;
    if (subject == nullptr) return 1;
    ZnbString err;
    if (!znbSubjectSet(subject, &err)) {
      std::fprintf(stderr, "install: %s\n", err.asCstr());
      znbSubjectDestroy(subject);
      return 1;
    }
    const int status = znb::bench::runBenchmarks(argc, argv);
    znbSubjectRelease();  // the installation's own reference
    return status;
  });
}
