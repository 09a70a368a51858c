// Getting a session, loading a locale and freeing the session again: through
// the shared pool with the pool warm (the pooled session stays open and the
// locale stays loaded between users), beside the engine's own calls that
// open a session and load the locale each time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "lmproxy.h"
#include "znb/runtime.h"
#include "znb/sings/lumora.h"
#include "znb/string.h"

namespace {

const std::string kSample = std::string(ZNB_SOURCE_DIR) + "/share/quality/sample";

void BM_Lumora_GetLoadFree_Pool(benchmark::State& state) {
  // A second façade keeps the pool alive, as the rest of a process would.
  LumoraSingleton keeper;
  LumoraSingleton lm;
  if (!keeper.initialize(nullptr) || !lm.initialize(nullptr)) {
    state.SkipWithError("pool not reachable");
    return;
  }
  const ZnbString path(kSample.c_str(), true);
  const ZnbString locale("en_US", true);
  for (auto _ : state) {
    zn_session* handle = nullptr;
    unsigned int code = 0;
    if (lm.getInstance(path, &handle) != 0 || lm.loadLocale(handle, locale, &code, false) != 0) {
      state.SkipWithError(lm.getErrorMessage().asCstr());
      break;
    }
    benchmark::DoNotOptimize(code);
    lm.freeInstance(handle);
  }
  lm.terminate();
  keeper.terminate();
}

void BM_Lumora_GetLoadFree_OpenEachTime(benchmark::State& state) {
  for (auto _ : state) {
    zn_session* session = nullptr;
    char text[kZnProxyTextBytes];
    unsigned int code = 0;
    if (zn_proxy_init(&session, "", kZnProxyCurrentVersion, text) != 0 ||
        proxy__zn_session_encoding_set(session, kZnEncodingUtf8) != 0 ||
        proxy__zn_vrd_path_set(session, kSample.c_str()) != 0 ||
        proxy__zn_locale_code_get_by_iso_name(session, "en_US", &code) != 0 ||
        proxy__zn_vrd_locale_load(session, code, -1) < 0 || proxy__zn_locale_set(session, code) != 0) {
      state.SkipWithError("engine refused");
      zn_proxy_close(session);
      break;
    }
    zn_proxy_close(session);
  }
}

BENCHMARK(BM_Lumora_GetLoadFree_Pool);
BENCHMARK(BM_Lumora_GetLoadFree_OpenEachTime);

}  // namespace

int main(int argc, char** argv) {
  char* error = nullptr;
  if (znbInitialize(argv[0], &error) != 0) {
    std::fprintf(stderr, "znbInitialize: %s\n", error != nullptr ? error : "failed");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  int status = 1;
  if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
    benchmark::RunSpecifiedBenchmarks();
    status = 0;
  }
  benchmark::Shutdown();
  znbShutdown();
  return status;
}
