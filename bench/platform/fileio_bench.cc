// Reading a large file through the system layer (np_fio_getb at the handle's
// preferred transfer size, and at 4 KiB and 8 KiB for comparison) beside
// the C library's fread and std::ifstream. The file sits in the page cache
// after the first pass, so the figures compare the cost per call and per
// copy, not the disk.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "znsys.h"

namespace {

constexpr size_t kFileBytes = 32 * 1024 * 1024;

const std::string& testFile() {
  static const std::string path = [] {
    std::string pattern = "/tmp/znb-fileio-bench-XXXXXX";
    const int fd = mkstemp(pattern.data());
    std::string block(1 << 20, 'x');
    for (size_t i = 0; i < block.size(); i += 80) block[i] = '\n';
    for (size_t written = 0; written < kFileBytes; written += block.size()) {
      if (write(fd, block.data(), block.size()) < 0) break;
    }
    close(fd);
    std::atexit([] { unlink(testFile().c_str()); });
    return pattern;
  }();
  return path;
}

void BM_NpFioGetb(benchmark::State& state) {
  for (auto _ : state) {
    NpFile* f = nullptr;
    if (np_fio_open(testFile().c_str(), NP_FIO_READ | NP_FIO_SHARED, &f) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    const int transfer = state.range(0) > 0 ? static_cast<int>(state.range(0)) : np_fio_bufsize(f, -1);
    std::vector<char> buffer(static_cast<size_t>(transfer));
    int64_t total = 0;
    int n;
    while ((n = np_fio_getb(f, buffer.data(), transfer)) > 0) total += n;
    benchmark::DoNotOptimize(total);
    np_fio_close(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
}
// 0: the layer's preferred size.
BENCHMARK(BM_NpFioGetb)->Arg(0)->Arg(4096)->Arg(8192);

void BM_Fread(benchmark::State& state) {
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    std::FILE* f = std::fopen(testFile().c_str(), "rb");
    int64_t total = 0;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) total += static_cast<int64_t>(n);
    benchmark::DoNotOptimize(total);
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_Fread);

void BM_Ifstream(benchmark::State& state) {
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    std::ifstream in(testFile(), std::ios::binary);
    int64_t total = 0;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      total += in.gcount();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_Ifstream);

}  // namespace

BENCHMARK_MAIN();
