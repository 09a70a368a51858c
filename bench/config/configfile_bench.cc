// Reading a 10 MB configuration file (entries, comments, blank lines) into a
// ZnbConfigFile through the text-file layer, beside a std::ifstream +
// std::getline reader that trims and splits the same lines into a
// std::map<std::string, std::string>. Throughput in MB/s of file.

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/config/config_file_internal.h"
#include "znb/configfile.h"
#include "znb/runtime.h"

namespace {

std::string makeContent(size_t bytes) {
  std::string text;
  unsigned seed = 7;
  for (int i = 0; text.size() < bytes; ++i) {
    seed = seed * 1103515245u + 12345u;
    switch (seed % 8) {
      case 0: text += "# the setting below controls part " + std::to_string(i) + "\n"; break;
      case 1: text += "\n"; break;
      default:
        text += "SECTION" + std::to_string(i % 13) + "/KEY_" + std::to_string(i) + " = /opt/app/" +
                std::to_string(seed) + "/data%%ROOT%%\n";
    }
  }
  return text;
}

const std::string& filePath() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "znb-configfile-bench.cfg").string();
    std::ofstream(p, std::ios::binary) << makeContent(10u << 20);
    return p;
  }();
  return path;
}

void BM_ConfigFile_Read10MB(benchmark::State& state) {
  const ZnbString path(filePath().c_str(), false);
  const auto size = static_cast<int64_t>(std::filesystem::file_size(filePath()));
  for (auto _ : state) {
    ZnbConfigFile cfg;
    if (!cfg.read(path)) state.SkipWithError(cfg.getErrorMessage().asCstr());
    benchmark::DoNotOptimize(cfg.getEntryCount());
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ConfigFile_Read10MB)->Unit(benchmark::kMillisecond);

// The line logic alone, on the file's text already in memory. No peer of its
// own: it splits the file pair above into the reading and the line logic, and
// the getline peer has no such split (getline is its reading).
void BM_ConfigFile_ParseInMemory10MB(benchmark::State& state) {
  std::ifstream in(filePath(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  for (auto _ : state) {
    ZnbConfigFile cfg;
    znb::config::readConfigText(&cfg, text.data(), text.size());
    benchmark::DoNotOptimize(cfg.getEntryCount());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ConfigFile_ParseInMemory10MB)->Unit(benchmark::kMillisecond);

std::string trimmed(const std::string& s, size_t from, size_t to) {
  while (from < to && std::isspace(static_cast<unsigned char>(s[from]))) ++from;
  while (to > from && std::isspace(static_cast<unsigned char>(s[to - 1]))) --to;
  return s.substr(from, to - from);
}

void BM_Peer_IfstreamGetlineMap10MB(benchmark::State& state) {
  const auto size = static_cast<int64_t>(std::filesystem::file_size(filePath()));
  for (auto _ : state) {
    std::ifstream in(filePath(), std::ios::binary);
    std::map<std::string, std::string> entries;
    std::string line;
    while (std::getline(in, line)) {
      const std::string t = trimmed(line, 0, line.size());
      if (t.empty() || t[0] == '#') continue;
      const size_t eq = t.find('=');
      if (eq == std::string::npos) continue;
      entries[trimmed(t, 0, eq)] = trimmed(t, eq + 1, t.size());
    }
    benchmark::DoNotOptimize(entries.size());
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Peer_IfstreamGetlineMap10MB)->Unit(benchmark::kMillisecond);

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
  filePath();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(filePath());
  znbShutdown();
  return 0;
}
