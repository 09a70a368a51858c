// A warm znbGetModuleFunction (library loaded already, logging at its
// default level) beside dlsym on a handle the caller keeps open: both look
// up the same entry point of the same library.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "znb/options.h"
#include "znb/runtime.h"
#include "znb/sings/sings.h"
#include "znb/string.h"

namespace {

// The dependency library sits beside the benchmark in bin/.
constexpr const char* kModule = "znbdeps311";
constexpr const char* kSymbol = "ZnbDepsStartup";
std::string gBinDir;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "module_holder_bench: %s\n", what);
    std::abort();
  }
}

void BM_WarmGetModuleFunction(benchmark::State& state) {
  check(znbGetModuleFunction(kModule, kSymbol) != nullptr, "znbGetModuleFunction failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(znbGetModuleFunction(kModule, kSymbol));
  }
}
BENCHMARK(BM_WarmGetModuleFunction)->ThreadRange(1, 2);

void BM_DlsymOnOpenHandle(benchmark::State& state) {
  void* handle = dlopen((gBinDir + "/lib" + kModule + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
  check(handle != nullptr, "dlopen failed");
  check(dlsym(handle, kSymbol) != nullptr, "dlsym failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(dlsym(handle, kSymbol));
  }
  dlclose(handle);
}
BENCHMARK(BM_DlsymOnOpenHandle)->ThreadRange(1, 2);

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  gBinDir = exe.parent_path().string();
  char* error = nullptr;
  if (znbInitialize(exe.c_str(), &error) != 0) {
    std::fprintf(stderr, "znbInitialize: %s\n", error != nullptr ? error : "");
    return 1;
  }
  ZnbConfigOptions* options = znbGetConfigOptions(ZnbString("", true));
  check(options != nullptr &&
            options->setEntry(ZnbString("BASE/PLUGIN_PATH", true), ZnbString(gBinDir.c_str(), false)),
        "cannot set BASE/PLUGIN_PATH");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  znbShutdown();
  return 0;
}
