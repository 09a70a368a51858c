// Appending a large blob and reading it back, against writing and reading a
// plain temporary file of the same size with the same chunk size: the
// physical limit of a value that lives in a file.
//
// Arguments: size in MiB and blob page size. The size defaults to 64 MiB;
// --blob_mb=N runs N MiB instead (1024 for the 1 GB figure). The page file and
// the peer's file go to $TMPDIR (or /tmp).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/testing/core_runtime.h"
#include "core/config/options_registry.h"
#include "znb/blob.h"
#include "znb/options.h"

namespace {

constexpr size_t kChunk = 64 * 1024;
int64_t gMegabytes = 64;

const char* tempDirectory() {
  const char* dir = getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::vector<char> chunk() {
  std::vector<char> bytes(kChunk);
  for (size_t i = 0; i < kChunk; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  return bytes;
}

void setPageSize(int64_t pageSize) {
  ZnbConfigOptions* store = znbGetConfigOptions(ZnbString("", true));
  store->setEntry(ZnbString("BASE/TEMP", true), ZnbString(tempDirectory(), false));
  store->setEntry(ZnbString("BASE/BLOB/PAGESIZE", true),
                  ZnbString(std::to_string(pageSize).c_str(), false));
}

void BM_BlobAppendAndReadBack(benchmark::State& state) {
  const int64_t total = state.range(0) * 1024 * 1024;
  setPageSize(state.range(1));
  const std::vector<char> data = chunk();
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    ZnbBlob blob;
    for (int64_t done = 0; done < total; done += kChunk) {
      if (!blob.append(data.data(), kChunk)) {
        state.SkipWithError("append failed");
        return;
      }
    }
    blob.rewind();
    int64_t read = 0;
    for (int64_t n; (n = blob.read(buffer.data(), kChunk)) > 0;) read += n;
    if (read != total || std::memcmp(buffer.data(), data.data(), kChunk) != 0) {
      state.SkipWithError("read back differs");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * total * 2);
}

// The peer: an unnamed temporary file written and read with write(2) and
// read(2) in the same chunks.
void BM_PlainTempFileWriteAndRead(benchmark::State& state) {
  const int64_t total = state.range(0) * 1024 * 1024;
  const std::vector<char> data = chunk();
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    std::string path = std::string(tempDirectory()) + "/blobpeerXXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
      state.SkipWithError("mkstemp failed");
      return;
    }
    unlink(path.c_str());
    bool ok = true;
    for (int64_t done = 0; ok && done < total; done += kChunk) {
      ok = write(fd, data.data(), kChunk) == static_cast<ssize_t>(kChunk);
    }
    lseek(fd, 0, SEEK_SET);
    int64_t read = 0;
    for (ssize_t n; ok && (n = ::read(fd, buffer.data(), kChunk)) > 0;) read += n;
    close(fd);
    if (!ok || read != total) {
      state.SkipWithError("file I/O failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * total * 2);
}

void registerAll() {
  for (const int64_t pageSize : {int64_t{4096}, int64_t{65536}}) {
    benchmark::RegisterBenchmark("BM_BlobAppendAndReadBack", BM_BlobAppendAndReadBack)
        ->Args({gMegabytes, pageSize})
        ->ArgNames({"MiB", "page"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_PlainTempFileWriteAndRead", BM_PlainTempFileWriteAndRead)
      ->Args({gMegabytes})
      ->ArgNames({"MiB"})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  // Takes --blob_mb=N out of the arguments before the benchmark library sees them.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--blob_mb=", 10) == 0) {
      gMegabytes = std::max(1L, std::atol(argv[i] + 10));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  registerAll();
  if (!znb::config::createOptionsRegistry()) return 1;
  const int status = znb::bench::runWithCoreRuntime(argc, argv);
  znb::config::destroyOptionsRegistry();
  return status;
}
