// Character counting and case-insensitive comparison against the C library
// and ICU. ICU counts UTF-8 in place with U8_NEXT; its case-insensitive
// comparison works on UTF-16 only, so that side includes converting the UTF-8
// operands, which is what a caller holding UTF-8 would pay.

#include "znsys.h"

#include <benchmark/benchmark.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// One mebibyte, 1,048,576 bytes. Both texts are cut to whole pieces at or below this size, so
// their exact lengths differ slightly.
constexpr size_t kMegabyte = 1 << 20;

// Appends whole copies of piece while the next copy still fits, giving the largest multiple of
// piece.size() not above bytes. For example, a 44-byte piece gives 22 copies (968 bytes) for 1000,
// and an empty string for 40.
std::string repeatTo(const std::string& piece, size_t bytes) {
  std::string text;
  while (text.size() + piece.size() <= bytes) text += piece;
  return text;
}

const std::string& asciiMegabyte() {
  // The 56-byte line fits 18,724 times: 1,048,544 bytes. As a function-local static it is built on
  // the first call, which happens while the benchmark's arguments are evaluated, before any timed
  // loop.
  static const std::string text = repeatTo("The quick brown fox jumps over the lazy dog. 0123456789\n", kMegabyte);
  return text;
}

// Latin, Cyrillic, Greek, CJK and emoji mixed with ASCII spaces and
// punctuation, about one third of the bytes ASCII.
const std::string& mixedPiece() {
  // The literal is split wherever a hex escape is followed by a letter that is a hex digit, such
  // as the "e" after "\x9F". Without the split, the escape would absorb that letter.
  static const std::string piece =
      "Gr\xC3\xBC\xC3\x9F" "e, \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80! "
      "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xE4\xB8\x96\xE7\x95\x8C "
      "\xF0\x9F\x98\x80 caf\xC3\xA9 na\xC3\xAF" "ve. ";
  return piece;
}

const std::string& mixedMegabyte() {
  static const std::string text = repeatTo(mixedPiece(), kMegabyte);
  return text;
}

// ---- Length -----------------------------------------------------------------------

void lengthOurs(benchmark::State& state, const std::string& text) {
  // Handing the result to DoNotOptimize keeps the call from being dropped. Bytes processed is
  // iterations times text size in all three length variants, so their throughputs compare
  // directly.
  for (auto _ : state) benchmark::DoNotOptimize(np_uchar_length(text.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void lengthStrlen(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    const char* p = text.c_str();
    // Hiding the pointer keeps the compiler from treating strlen of an unchanging string as a
    // constant and moving it out of the loop.
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(std::strlen(p));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ICU counts over the UTF-8 text in place with its decoding macro, stopping at
// the terminator as ours does (both texts are well-formed, so both count the
// same characters).
size_t countIcu(const char* text) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  size_t count = 0;
  int32_t i = 0;
  for (;;) {
    UChar32 c;
    // A length of -1 makes U8_NEXT treat the input as NUL-terminated; i advances past each
    // sequence it decodes.
    U8_NEXT(s, i, -1, c);
    // The terminator decodes as code point 0 and is not counted.
    if (c == 0) return count;
    ++count;
  }
}

void lengthIcu(benchmark::State& state, const std::string& text) {
  // Both counts are compared once before timing, so a benchmark never times code that counts
  // differently from ours.
  if (countIcu(text.c_str()) != np_uchar_length(text.c_str())) {
    std::fprintf(stderr, "ICU and np_uchar_length count different characters\n");
    std::abort();
  }
  for (auto _ : state) {
    const char* p = text.c_str();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(countIcu(p));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Uchar_LengthAscii1M_Ours(benchmark::State& state) { lengthOurs(state, asciiMegabyte()); }
void BM_Uchar_LengthAscii1M_Strlen(benchmark::State& state) { lengthStrlen(state, asciiMegabyte()); }
void BM_Uchar_LengthAscii1M_IcuU8Next(benchmark::State& state) { lengthIcu(state, asciiMegabyte()); }
void BM_Uchar_LengthMixed1M_Ours(benchmark::State& state) { lengthOurs(state, mixedMegabyte()); }
void BM_Uchar_LengthMixed1M_Strlen(benchmark::State& state) { lengthStrlen(state, mixedMegabyte()); }
void BM_Uchar_LengthMixed1M_IcuU8Next(benchmark::State& state) { lengthIcu(state, mixedMegabyte()); }

BENCHMARK(BM_Uchar_LengthAscii1M_Ours);
BENCHMARK(BM_Uchar_LengthAscii1M_Strlen);
BENCHMARK(BM_Uchar_LengthAscii1M_IcuU8Next);
BENCHMARK(BM_Uchar_LengthMixed1M_Ours);
BENCHMARK(BM_Uchar_LengthMixed1M_Strlen);
BENCHMARK(BM_Uchar_LengthMixed1M_IcuU8Next);

// ---- Case-insensitive comparison ----------------------------------------------------

// Operand pairs that are equal under case folding, so every comparison reads
// both texts to the end: a text and its upper-case form.
struct Pair {
  // The operand passed first in every comparison; its byte size is what the throughput is computed
  // from.
  std::string lower;
  std::string upper;
};

std::string upperCase(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name requests the root casing rules.
  UCaseMap* map = ucasemap_open("", 0, &status);
  std::string out(text.size() * 3 + 1, '\0');
  const int32_t length = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                              static_cast<int32_t>(text.size()), &status);
  ucasemap_close(map);
  // The returned length is the byte count written, and out is shrunk to it.
  out.resize(static_cast<size_t>(length));
  return out;
}

Pair makePair(const std::string& piece, size_t bytes) {
  std::string text = repeatTo(piece, bytes);
  // repeatTo returns empty when the piece is longer than bytes, so the text falls back to a
  // prefix. The 44-byte ASCII piece with 40 gives its first 40 bytes. The mixed small piece, at 38
  // bytes, already fits once and takes no fallback.
  if (text.empty()) text = piece.substr(0, bytes);
  return {text, upperCase(text)};
}

const Pair& asciiPair(size_t bytes) {
  static const Pair small = makePair("The Quick Brown Fox Jumps Over The Lazy Dog ", 40);
  static const Pair large = makePair("The Quick Brown Fox Jumps Over The Lazy Dog ", 1000);
  // Every size below 100 selects the 40-byte pair and every other size the 1000-byte one. Both
  // pairs are statics, built once on first use outside the timed loop.
  return bytes < 100 ? small : large;
}

const Pair& mixedPair(size_t bytes) {
  // 38 bytes: Latin with diacritics, Cyrillic, Greek.
  static const Pair small = makePair(
      "Gr\xC3\xBC\xC3\x9F" "e, \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80! "
      "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7",
      40);
  static const Pair large = makePair(mixedPiece(), 1000);
  return bytes < 100 ? small : large;
}

void icompOurs(benchmark::State& state, const Pair& pair) {
  // The lower-case text comes first; the upper-case form is compared against it.
  for (auto _ : state) benchmark::DoNotOptimize(np_uchar_icomp(pair.lower.c_str(), pair.upper.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pair.lower.size()));
}

// The form the string uses: byte lengths known, no measuring.
void icompKnownLengths(benchmark::State& state, const Pair& pair) {
  for (auto _ : state) {
    // Byte lengths come from the strings themselves, so the compared function never scans for the
    // terminator.
    benchmark::DoNotOptimize(np_uchar_nicomp(pair.lower.c_str(), pair.lower.size(), pair.upper.c_str(),
                                             pair.upper.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pair.lower.size()));
}

void icompStrcasecmp(benchmark::State& state, const Pair& pair) {
  // strcasecmp folds only ASCII letters, so it is registered for the ASCII pairs alone.
  for (auto _ : state) benchmark::DoNotOptimize(strcasecmp(pair.lower.c_str(), pair.upper.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pair.lower.size()));
}

void icompIcu(benchmark::State& state, const Pair& pair) {
  // One UTF-16 unit per UTF-8 byte plus a terminator is room enough, since no UTF-8 sequence
  // yields more units than it has bytes. The buffers are allocated before the loop, so only
  // conversion and comparison are timed.
  std::vector<UChar> a(pair.lower.size() + 1);
  std::vector<UChar> b(pair.upper.size() + 1);
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t lengthA = 0;
    int32_t lengthB = 0;
    // A source length of -1 reads up to the terminator. status carries through both conversions
    // into the comparison.
    u_strFromUTF8(a.data(), static_cast<int32_t>(a.size()), &lengthA, pair.lower.c_str(), -1, &status);
    u_strFromUTF8(b.data(), static_cast<int32_t>(b.size()), &lengthB, pair.upper.c_str(), -1, &status);
    // Default case folding with code point order, the closest ICU form to a plain case-insensitive
    // compare.
    benchmark::DoNotOptimize(u_strCaseCompare(a.data(), lengthA, b.data(), lengthB,
                                              U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &status));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pair.lower.size()));
}

// Each wrapper is registered once below; the pair it names is resolved when the benchmark runs.
void BM_Uchar_IcompAscii40_Ours(benchmark::State& state) { icompOurs(state, asciiPair(40)); }
void BM_Uchar_IcompAscii40_OursKnownLengths(benchmark::State& state) { icompKnownLengths(state, asciiPair(40)); }
void BM_Uchar_IcompAscii40_Strcasecmp(benchmark::State& state) { icompStrcasecmp(state, asciiPair(40)); }
void BM_Uchar_IcompAscii1000_Ours(benchmark::State& state) { icompOurs(state, asciiPair(1000)); }
void BM_Uchar_IcompAscii1000_OursKnownLengths(benchmark::State& state) { icompKnownLengths(state, asciiPair(1000)); }
void BM_Uchar_IcompAscii1000_Strcasecmp(benchmark::State& state) { icompStrcasecmp(state, asciiPair(1000)); }
void BM_Uchar_IcompMixed40_Ours(benchmark::State& state) { icompOurs(state, mixedPair(40)); }
void BM_Uchar_IcompMixed40_IcuConvertCompare(benchmark::State& state) { icompIcu(state, mixedPair(40)); }
void BM_Uchar_IcompMixed1000_Ours(benchmark::State& state) { icompOurs(state, mixedPair(1000)); }
void BM_Uchar_IcompMixed1000_IcuConvertCompare(benchmark::State& state) { icompIcu(state, mixedPair(1000)); }

BENCHMARK(BM_Uchar_IcompAscii40_Ours);
BENCHMARK(BM_Uchar_IcompAscii40_OursKnownLengths);
BENCHMARK(BM_Uchar_IcompAscii40_Strcasecmp);
BENCHMARK(BM_Uchar_IcompAscii1000_Ours);
BENCHMARK(BM_Uchar_IcompAscii1000_OursKnownLengths);
BENCHMARK(BM_Uchar_IcompAscii1000_Strcasecmp);
BENCHMARK(BM_Uchar_IcompMixed40_Ours);
BENCHMARK(BM_Uchar_IcompMixed40_IcuConvertCompare);
BENCHMARK(BM_Uchar_IcompMixed1000_Ours);
BENCHMARK(BM_Uchar_IcompMixed1000_IcuConvertCompare);

}  // namespace

BENCHMARK_MAIN();
