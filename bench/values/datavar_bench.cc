// ZnbDatavar beside std::variant<bool, int64_t, double, std::string> on the
// same values: assigning one value (the variant reuses its unshared record),
// copying, and writing the value as text (std::to_chars for integers and,
// shortest form, for doubles; snprintf for a date). Pairs sit on
// adjacent lines. The Real case stores an exact decimal where the peer stores a
// binary double, so its figures show what exactness costs.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "bench/testing/core_runtime.h"
#include "znb/datavar.h"

namespace {

using StdVariant = std::variant<bool, int64_t, double, std::string>;

const char kText[] = "a short text value";

// ---- Assign ------------------------------------------------------------------

void BM_Datavar_AssignInt_Znb(benchmark::State& state) {
  ZnbDatavar v;
  int64_t i = 0;
  for (auto _ : state) {
    v.assign(++i);
    benchmark::DoNotOptimize(v);
  }
}

void BM_Datavar_AssignInt_Std(benchmark::State& state) {
  StdVariant v;
  int64_t i = 0;
  for (auto _ : state) {
    v = ++i;
    benchmark::DoNotOptimize(v);
  }
}

void BM_Datavar_AssignDouble_Znb(benchmark::State& state) {
  ZnbDatavar v;
  double d = 0.25;
  for (auto _ : state) {
    v.assign(d);
    d += 1.0;
    benchmark::DoNotOptimize(v);
  }
}

void BM_Datavar_AssignDouble_Std(benchmark::State& state) {
  StdVariant v;
  double d = 0.25;
  for (auto _ : state) {
    v = d;
    d += 1.0;
    benchmark::DoNotOptimize(v);
  }
}

void BM_Datavar_AssignText_Znb(benchmark::State& state) {
  ZnbDatavar v;
  for (auto _ : state) {
    v.assign(kText);
    benchmark::DoNotOptimize(v);
  }
}

void BM_Datavar_AssignText_Std(benchmark::State& state) {
  StdVariant v;
  for (auto _ : state) {
    v = kText;
    benchmark::DoNotOptimize(v);
  }
}

// Alternating types: the variant changes its storage each time.
void BM_Datavar_AssignMixed_Znb(benchmark::State& state) {
  ZnbDatavar v;
  int64_t i = 0;
  for (auto _ : state) {
    v.assign(++i);
    v.assign(kText);
    benchmark::DoNotOptimize(v);
  }
}

void BM_Datavar_AssignMixed_Std(benchmark::State& state) {
  StdVariant v;
  int64_t i = 0;
  for (auto _ : state) {
    v = ++i;
    v = kText;
    benchmark::DoNotOptimize(v);
  }
}

// ---- Copy (shares the record, like a std::shared_ptr copy) ---------------------
// In copies per second on both sides.

void BM_Datavar_CopyText_Znb(benchmark::State& state) {
  ZnbDatavar v;
  v.assign(kText);
  for (auto _ : state) {
    ZnbDatavar copy(v);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Datavar_CopyText_Std(benchmark::State& state) {
  const StdVariant v = std::string(kText);
  for (auto _ : state) {
    StdVariant copy(v);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- asString ------------------------------------------------------------------

void BM_Datavar_IntAsString_Znb(benchmark::State& state) {
  ZnbDatavar v;
  v.assign(int64_t{-1234567890123});
  for (auto _ : state) benchmark::DoNotOptimize(v.asString());
}

// The number peers write with std::to_chars into a ZnbString, the kind of
// result asString hands back: an owned, pooled record. A short std::string
// would stay in its inline buffer and leave the allocation out of the peer.
template <class Number>
ZnbString numberText(Number value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
  *result.ptr = '\0';
  return ZnbString(buffer, false);
}

// Both sides must write the same text for the pair to compare like work.
bool sameText(const ZnbDatavar& ours, const ZnbString& peer) {
  return std::string(ours.asString().asCstr()) == peer.asCstr();
}

void BM_Datavar_IntAsString_Std(benchmark::State& state) {
  const StdVariant v = int64_t{-1234567890123};
  ZnbDatavar ours;
  ours.assign(std::get<int64_t>(v));
  if (!sameText(ours, numberText(std::get<int64_t>(v)))) {
    std::fprintf(stderr, "the peer writes another text than asString\n");
    std::abort();
  }
  for (auto _ : state) benchmark::DoNotOptimize(numberText(std::get<int64_t>(v)));
}

void BM_Datavar_DoubleAsString_Znb(benchmark::State& state) {
  ZnbDatavar v;
  v.assign(12345.6789);
  for (auto _ : state) benchmark::DoNotOptimize(v.asString());
}

void BM_Datavar_DoubleAsString_Std(benchmark::State& state) {
  const StdVariant v = 12345.6789;
  ZnbDatavar ours;
  ours.assign(std::get<double>(v));
  if (!sameText(ours, numberText(std::get<double>(v)))) {
    std::fprintf(stderr, "the peer writes another text than asString\n");
    std::abort();
  }
  for (auto _ : state) benchmark::DoNotOptimize(numberText(std::get<double>(v)));
}

void BM_Datavar_TextAsString_Znb(benchmark::State& state) {
  ZnbDatavar v;
  v.assign(kText);
  for (auto _ : state) benchmark::DoNotOptimize(v.asString());
}

void BM_Datavar_TextAsString_Std(benchmark::State& state) {
  const StdVariant v = std::string(kText);
  for (auto _ : state) benchmark::DoNotOptimize(std::string(std::get<std::string>(v)));
}

void BM_Datavar_BoolAsString_Znb(benchmark::State& state) {
  ZnbDatavar v;
  v.assign(true);
  for (auto _ : state) benchmark::DoNotOptimize(v.asString());
}

void BM_Datavar_BoolAsString_Std(benchmark::State& state) {
  const StdVariant v = true;
  for (auto _ : state) benchmark::DoNotOptimize(std::string(std::get<bool>(v) ? "true" : "false"));
}

void BM_Datavar_DateAsString_Znb(benchmark::State& state) {
  ZnbDatavar v;
  v.assign(ZnbDate(2024, 3, 5, 7, 8, 9));
  for (auto _ : state) benchmark::DoNotOptimize(v.asString());
}

// The peer writes the same fields it already has broken out (no calendar
// arithmetic), so it is a floor rather than an equal.
void BM_Datavar_DateAsString_Std(benchmark::State& state) {
  const int year = 2024, month = 3, day = 5, hour = 7, minute = 8, second = 9;
  for (auto _ : state) {
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                                minute, second);
    benchmark::DoNotOptimize(std::string(buffer, static_cast<size_t>(n)));
  }
}

BENCHMARK(BM_Datavar_AssignInt_Znb);
BENCHMARK(BM_Datavar_AssignInt_Std);
BENCHMARK(BM_Datavar_AssignDouble_Znb);
BENCHMARK(BM_Datavar_AssignDouble_Std);
BENCHMARK(BM_Datavar_AssignText_Znb);
BENCHMARK(BM_Datavar_AssignText_Std);
BENCHMARK(BM_Datavar_AssignMixed_Znb);
BENCHMARK(BM_Datavar_AssignMixed_Std);
BENCHMARK(BM_Datavar_CopyText_Znb);
BENCHMARK(BM_Datavar_CopyText_Std);
BENCHMARK(BM_Datavar_IntAsString_Znb);
BENCHMARK(BM_Datavar_IntAsString_Std);
BENCHMARK(BM_Datavar_DoubleAsString_Znb);
BENCHMARK(BM_Datavar_DoubleAsString_Std);
BENCHMARK(BM_Datavar_TextAsString_Znb);
BENCHMARK(BM_Datavar_TextAsString_Std);
BENCHMARK(BM_Datavar_BoolAsString_Znb);
BENCHMARK(BM_Datavar_BoolAsString_Std);
BENCHMARK(BM_Datavar_DateAsString_Znb);
BENCHMARK(BM_Datavar_DateAsString_Std);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
