// Taking and giving back the process-wide subject (znbSubjectAccess then
// znbSubjectRelease: the singleton registry's lock and the entry's count)
// beside the plain C++ way to share one object: copying a std::shared_ptr
// under a std::mutex and dropping the copy. Run on one thread and on four,
// which contend for the same entry.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "hvtk.h"
#include "znb/runtime.h"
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

// A directory with one user at a low cost (signing on is not what
// is measured), and its subject installed as the process-wide subject.
bool installSubject(const std::string& folder) {
  const std::string location = std::string("sqlite://").append(folder).append("/directory.db");
  DkDirectorySettings settings;
  settings.scryptLogN = 10;
  DkDirectory* directory = nullptr;
  bool ok = dkDirectoryCreate(location.c_str(), &settings, &directory) == 0 &&
            dkDirectoryAddUser(directory, "bench", "bench password", "", nullptr) == 0;
  dkDirectoryClose(directory);
  ASSubject* subject = nullptr;
  ZnbString err;
  ok = ok && znbSubjectAuthenticate(ZnbString(location.c_str(), true), ZnbString("bench", true),
                                    ZnbString("bench password", true), &subject, &err);
  if (ok && !znbSubjectSet(subject, &err)) {
    znbSubjectDestroy(subject);
    ok = false;
  }
  if (!ok) std::fprintf(stderr, "no subject: %s\n", err.asCstr());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  char* error = nullptr;
  if (znbInitialize(exe.c_str(), &error) != 0) {
    std::fprintf(stderr, "znbInitialize: %s\n", error != nullptr ? error : "");
    return 1;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "znb-access-bench-XXXXXX").string();
  int status = 1;
  if (mkdtemp(folder.data()) != nullptr && installSubject(folder)) {
    benchmark::Initialize(&argc, argv);
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
      benchmark::RunSpecifiedBenchmarks();
      status = 0;
    }
    benchmark::Shutdown();
    znbSubjectRelease();  // the installation's own reference
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  znbShutdown();
  return status;
}
