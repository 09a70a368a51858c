// ZnbString beside its peers on the same input: std::string for copying,
// appending, searching (both ways) and comparing; strcasecmp for case-insensitive ASCII
// comparison; ICU (with the UTF-8 to UTF-16 conversion a UTF-8 caller pays)
// for case-insensitive comparison of other text. Pairs sit on adjacent lines.

#include <benchmark/benchmark.h>
#include <strings.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/testing/core_runtime.h"
#include "znb/string.h"

namespace {

std::string asciiText(size_t bytes) {
  std::string text;
  unsigned seed = 12345;
  while (text.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    text += static_cast<char>('a' + (seed >> 16) % 26);
    if ((seed >> 8) % 7 == 0) text += ' ';
  }
  text.resize(bytes);
  return text;
}

// Text with a two-byte character in every word, so character indexes differ
// from byte offsets.
std::string mixedText(size_t bytes) {
  std::string text;
  unsigned seed = 54321;
  while (text.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    text += (seed >> 8) % 9 == 0 ? std::string("\xC3\xA9 ") : std::string(1, static_cast<char>('a' + (seed >> 16) % 26));
  }
  text.resize(bytes - bytes % 2);  // whole characters at the end
  while (static_cast<unsigned char>(text.back()) == 0xC3) text.pop_back();
  return text;
}

// ---- Copy ------------------------------------------------------------------
// Counted in copies per second: a copy of ours shares the record and moves
// no text bytes, so a rate in bytes would grow with a length it never reads.

void BM_String_Copy_Znb(benchmark::State& state) {
  const std::string text = asciiText(static_cast<size_t>(state.range(0)));
  const ZnbString source(text.c_str(), false);
  for (auto _ : state) {
    ZnbString copy(source);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_String_Copy_Std(benchmark::State& state) {
  const std::string source = asciiText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string copy(source);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- Append: 1 MB from 10-byte pieces -----------------------------------------

constexpr size_t kBuilt = 1 << 20;
constexpr char kPiece[] = "0123456789";

void BM_String_Append_Znb(benchmark::State& state) {
  for (auto _ : state) {
    ZnbString s;
    for (size_t n = 0; n < kBuilt; n += 10) s.append(kPiece, nullptr);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuilt));
}

// The same with the pieces as strings: their counts are known, nothing is
// measured per append.
void BM_String_Append_ZnbString(benchmark::State& state) {
  const ZnbString piece(kPiece, true);
  for (auto _ : state) {
    ZnbString s;
    s.assign("");
    for (size_t n = 0; n < kBuilt; n += 10) s.append(piece, nullptr);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuilt));
}

void BM_String_Append_Std(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (size_t n = 0; n < kBuilt; n += 10) s.append(kPiece);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuilt));
}

// The peer with a piece whose length it must measure, as ZnbString must:
// the literal above lets the compiler fold strlen away.
void BM_String_Append_StdMeasured(benchmark::State& state) {
  const char* piece = kPiece;
  for (auto _ : state) {
    std::string s;
    for (size_t n = 0; n < kBuilt; n += 10) {
      benchmark::DoNotOptimize(piece);
      s.append(piece);
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuilt));
}

// The same appends into a buffer kept from the previous round (truncate and
// clear keep the capacity): the append path alone, without the heap's cost of
// growing to 1 MB.
void BM_String_AppendReused_Znb(benchmark::State& state) {
  ZnbString s;
  for (auto _ : state) {
    s.truncate(0);
    for (size_t n = 0; n < kBuilt; n += 10) s.append(kPiece, nullptr);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuilt));
}

void BM_String_AppendReused_Std(benchmark::State& state) {
  std::string s;
  for (auto _ : state) {
    s.clear();
    for (size_t n = 0; n < kBuilt; n += 10) s.append(kPiece);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuilt));
}

// ---- Find in 1 MB ------------------------------------------------------------
// The needle sits 100 bytes before the end. Arg 0: ASCII text (character
// index = byte offset); arg 1: text with multi-byte characters, where the
// index has to be counted (std::string only reports a byte offset).

constexpr char kNeedle[] = "needle-in-the-text";

std::string findHaystack(bool mixed) {
  std::string text = mixed ? mixedText(kBuilt) : asciiText(kBuilt);
  text.replace(kBuilt - 100 - (sizeof kNeedle - 1), sizeof kNeedle - 1, kNeedle);
  return text;
}

void BM_String_Find_Znb(benchmark::State& state) {
  const std::string text = findHaystack(state.range(0) != 0);
  const ZnbString hay(text.c_str(), false);
  const ZnbString needle(kNeedle, true);
  for (auto _ : state) benchmark::DoNotOptimize(hay.find(needle, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_String_Find_Std(benchmark::State& state) {
  const std::string hay = findHaystack(state.range(0) != 0);
  const std::string needle(kNeedle);
  for (auto _ : state) benchmark::DoNotOptimize(hay.find(needle));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * hay.size()));
}

// ---- Rfind ---------------------------------------------------------------------
// Arg 0 and 1: the needle 100 bytes after the start of the 1 MB texts above.
// Arg 2: 64 KB of 'a' and a needle of 32 KB of 'a' then 'b', which nearly
// matches at every start (a search comparing whole candidates is quadratic).

struct RfindCase {
  std::string hay;
  std::string needle;
};

RfindCase rfindCase(int64_t kind) {
  if (kind == 2) return {std::string(64 << 10, 'a'), std::string(32 << 10, 'a') + "b"};
  std::string text = kind != 0 ? mixedText(kBuilt) : asciiText(kBuilt);
  text.replace(100, sizeof kNeedle - 1, kNeedle);
  return {text, kNeedle};
}

void BM_String_Rfind_Znb(benchmark::State& state) {
  const RfindCase c = rfindCase(state.range(0));
  const ZnbString hay(c.hay.c_str(), false);
  const ZnbString needle(c.needle.c_str(), false);
  for (auto _ : state) benchmark::DoNotOptimize(hay.rfind(needle));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.hay.size()));
}

void BM_String_Rfind_Std(benchmark::State& state) {
  const RfindCase c = rfindCase(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(c.hay.rfind(c.needle));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.hay.size()));
}

// ---- Case-sensitive compare: equal but for the last byte ------------------------

void BM_String_Compare_Znb(benchmark::State& state) {
  std::string text = asciiText(static_cast<size_t>(state.range(0)));
  const ZnbString a(text.c_str(), false);
  text.back() = '~';
  const ZnbString b(text.c_str(), false);
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b, true));
}

void BM_String_Compare_Std(benchmark::State& state) {
  const std::string a = asciiText(static_cast<size_t>(state.range(0)));
  std::string b = a;
  b.back() = '~';
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}

// ---- Case-insensitive compare --------------------------------------------------

constexpr char kAsciiA[] = "Base/Blob/PageSize and the Temporary Directory";
constexpr char kAsciiB[] = "BASE/BLOB/PAGESIZE AND THE TEMPORARY DIRECTORY";
// Equal under full case folding (ß folds to "ss").
constexpr char kUnicodeA[] = "\xC3\x84rger \xC3\xBC" "ber \xC3\x96l und Gr\xC3\xB6\xC3\x9F" "e, \xC3\xA9t\xC3\xA9 \xCE\xB1\xCE\xB2\xCE\xB3";
constexpr char kUnicodeB[] = "\xC3\xA4RGER \xC3\x9C" "BER \xC3\xB6L UND GR\xC3\x96SSE, \xC3\x89T\xC3\x89 \xCE\x91\xCE\x92\xCE\x93";

void BM_String_ICompareAscii_Znb(benchmark::State& state) {
  const ZnbString a(kAsciiA, false);
  const ZnbString b(kAsciiB, false);
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b, false));
}

void BM_String_ICompareAscii_Strcasecmp(benchmark::State& state) {
  const std::string a(kAsciiA);
  const std::string b(kAsciiB);
  for (auto _ : state) benchmark::DoNotOptimize(strcasecmp(a.c_str(), b.c_str()));
}

void BM_String_ICompareUnicode_Znb(benchmark::State& state) {
  const ZnbString a(kUnicodeA, false);
  const ZnbString b(kUnicodeB, false);
  if (a.compare(b, false) != 0) state.SkipWithError("texts differ under case folding");
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b, false));
}

void BM_String_ICompareUnicode_Icu(benchmark::State& state) {
  const std::string a(kUnicodeA);
  const std::string b(kUnicodeB);
  UChar wideA[128];
  UChar wideB[128];
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t lengthA = 0;
    int32_t lengthB = 0;
    u_strFromUTF8(wideA, 128, &lengthA, a.c_str(), static_cast<int32_t>(a.size()), &status);
    u_strFromUTF8(wideB, 128, &lengthB, b.c_str(), static_cast<int32_t>(b.size()), &status);
    const int r = u_strCaseCompare(wideA, lengthA, wideB, lengthB, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
      state.SkipWithError("ICU failed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

// Ours and the peer alternate, argument by argument, so that each ratio
// reads off two adjacent lines.
void registerPairs() {
  using benchmark::RegisterBenchmark;
  for (int bytes : {40, 4096}) {
    RegisterBenchmark("BM_String_Copy_Znb", BM_String_Copy_Znb)->Arg(bytes);
    RegisterBenchmark("BM_String_Copy_Std", BM_String_Copy_Std)->Arg(bytes);
  }
  RegisterBenchmark("BM_String_Append_Znb", BM_String_Append_Znb)->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_String_Append_ZnbString", BM_String_Append_ZnbString)
      ->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_String_Append_Std", BM_String_Append_Std)->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_String_Append_StdMeasured", BM_String_Append_StdMeasured)->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_String_AppendReused_Znb", BM_String_AppendReused_Znb)
      ->Unit(benchmark::kMillisecond);
  RegisterBenchmark("BM_String_AppendReused_Std", BM_String_AppendReused_Std)
      ->Unit(benchmark::kMillisecond);
  for (int mixed : {0, 1}) {
    RegisterBenchmark("BM_String_Find_Znb", BM_String_Find_Znb)->Arg(mixed)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("BM_String_Find_Std", BM_String_Find_Std)->Arg(mixed)->Unit(benchmark::kMicrosecond);
  }
  for (int kind : {0, 1, 2}) {
    RegisterBenchmark("BM_String_Rfind_Znb", BM_String_Rfind_Znb)->Arg(kind)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("BM_String_Rfind_Std", BM_String_Rfind_Std)->Arg(kind)->Unit(benchmark::kMicrosecond);
  }
  for (int bytes : {40, 4096}) {
    RegisterBenchmark("BM_String_Compare_Znb", BM_String_Compare_Znb)->Arg(bytes);
    RegisterBenchmark("BM_String_Compare_Std", BM_String_Compare_Std)->Arg(bytes);
  }
  RegisterBenchmark("BM_String_ICompareAscii_Znb", BM_String_ICompareAscii_Znb);
  RegisterBenchmark("BM_String_ICompareAscii_Strcasecmp", BM_String_ICompareAscii_Strcasecmp);
  RegisterBenchmark("BM_String_ICompareUnicode_Znb", BM_String_ICompareUnicode_Znb);
  RegisterBenchmark("BM_String_ICompareUnicode_Icu", BM_String_ICompareUnicode_Icu);
}

}  // namespace

int main(int argc, char** argv) {
  registerPairs();
  return znb::bench::runWithCoreRuntime(argc, argv);
}
