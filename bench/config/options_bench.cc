// getEntry by key on a store of 1,000 keys, from one and from two reader
// threads, beside a std::map<std::string, std::string> behind a
// std::shared_mutex holding the same keys and values. Both copy the value
// out, as a caller does.

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "znb/options.h"
#include "znb/runtime.h"

namespace {

constexpr int kKeys = 1000;

std::string keyText(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "SECTION%d/SETTING_%04d", i % 7, i);
  return text;
}
std::string valueText(int i) { return "/opt/app/data/value/" + std::to_string(i); }

// Keys as a caller holds them: the lookups below use a different spelling
// (lower case) half of the time, as option keys are case-insensitive.
struct Keys {
  std::vector<ZnbString> ours;
  std::vector<std::string> peer;
  Keys() {
    for (int i = 0; i < kKeys; ++i) {
      std::string k = keyText(i);
      peer.push_back(k);
      if (i % 2) for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ours.push_back(ZnbString(k.c_str(), false));
    }
  }
};

const Keys& keys() {
  static const Keys* k = new Keys;
  return *k;
}

ZnbConfigOptions* store() {
  static ZnbConfigOptions* s = [] {
    ZnbConfigOptions* opts = znbGetConfigOptions(ZnbString("bench", true));
    for (int i = 0; i < kKeys; ++i)
      opts->setEntry(ZnbString(keyText(i).c_str(), false), ZnbString(valueText(i).c_str(), false));
    return opts;
  }();
  return s;
}

struct Peer {
  std::shared_mutex lock;
  std::map<std::string, std::string> map;
  Peer() {
    for (int i = 0; i < kKeys; ++i) map.emplace(keyText(i), valueText(i));
  }
};

Peer& peer() {
  static Peer* p = new Peer;
  return *p;
}

void BM_Options_GetEntryByKey(benchmark::State& state) {
  ZnbConfigOptions* opts = store();
  const std::vector<ZnbString>& k = keys().ours;
  size_t i = static_cast<size_t>(state.thread_index()) * 37;
  ZnbString value;
  for (auto _ : state) {
    benchmark::DoNotOptimize(opts->getEntry(k[i], &value, false));
    i = (i + 1) % kKeys;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Options_GetEntryByKey)->Threads(1)->Threads(2)->UseRealTime();

void BM_Peer_StdMapSharedMutex(benchmark::State& state) {
  Peer& p = peer();
  const std::vector<std::string>& k = keys().peer;
  size_t i = static_cast<size_t>(state.thread_index()) * 37;
  std::string value;
  for (auto _ : state) {
    {
      std::shared_lock<std::shared_mutex> guard(p.lock);
      auto found = p.map.find(k[i]);
      if (found != p.map.end()) value = found->second;
    }
    benchmark::DoNotOptimize(value);
    i = (i + 1) % kKeys;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Peer_StdMapSharedMutex)->Threads(1)->Threads(2)->UseRealTime();

// setEntry of an existing key, which also records where the value came from
// (a bounded history per key), beside an assignment in the locked std::map.
void BM_Options_SetEntryExisting(benchmark::State& state) {
  ZnbConfigOptions* opts = store();
  const std::vector<ZnbString>& k = keys().ours;
  const ZnbString value("/opt/app/data/value/new", true);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(opts->setEntry(k[i], value));
    i = (i + 1) % kKeys;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Options_SetEntryExisting);

void BM_Peer_StdMapSharedMutexSet(benchmark::State& state) {
  Peer& p = peer();
  const std::vector<std::string>& k = keys().peer;
  const std::string value = "/opt/app/data/value/new";
  size_t i = 0;
  for (auto _ : state) {
    {
      std::unique_lock<std::shared_mutex> guard(p.lock);
      auto found = p.map.find(k[i]);
      if (found != p.map.end()) found->second = value;
    }
    i = (i + 1) % kKeys;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Peer_StdMapSharedMutexSet);

// The expanded read of a value with one reference.
void BM_Options_GetEntryExpanded(benchmark::State& state) {
  ZnbConfigOptions* opts = store();
  static const bool ready = [opts] {
    opts->setEntry(ZnbString("ROOT", true), ZnbString("/opt/app", true));
    opts->setEntry(ZnbString("EXPANDED", true), ZnbString("%%ROOT%%/data/x", true));
    return true;
  }();
  benchmark::DoNotOptimize(ready);
  const ZnbString key("EXPANDED", true);
  ZnbString value;
  for (auto _ : state) benchmark::DoNotOptimize(opts->getEntry(key, &value, true));
}
BENCHMARK(BM_Options_GetEntryExpanded);

// Replaces each %%NAME%% in `text` by NAME's value and goes on from the start
// of the replacement, so references inside it are expanded too; stops at an
// unknown name.
void expandPeer(std::string& text, const std::map<std::string, std::string>& values) {
  for (size_t first = text.find("%%"); first != std::string::npos; first = text.find("%%", first)) {
    const size_t second = text.find("%%", first + 2);
    if (second == std::string::npos) break;
    auto found = values.find(text.substr(first + 2, second - first - 2));
    if (found == values.end()) break;
    text.replace(first, second + 2 - first, found->second);
  }
}

// The same expanded read from the locked std::map: look up, copy, expand.
void BM_Peer_StdMapExpanded(benchmark::State& state) {
  Peer& p = peer();
  {
    std::unique_lock<std::shared_mutex> guard(p.lock);
    p.map.emplace("ROOT", "/opt/app");
    p.map.emplace("EXPANDED", "%%ROOT%%/data/x");
  }
  const std::string key = "EXPANDED";
  std::string value;
  for (auto _ : state) {
    std::shared_lock<std::shared_mutex> guard(p.lock);
    auto found = p.map.find(key);
    if (found != p.map.end()) {
      value = found->second;
      expandPeer(value, p.map);
    }
    benchmark::DoNotOptimize(value.data());
  }
}
BENCHMARK(BM_Peer_StdMapExpanded);

// A long expansion: 1,000 or 4,000 references to a value that itself refers
// to another, two substitutions each, building 26 or 108 KB. The peer builds the same
// text with std::string find and replace, scanning on from each reference.
const char* const kLongEntries[][2] = {{"LROOT", "/opt/app"}, {"LPART", "%%LROOT%%/seg"}};

std::string longValue(int64_t references) {
  std::string text;
  for (int64_t i = 0; i < references; ++i) text += "%%LPART%%/" + std::to_string(i) + ";";
  return text;
}

void BM_Options_LongExpansion(benchmark::State& state) {
  ZnbConfigOptions* opts = store();
  for (const auto& entry : kLongEntries) opts->setEntry(ZnbString(entry[0], true), ZnbString(entry[1], true));
  opts->setEntry(ZnbString("LONG", true), ZnbString(longValue(state.range(0)).c_str(), false));
  const ZnbString key("LONG", true);
  ZnbString value;
  for (auto _ : state) benchmark::DoNotOptimize(opts->getEntry(key, &value, true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(value.cStrSize() - 1));
}
BENCHMARK(BM_Options_LongExpansion)->Arg(1000)->Arg(4000);

void BM_Peer_StdStringFindReplace(benchmark::State& state) {
  std::map<std::string, std::string> values = peer().map;  // as many keys as the store
  for (const auto& entry : kLongEntries) values.emplace(entry[0], entry[1]);
  const std::string stored = longValue(state.range(0));
  std::string text;
  for (auto _ : state) {
    text = stored;
    expandPeer(text, values);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Peer_StdStringFindReplace)->Arg(1000)->Arg(4000);

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  char* error = nullptr;
  if (znbInitialize(exe.c_str(), &error) != 0) {
    std::fprintf(stderr, "znbInitialize: %s\n", error != nullptr ? error : "");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  keys();
  store();
  peer();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  znbShutdown();
  return 0;
}
