// Text files line by line beside the C and C++ libraries on the same 256 MiB
// file of 80-byte lines, read from the page cache: readln in UTF-8 against
// fgets, std::getline and read + memchr (the ceiling: the line ends found in
// the bytes as read(2) delivers them, with no copy), readln in UTF-16LE (the
// same lines) against fgets, and writeln against fwrite. Each benchmark reports lines per second; the
// ratios are printed at the end of the run.
//
// The input files are made once in $TMPDIR (or /tmp) and kept for later runs.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <ctime>
#include <vector>

#include "bench/testing/core_runtime.h"
#include "znb/txtfile.h"

namespace {

constexpr int64_t kFileBytes = 256LL << 20;
constexpr int kLineBytes = 80;  // 79 characters and LF
constexpr int64_t kLines = kFileBytes / kLineBytes;

std::map<std::string, double> gRates;  // lines per second by benchmark

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// The printable line `i` without its line end.
std::string lineText(int64_t i) {
  std::string line(kLineBytes - 1, ' ');
  uint64_t seed = static_cast<uint64_t>(i) * 2654435761u + 1;
  for (char& c : line) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(' ' + (seed >> 33) % 95);
  }
  return line;
}

bool hasSize(const std::string& path, int64_t size) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size == size;
}

void warm(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return;
  static char buffer[1 << 20];
  while (std::fread(buffer, 1, sizeof buffer, f) > 0) {
  }
  std::fclose(f);
}

// The UTF-8 and UTF-16LE input files, made on first use.
const std::string& inputFile(bool utf16) {
  static const std::string utf8Path = tempDir() + "/znb_txtfile_bench_utf8.txt";
  static const std::string utf16Path = tempDir() + "/znb_txtfile_bench_utf16le.txt";
  static const bool made = [] {
    if (!hasSize(utf8Path, kFileBytes) || !hasSize(utf16Path, 2 * kFileBytes)) {
      std::FILE* a = std::fopen(utf8Path.c_str(), "wb");
      std::FILE* b = std::fopen(utf16Path.c_str(), "wb");
      if (a == nullptr || b == nullptr) std::abort();
      std::string wide;
      for (int64_t i = 0; i < kLines; ++i) {
        const std::string line = lineText(i) + "\n";
        std::fwrite(line.data(), 1, line.size(), a);
        wide.clear();
        for (char c : line) {
          wide += c;
          wide += '\0';
        }
        std::fwrite(wide.data(), 1, wide.size(), b);
      }
      std::fclose(a);
      std::fclose(b);
    }
    warm(utf8Path);
    warm(utf16Path);
    return true;
  }();
  static_cast<void>(made);
  return utf16 ? utf16Path : utf8Path;
}

// Binds the I/O library as library initialisation will: from the directory
// of this program.
void bindIO() {
  static const bool bound = [] {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) std::abort();
    path[n] = '\0';
    std::string dir(path);
    dir.resize(dir.rfind('/'));
    void* handle = dlopen((dir + "/libznbio311.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::abort();
    }
    auto* init = reinterpret_cast<ZnbIO* (*)(const char*)>(dlsym(handle, "ZnbIOInitialize"));
    ZnbIO* root = init != nullptr ? init(dir.c_str()) : nullptr;
    if (root == nullptr) std::abort();
    znbSetIORoot(root);
    return true;
  }();
  static_cast<void>(bound);
}

double processSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `pass` (one pass over the data, returning its line count) per
// iteration and records the line rate under `name`, by processor time (user
// and system), which a busy machine disturbs less than the wall clock.
template <typename Pass>
void measure(benchmark::State& state, const char* name, Pass pass) {
  int64_t lines = 0;
  const double start = processSeconds();
  for (auto _ : state) lines += pass();
  const double seconds = processSeconds() - start;
  state.SetItemsProcessed(lines);
  gRates[name] = static_cast<double>(lines) / seconds;
}

int64_t readlnPass(bool utf16) {
  ZnbString error;
  ZnbTxtFile* f = znbTxtFileOpen(inputFile(utf16).c_str(), ZnbTxtFileRead, utf16 ? 46 : 0, 0, &error);
  if (f == nullptr) {
    std::fprintf(stderr, "open: %s\n", error.asCstr());
    std::abort();
  }
  int64_t lines = 0;
  char* text;
  bool lineEnd;
  while (f->readln(-1, &text, &lineEnd) > 0 || lineEnd) {
    benchmark::DoNotOptimize(text);
    ++lines;
  }
  f->close();
  f->release();
  if (lines != kLines) std::abort();
  return lines;
}

void BM_ReadlnUtf8(benchmark::State& state) {
  bindIO();
  inputFile(false);
  measure(state, "readln UTF-8", [] { return readlnPass(false); });
}

void BM_Fgets(benchmark::State& state) {
  const std::string& path = inputFile(false);
  measure(state, "fgets", [&] {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    char line[4096];
    int64_t lines = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      benchmark::DoNotOptimize(line);
      ++lines;
    }
    std::fclose(f);
    return lines;
  });
}

void BM_StdGetline(benchmark::State& state) {
  const std::string& path = inputFile(false);
  measure(state, "std::getline", [&] {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int64_t lines = 0;
    while (std::getline(in, line)) {
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
    return lines;
  });
}

// The lines found with memchr in 64 KiB reads, a line cut by the end of a
// read carried over by moving its start to the front of the buffer.
void BM_ReadMemchr(benchmark::State& state) {
  const std::string& path = inputFile(false);
  measure(state, "read + memchr", [&] {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    static char buffer[64 * 1024];
    size_t kept = 0;
    int64_t lines = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer + kept, sizeof buffer - kept);
      if (n <= 0) break;
      const char* p = buffer;
      const char* end = buffer + kept + static_cast<size_t>(n);
      while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
        benchmark::DoNotOptimize(p);
        p = nl + 1;
        ++lines;
      }
      kept = static_cast<size_t>(end - p);
      std::memmove(buffer, p, kept);
    }
    close(fd);
    return lines;
  });
}

void BM_ReadlnUtf16LE(benchmark::State& state) {
  bindIO();
  inputFile(true);
  measure(state, "readln UTF-16LE", [] { return readlnPass(true); });
}

std::string outputFile() { return tempDir() + "/znb_txtfile_bench_out.txt"; }

void BM_Writeln(benchmark::State& state) {
  bindIO();
  const std::string line = lineText(1);
  measure(state, "writeln UTF-8", [&] {
    ZnbString error;
    ZnbTxtFile* f = znbTxtFileOpen(outputFile().c_str(), ZnbTxtFileWrite, 0, ZnbTxtFileEolLF, &error);
    if (f == nullptr) std::abort();
    for (int64_t i = 0; i < kLines; ++i) f->writeln(line.data(), kLineBytes - 1);
    if (!f->close()) std::abort();
    f->release();
    return kLines;
  });
  std::remove(outputFile().c_str());
}

void BM_Fwrite(benchmark::State& state) {
  const std::string line = lineText(1) + "\n";
  measure(state, "fwrite", [&] {
    std::FILE* f = std::fopen(outputFile().c_str(), "wb");
    for (int64_t i = 0; i < kLines; ++i) std::fwrite(line.data(), 1, kLineBytes, f);
    std::fclose(f);
    return kLines;
  });
  std::remove(outputFile().c_str());
}

BENCHMARK(BM_ReadlnUtf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Fgets)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StdGetline)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadMemchr)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadlnUtf16LE)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Writeln)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void printRatio(const char* ours, const char* peer) {
  if (gRates.count(ours) == 0 || gRates.count(peer) == 0) return;
  std::printf("  %-16s %7.2f M lines/s  vs %-13s %7.2f M lines/s  ratio %.2f\n", ours, gRates[ours] / 1e6, peer,
              gRates[peer] / 1e6, gRates[ours] / gRates[peer]);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = znb::bench::runWithCoreRuntime(argc, argv);
  std::printf("\nLine rates (ours / peer):\n");
  printRatio("readln UTF-8", "fgets");
  printRatio("readln UTF-8", "std::getline");
  printRatio("readln UTF-8", "read + memchr");
  printRatio("readln UTF-16LE", "fgets");
  printRatio("writeln UTF-8", "fwrite");
  return status;
}
