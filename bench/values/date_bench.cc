// Date arithmetic and text: our portable layer and ZnbDate next to the C
// library doing the same work on the same dates (timegm, gmtime_r, strftime,
// strptime). Every pair reads the same 1024 dates of the years 1 to 9999.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "bench/testing/core_runtime.h"
#include "znb/date.h"
#include "znsys.h"

namespace {

// 0001-01-01 as Unix seconds: adding it to a count of seconds since that day gives the time_t
// passed to gmtime_r, and subtracting it from a timegm result gives the count back. Values this
// far below zero need a 64-bit time_t.
constexpr int64_t kUnixSecondsOfDayZero = -62135596800;  // 0001-01-01 00:00:00
// Samples are picked with i & (kCount - 1), which wraps only because 1024 is a power of two: i =
// 1025 gives 1. With any other count the mask would skip some samples.
constexpr size_t kCount = 1024;

// One instant held in each input form the pairs start from, so both sides of a pair read the same
// date.
struct Sample {
  tm fields;          // GMT fields of `unix`
  // Taken from the seconds count modulo 1000 rather than drawn separately, so it is fixed for a
  // given sample.
  int millisecond;
  time_t unix;
  double number;      // the same instant as a date number
  char defaultText[32];  // "YYYY-MM-DD HH:MM:SS"
  char isoText[32];      // "YYYY-MM-DDTHH:MM:SS.mmm"
};

// Builds the samples once, on the first call, through a function-local static. Every benchmark
// calls it before its timed loop, so generation never falls inside a measurement. Each sample is
// filled in order: fields from gmtime_r, then the number composed from those fields, then both
// texts formatted from that number.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> out(kCount);
    // A fixed seed gives the same 1024 dates on every run, so separate runs compare.
    std::mt19937_64 random(42);
    // Seconds across 3652059 whole days from day zero; the upper bound is the last second of the
    // last day.
    std::uniform_int_distribution<int64_t> seconds(0, int64_t{3652059} * 86400 - 1);
    for (Sample& s : out) {
      const int64_t sinceDayZero = seconds(random);
      s.unix = static_cast<time_t>(sinceDayZero + kUnixSecondsOfDayZero);
      // For example, 123457 seconds gives millisecond 457.
      s.millisecond = static_cast<int>(sinceDayZero % 1000);
      // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 in the calls below.
      gmtime_r(&s.unix, &s.fields);
      zns_compose_date_milli(s.fields.tm_year + 1900, s.fields.tm_mon + 1, s.fields.tm_mday,
                             s.fields.tm_hour, s.fields.tm_min, s.fields.tm_sec, s.millisecond,
                             &s.number);
      // Both texts come from the library's own formatter, so the parse benchmarks read exactly
      // what it writes.
      zns_date_to_string(s.number, ZNS_DATE_FORM_DEFAULT, s.defaultText, sizeof s.defaultText);
      zns_date_to_string(s.number, ZNS_DATE_FORM_ISO_MILLI, s.isoText, sizeof s.isoText);
    }
    return out;
  }();
  return all;
}

// ---- Fields to number -----------------------------------------------------------

void BM_Date_Compose_Zns(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  for (auto _ : state) {
    // i never resets, so each round continues the cycle where the previous one stopped.
    const Sample& s = in[i++ & (kCount - 1)];
    double number = 0;
    zns_compose_date_milli(s.fields.tm_year + 1900, s.fields.tm_mon + 1, s.fields.tm_mday,
                           s.fields.tm_hour, s.fields.tm_min, s.fields.tm_sec, s.millisecond,
                           &number);
    benchmark::DoNotOptimize(number);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_Compose_Zns);

// timegm, then the same day count with milliseconds.
void BM_Date_Compose_Libc(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  for (auto _ : state) {
    const Sample& s = in[i++ & (kCount - 1)];
    // A copy, because timegm normalizes the tm it is given; the shared sample stays as gmtime_r
    // left it.
    tm fields = s.fields;
    const time_t t = timegm(&fields);
    // Milliseconds since day zero over milliseconds per day: one day past day zero with
    // millisecond 500 gives (86400000 + 500) / 86400000 = 1.0000058.
    const double number =
        static_cast<double>((static_cast<int64_t>(t) - kUnixSecondsOfDayZero) * 1000 +
                            s.millisecond) /
        86400000.0;
    benchmark::DoNotOptimize(number);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_Compose_Libc);

// ---- Number to fields -------------------------------------------------------------

void BM_Date_Decompose_Zns(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  for (auto _ : state) {
    const Sample& s = in[i++ & (kCount - 1)];
    // Seven ints take the outputs in argument order.
    int f[7];
    zns_decompose_date_milli(s.number, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_Decompose_Zns);

void BM_Date_Decompose_Libc(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  for (auto _ : state) {
    const Sample& s = in[i++ & (kCount - 1)];
    tm fields;
    // gmtime_r fills a local tm instead of the shared static buffer gmtime uses.
    gmtime_r(&s.unix, &fields);
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_Decompose_Libc);

// ---- Number to text ----------------------------------------------------------------

void BM_Date_Format_Zns(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  char text[128];
  for (auto _ : state) {
    const Sample& s = in[i++ & (kCount - 1)];
    zns_date_to_string(s.number, ZNS_DATE_FORM_DEFAULT, text, sizeof text);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_Format_Zns);

// The same text from the same instant: gmtime_r, then strftime.
void BM_Date_Format_Libc(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  char text[128];
  for (auto _ : state) {
    const Sample& s = in[i++ & (kCount - 1)];
    tm fields;
    // The libc side starts from the time_t, so its timing includes splitting the instant into
    // fields, since strftime reads only a tm.
    gmtime_r(&s.unix, &fields);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_Format_Libc);

void BM_Date_FormatIsoMilli_Zns(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  char text[128];
  for (auto _ : state) {
    const Sample& s = in[i++ & (kCount - 1)];
    zns_date_to_string(s.number, ZNS_DATE_FORM_ISO_MILLI, text, sizeof text);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_FormatIsoMilli_Zns);

// strftime has no milliseconds: they are added with snprintf.
void BM_Date_FormatIsoMilli_Libc(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  char text[128];
  for (auto _ : state) {
    const Sample& s = in[i++ & (kCount - 1)];
    tm fields;
    gmtime_r(&s.unix, &fields);
    // strftime returns the bytes written without the terminator, so snprintf starts on that
    // terminator and appends the dot and three digits; 7 becomes ".007".
    const size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
    snprintf(text + n, sizeof text - n, ".%03d", s.millisecond);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_FormatIsoMilli_Libc);

// ZnbDate::asString(true): the same text in a new string from the pool.
void BM_Date_FormatIsoMilli_ZnbDate(benchmark::State& state) {
  // The dates are built before the timed loop, so only asString and the release of its string are
  // measured.
  std::vector<ZnbDate> dates;
  for (const Sample& s : samples()) dates.emplace_back(s.number);
  size_t i = 0;
  for (auto _ : state) {
    ZnbString text = dates[i++ & (kCount - 1)].asString(true);
    benchmark::DoNotOptimize(text.asCstr());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_FormatIsoMilli_ZnbDate);

// ---- Text to fields ----------------------------------------------------------------

// With format detection, as ZnbDate reads texts.
void BM_Date_Parse_Zns(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  for (auto _ : state) {
    const Sample& s = in[i++ & (kCount - 1)];
    int f[7];
    zns_string_to_date_milli(s.defaultText, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6],
                             ZNS_DATE_FORMAT_ANY);
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_Parse_Zns);

// strptime knows the form in advance and checks less (it takes February 30).
void BM_Date_Parse_Libc(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  for (auto _ : state) {
    const Sample& s = in[i++ & (kCount - 1)];
    // Zeroed because strptime sets only the fields its format names.
    tm fields{};
    const char* end = strptime(s.defaultText, "%Y-%m-%d %H:%M:%S", &fields);
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_Parse_Libc);

// ---- Text to number -------------------------------------------------------------------

// ZnbDate(text): detection, parsing, checking and composing.
void BM_Date_FromText_ZnbDate(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  for (auto _ : state) {
    // isoText carries milliseconds, unlike the defaultText read by the parse pair.
    const ZnbDate date(in[i++ & (kCount - 1)].isoText);
    benchmark::DoNotOptimize(date.asDouble());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_FromText_ZnbDate);

// strptime and timegm, the milliseconds read by hand.
void BM_Date_FromText_Libc(benchmark::State& state) {
  const std::vector<Sample>& in = samples();
  size_t i = 0;
  for (auto _ : state) {
    const char* text = in[i++ & (kCount - 1)].isoText;
    tm fields{};
    const char* end = strptime(text, "%Y-%m-%dT%H:%M:%S", &fields);
    int millisecond = 0;
    // end points just past the seconds. The three digits after the dot fold left to right, so
    // ".045" gives 0, 4, then 45. A null end leaves millisecond at 0 and timegm reads the zeroed
    // fields.
    if (end != nullptr && *end == '.') {
      for (int k = 1; k <= 3; ++k) millisecond = millisecond * 10 + (end[k] - '0');
    }
    const time_t t = timegm(&fields);
    const double number =
        static_cast<double>((static_cast<int64_t>(t) - kUnixSecondsOfDayZero) * 1000 +
                            millisecond) /
        86400000.0;
    benchmark::DoNotOptimize(number);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Date_FromText_Libc);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
