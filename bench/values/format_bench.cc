// znbStringFormat beside snprintf into a std::string, same texts and
// arguments (the snprintf formats spell the 64-bit and floating point
// conversions the C library's way). Pairs sit on adjacent lines.

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "bench/testing/core_runtime.h"
#include "znb/format.h"
#include "znb/string.h"

namespace {

// What a caller without znbStringFormat writes: format into a stack buffer,
// and once more into the string's own storage when the text is longer.
template <typename... Args>
std::string printToString(const char* format, Args... args) {
  char buffer[256];
  const int n = snprintf(buffer, sizeof buffer, format, args...);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n), '\0');
  snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

void BM_Format_AuthError_Znb(benchmark::State& state) {
  for (auto _ : state) {
    ZnbString text = znbStringFormat("Failed to authenticate user '%s' (%s).", "jsmith", "password expired");
    benchmark::DoNotOptimize(text);
  }
}

void BM_Format_AuthError_Snprintf(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = printToString("Failed to authenticate user '%s' (%s).", "jsmith", "password expired");
    benchmark::DoNotOptimize(text);
  }
}

void BM_Format_RowsetCode_Znb(benchmark::State& state) {
  int code = -2147217900;
  for (auto _ : state) {
    benchmark::DoNotOptimize(code);
    ZnbString text = znbStringFormat("Rowset error code: %d", code);
    benchmark::DoNotOptimize(text);
  }
}

void BM_Format_RowsetCode_Snprintf(benchmark::State& state) {
  int code = -2147217900;
  for (auto _ : state) {
    benchmark::DoNotOptimize(code);
    std::string text = printToString("Rowset error code: %d", code);
    benchmark::DoNotOptimize(text);
  }
}

void BM_Format_Uri_Znb(benchmark::State& state) {
  for (auto _ : state) {
    ZnbString text = znbStringFormat("%s://%s.%s/%s/", "https", "reports", "example.com", "api/v2");
    benchmark::DoNotOptimize(text);
  }
}

void BM_Format_Uri_Snprintf(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = printToString("%s://%s.%s/%s/", "https", "reports", "example.com", "api/v2");
    benchmark::DoNotOptimize(text);
  }
}

void BM_Format_Mixed_Znb(benchmark::State& state) {
  int64_t row = -1234567890123;
  uint64_t rows = 9876543210987u;
  double value = 3.14159265358979;
  for (auto _ : state) {
    benchmark::DoNotOptimize(row);
    ZnbString text = znbStringFormat("row %I64i of %I64u: value %g (%s)", row, rows, value, "checked");
    benchmark::DoNotOptimize(text);
  }
}

void BM_Format_Mixed_Snprintf(benchmark::State& state) {
  int64_t row = -1234567890123;
  uint64_t rows = 9876543210987u;
  double value = 3.14159265358979;
  for (auto _ : state) {
    benchmark::DoNotOptimize(row);
    std::string text =
        printToString("row %" PRId64 " of %" PRIu64 ": value %.15g (%s)", row, rows, value, "checked");
    benchmark::DoNotOptimize(text);
  }
}

// A string argument inserted directly (%S) beside its C text (%s).
void BM_Format_StringArgument_Znb(benchmark::State& state) {
  const ZnbString table("SALES_BY_REGION_2024", false);
  for (auto _ : state) {
    ZnbString text = znbStringFormat("Table %S has %d rows", &table, 42);
    benchmark::DoNotOptimize(text);
  }
}

void BM_Format_StringArgument_Snprintf(benchmark::State& state) {
  const std::string table("SALES_BY_REGION_2024");
  for (auto _ : state) {
    std::string text = printToString("Table %s has %d rows", table.c_str(), 42);
    benchmark::DoNotOptimize(text);
  }
}

// A text longer than any stack buffer: 2000 bytes of argument.
void BM_Format_LongText_Znb(benchmark::State& state) {
  const std::string detail(2000, 'x');
  for (auto _ : state) {
    ZnbString text = znbStringFormat("Query failed: %s (code %d)", detail.c_str(), 7);
    benchmark::DoNotOptimize(text);
  }
}

void BM_Format_LongText_Snprintf(benchmark::State& state) {
  const std::string detail(2000, 'x');
  for (auto _ : state) {
    std::string text = printToString("Query failed: %s (code %d)", detail.c_str(), 7);
    benchmark::DoNotOptimize(text);
  }
}

// No peer: the identifier is this library's own form (a process prefix and a
// counter in base 36, unique within the process); the C library has no such
// call, and a random RFC 4122 identifier would do other work. Kept for scale.
void BM_Format_Uuid_Znb(benchmark::State& state) {
  for (auto _ : state) {
    ZnbString id = znbGetUUID();
    benchmark::DoNotOptimize(id);
  }
}

void registerPairs() {
  using benchmark::RegisterBenchmark;
  RegisterBenchmark("BM_Format_AuthError_Znb", BM_Format_AuthError_Znb);
  RegisterBenchmark("BM_Format_AuthError_Snprintf", BM_Format_AuthError_Snprintf);
  RegisterBenchmark("BM_Format_RowsetCode_Znb", BM_Format_RowsetCode_Znb);
  RegisterBenchmark("BM_Format_RowsetCode_Snprintf", BM_Format_RowsetCode_Snprintf);
  RegisterBenchmark("BM_Format_Uri_Znb", BM_Format_Uri_Znb);
  RegisterBenchmark("BM_Format_Uri_Snprintf", BM_Format_Uri_Snprintf);
  RegisterBenchmark("BM_Format_Mixed_Znb", BM_Format_Mixed_Znb);
  RegisterBenchmark("BM_Format_Mixed_Snprintf", BM_Format_Mixed_Snprintf);
  RegisterBenchmark("BM_Format_StringArgument_Znb", BM_Format_StringArgument_Znb);
  RegisterBenchmark("BM_Format_StringArgument_Snprintf", BM_Format_StringArgument_Snprintf);
  RegisterBenchmark("BM_Format_LongText_Znb", BM_Format_LongText_Znb);
  RegisterBenchmark("BM_Format_LongText_Snprintf", BM_Format_LongText_Snprintf);
  RegisterBenchmark("BM_Format_Uuid_Znb", BM_Format_Uuid_Znb);
}

}  // namespace

int main(int argc, char** argv) {
  registerPairs();
  return znb::bench::runWithCoreRuntime(argc, argv);
}
