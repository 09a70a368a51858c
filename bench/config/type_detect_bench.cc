// determineType over a column of 1,000,000 mixed texts (booleans, integers,
// decimals, dates, words), beside a classifier built on std::from_chars that
// sorts the same texts into boolean, integer, decimal and string. The peer
// reads no dates and no digits outside ASCII, so it does less: the ratio is
// for information.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "bench/testing/core_runtime.h"
#include "znb/type_detect.h"

namespace {

// Sets the column length. Each iteration classifies every row once, so the items count is
// iterations times this.
constexpr size_t kRows = 1000000;

// Built once in a function-local static. A generator with the fixed seed 7 picks each row from the
// samples using bits 16 and up, so both benchmarks walk the same sequence on every run.
const std::vector<std::string>& column() {
  static const std::vector<std::string> texts = [] {
    static const char* const kSamples[] = {"42",         "-17",      " 1 000 ",         "3.14159",   "-.5",
                                           "1.5e-3",     "1e5",      "true",            "No",        "Y",
                                           "2024-05-06", "5/6/2024", "10:11:12",        "hello",     "1.2.3",
                                           "--1",        "e5",       "customer name",   "9999999999", "0.000001"};
    std::vector<std::string> out;
    out.reserve(kRows);
    unsigned seed = 7;
    for (size_t i = 0; i < kRows; ++i) {
      seed = seed * 1103515245u + 12345u;
      out.emplace_back(kSamples[(seed >> 16) % std::size(kSamples)]);
    }
    return out;
  }();
  return texts;
}

// The ZnbString copies are made before the timed loop, so only determineType is measured. The
// tally passes through DoNotOptimize so that the calls are not dropped.
void BM_DetermineType_Column_Znb(benchmark::State& state) {
  std::vector<ZnbString> texts;
  texts.reserve(kRows);
  for (const std::string& t : column()) texts.emplace_back(t.c_str(), true);
  for (auto _ : state) {
    int counts[5] = {};
    for (const ZnbString& t : texts) ++counts[determineType(t)];
    benchmark::DoNotOptimize(counts);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRows));
}

// ---- Peer: std::from_chars ------------------------------------------------------

bool equalsNoCase(std::string_view a, std::string_view lower) {
  // Lowers only the first argument, so the second must already be lower case. With that, "No"
  // matches "no".
  return a.size() == lower.size() &&
         std::equal(a.begin(), a.end(), lower.begin(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == y; });
}

// Returns 0 for boolean, 1 for integer, 2 for decimal and 4 for string, leaving slot 3 (dates) at
// zero. First every space is removed: " 1 000 " becomes "1000", parses as an integer and gives 1.
// "--1" fails both parses and gives 4.
int classify(std::string_view text) {
  for (std::string_view word : {"yes", "no", "true", "false", "t", "f", "y", "n"})
    if (equalsNoCase(text, word)) return 0;
  std::string compact;
  for (char c : text)
    if (c != ' ') compact.push_back(c);
  const char* first = compact.data();
  const char* last = first + compact.size();
  // std::from_chars rejects a leading '+', so one is skipped by hand.
  if (first != last && *first == '+') ++first;
  long long integer = 0;
  auto [intEnd, intError] = std::from_chars(first, last, integer);
  if (intError == std::errc() && intEnd == last) return 1;
  double real = 0;
  auto [realEnd, realError] = std::from_chars(first, last, real);
  // A floating-point parse that consumes the whole text counts as decimal only if there is a '.'
  // in it. "1e5" stops at 'e' in the integer parse, parses fully here, has no '.', and so returns
  // 1. "-.5" returns 2.
  if (realError == std::errc() && realEnd == last)
    return compact.find('.') != std::string::npos ? 2 : 1;
  return 4;
}

void BM_DetermineType_Column_FromChars(benchmark::State& state) {
  const std::vector<std::string>& texts = column();
  for (auto _ : state) {
    int counts[5] = {};
    for (const std::string& t : texts) ++counts[classify(t)];
    benchmark::DoNotOptimize(counts);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRows));
}

BENCHMARK(BM_DetermineType_Column_Znb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetermineType_Column_FromChars)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
