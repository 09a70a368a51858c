// Appending a large blob and reading it back, against writing and reading a
// plain temporary file of the same size with the same chunk size: the
// physical limit of a value that lives in a file.
//
// Arguments: size in MiB, blob page size and the chunk size of each append
// and read (64 KiB; 1 MiB shows what larger transfers gain, since each call
// of ours moves only what the caller hands over, and the page links make
// the file's runs unaligned to the system's pages). The size defaults to 64 MiB;
// --blob_mb=N runs N MiB instead (1024 for the 1 GB figure). The page file and
// the peer's file go to $TMPDIR (or /tmp).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/testing/core_runtime.h"
#include "core/config/options_registry.h"
#include "znb/blob.h"
#include "znb/options.h"

namespace {

int64_t gMegabytes = 64;

const char* tempDirectory() {
  const char* dir = getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::vector<char> chunk(size_t size) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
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
  const size_t chunkBytes = static_cast<size_t>(state.range(2));
  const std::vector<char> data = chunk(chunkBytes);
  std::vector<char> buffer(chunkBytes);
  for (auto _ : state) {
    ZnbBlob blob;
    for (int64_t done = 0; done < total; done += chunkBytes) {
      if (!blob.append(data.data(), static_cast<int64_t>(chunkBytes))) {
        state.SkipWithError("append failed");
        return;
      }
    }
    blob.rewind();
    int64_t read = 0;
    for (int64_t n; (n = blob.read(buffer.data(), static_cast<int64_t>(chunkBytes))) > 0;) read += n;
    if (read != total || std::memcmp(buffer.data(), data.data(), chunkBytes) != 0) {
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
  const size_t chunkBytes = static_cast<size_t>(state.range(1));
  const std::vector<char> data = chunk(chunkBytes);
  std::vector<char> buffer(chunkBytes);
  for (auto _ : state) {
    std::string path = std::string(tempDirectory()) + "/blobpeerXXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
      state.SkipWithError("mkstemp failed");
      return;
    }
    unlink(path.c_str());
    bool ok = true;
    for (int64_t done = 0; ok && done < total; done += chunkBytes) {
      ok = write(fd, data.data(), chunkBytes) == static_cast<ssize_t>(chunkBytes);
    }
    lseek(fd, 0, SEEK_SET);
    int64_t read = 0;
    for (ssize_t n; ok && (n = ::read(fd, buffer.data(), chunkBytes)) > 0;) read += n;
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
  constexpr int64_t kSmall = 64 * 1024, kLarge = 1024 * 1024;
  for (const auto& [pageSize, chunkSize] :
       {std::pair{int64_t{4096}, kSmall}, std::pair{int64_t{65536}, kSmall},
        std::pair{int64_t{4096}, kLarge}}) {
    benchmark::RegisterBenchmark("BM_BlobAppendAndReadBack", BM_BlobAppendAndReadBack)
        ->Args({gMegabytes, pageSize, chunkSize})
        ->ArgNames({"MiB", "page", "chunk"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const int64_t chunkSize : {kSmall, kLarge}) {
    benchmark::RegisterBenchmark("BM_PlainTempFileWriteAndRead", BM_PlainTempFileWriteAndRead)
        ->Args({gMegabytes, chunkSize})
        ->ArgNames({"MiB", "chunk"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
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
