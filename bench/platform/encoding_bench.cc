// Encodings: reading character by character (np_uchar_chscan) and bulk
// conversion both ways, beside ICU's converters on the same bytes. ICU's
// character loop is ucnv_getNextUChar; its bulk conversions are
// ucnv_toUChars (to UTF-16 only) and ucnv_convertEx (to and from UTF-8, with
// converters opened once). Rates are bytes of the encoded text per second.

#include "znsys.h"

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Each sample text is built by whole repetitions until it reaches at least this many bytes, so its
// final length can run past 256 KiB by up to one repetition.
constexpr size_t kSize = 256 * 1024;

// Latin text with a few accented letters and symbols, for the single-byte
// code page; Japanese with ASCII spaces and digits, for Shift_JIS; both
// together (and emoji) for the Unicode encodings.
const std::string& latinText() {
  // A function-local static, so the text is built on the first call and the same string is
  // returned afterwards.
  static const std::string text = [] {
    std::string t;
    while (t.size() < kSize) t += "Caf\xC3\xA9 na\xC3\xAF" "ve, 12 \xE2\x82\xAC" " for the \xE2\x80\x9C" "best\xE2\x80\x9D cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e. ";
    return t;
  }();
  return text;
}

const std::string& japaneseText() {
  static const std::string text = [] {
    std::string t;
    while (t.size() < kSize) {
      t += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 2024 "
           "\xE3\x81\x93\xE3\x82\x8C\xE3\x81\xAF\xE4\xBE\x8B\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82 ";
    }
    return t;
  }();
  return text;
}

// Each repetition joins the first 60 bytes of the other two texts with one more byte sequence and
// a space; those two texts are built first, through their own calls.
const std::string& mixedText() {
  static const std::string text = [] {
    std::string t;
    while (t.size() < kSize) t += latinText().substr(0, 60) + japaneseText().substr(0, 60) + "\xF0\x9F\x98\x80 ";
    return t;
  }();
  return text;
}

// The encoding number goes to the np_uchar functions, the name to ucnv_open, and utf8 yields the
// UTF-8 source that both sides convert.
struct Case {
  int encoding;
  const char* icuName;
  const std::string& (*utf8)();
};

// The case's text in its encoding, made once.
const std::string& encoded(const Case& c) {
  // The cache is keyed by the encoding number alone, so two cases with the same number would share
  // one encoded text.
  static std::map<int, std::string> texts;
  auto it = texts.find(c.encoding);
  if (it == texts.end()) {
    const std::string& text = c.utf8();
    // The first call, with no output buffer, is taken as the length of the result; the second
    // writes that many bytes into the string.
    std::string bytes(static_cast<size_t>(np_uchar_decode(c.encoding, text.data(), text.size(), nullptr, 0, nullptr)), '\0');
    np_uchar_decode(c.encoding, text.data(), text.size(), bytes.data(), bytes.size(), nullptr);
    it = texts.emplace(c.encoding, std::move(bytes)).first;
  }
  return it->second;
}

const Case kUtf8{0, "UTF-8", mixedText};
const Case kUtf16Le{46, "UTF-16LE", mixedText};
const Case kWindows1252{26, "windows-1252", latinText};
const Case kShiftJis{27, "Shift_JIS", japaneseText};

// Bytes per pass times passes. Every caller passes the size of the encoded text, even when the
// UTF-8 text is the input, so both directions are rated on the same count.
void setRate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// ---- Character by character ------------------------------------------------------------

void chscanOurs(benchmark::State& state, const Case& c) {
  const std::string& bytes = encoded(c);
  for (auto _ : state) {
    int64_t sum = 0;
    // Each step moves on by the length the scan reports for the character it read.
    for (size_t at = 0; at < bytes.size();) {
      int length = 0;
      // The returned values are summed and the sum is kept, so the scan calls count as used work.
      sum += np_uchar_chscan(c.encoding, bytes.data() + at, bytes.size() - at, &length);
      at += static_cast<size_t>(length);
    }
    benchmark::DoNotOptimize(sum);
  }
  setRate(state, bytes.size());
}

void chscanIcuGetNext(benchmark::State& state, const Case& c) {
  const std::string& bytes = encoded(c);
  UErrorCode status = U_ZERO_ERROR;
  // Opened once, before the timed loop, so only the per-character calls are timed.
  UConverter* converter = ucnv_open(c.icuName, &status);
  for (auto _ : state) {
    int64_t sum = 0;
    const char* source = bytes.data();
    const char* const end = source + bytes.size();
    while (source < end) {
      // ICU functions do nothing if the status already holds an error, so it is reset before every
      // call.
      status = U_ZERO_ERROR;
      sum += ucnv_getNextUChar(converter, &source, end, &status);
    }
    benchmark::DoNotOptimize(sum);
  }
  ucnv_close(converter);
  setRate(state, bytes.size());
}

// ---- Bulk, encoding to UTF-8 ---------------------------------------------------------------

void encodeOurs(benchmark::State& state, const Case& c) {
  const std::string& bytes = encoded(c);
  // Room for four output bytes per input byte, plus 16, for every encoding.
  std::vector<char> out(4 * bytes.size() + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(np_uchar_encode(c.encoding, bytes.data(), bytes.size(), out.data(), out.size(), nullptr));
  }
  setRate(state, bytes.size());
}

void encodeIcuToUChars(benchmark::State& state, const Case& c) {
  const std::string& bytes = encoded(c);
  // One UTF-16 unit per input byte, plus 16.
  std::vector<UChar> out(bytes.size() + 16);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(c.icuName, &status);
  for (auto _ : state) {
    status = U_ZERO_ERROR;
    benchmark::DoNotOptimize(ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                           static_cast<int32_t>(bytes.size()), &status));
  }
  ucnv_close(converter);
  setRate(state, bytes.size());
}

// ICU from `from` to `to`, both opened once, through its pivot buffer.
void convertIcu(benchmark::State& state, const std::string& input, const char* from, const char* to, size_t reported) {
  std::vector<char> out(4 * input.size() + 16);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* source = ucnv_open(from, &status);
  UConverter* target = ucnv_open(to, &status);
  for (auto _ : state) {
    status = U_ZERO_ERROR;
    char* t = out.data();
    const char* s = input.data();
    // Both pivot pointers are null and the reset and flush flags are set, so each call starts from
    // clean converter state and finishes the whole input within this one call.
    ucnv_convertEx(target, source, &t, out.data() + out.size(), &s, s + input.size(), nullptr, nullptr, nullptr,
                   nullptr, true, true, &status);
    // The target pointer has moved past the output written, which keeps the conversion's result in
    // use.
    benchmark::DoNotOptimize(t);
  }
  ucnv_close(source);
  ucnv_close(target);
  setRate(state, reported);
}

void encodeIcuConvert(benchmark::State& state, const Case& c) {
  // The encoded text is the input here, so its size is also the reported count.
  convertIcu(state, encoded(c), c.icuName, "UTF-8", encoded(c).size());
}

// ---- Bulk, UTF-8 to the encoding -----------------------------------------------------------

void decodeOurs(benchmark::State& state, const Case& c) {
  const std::string& text = c.utf8();
  std::vector<char> out(4 * text.size() + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(np_uchar_decode(c.encoding, text.data(), text.size(), out.data(), out.size(), nullptr));
  }
  // The input is the UTF-8 text, but the rate uses the encoded size to match the other direction.
  setRate(state, encoded(c).size());
}

void decodeIcuConvert(benchmark::State& state, const Case& c) {
  // The UTF-8 text goes in and the case's encoding comes out, with the encoded size reported.
  convertIcu(state, c.utf8(), "UTF-8", c.icuName, encoded(c).size());
}

// Each scanning run pairs with the ICU run on the same case, so the two can be compared line by
// line.
BENCHMARK_CAPTURE(chscanOurs, Utf8, kUtf8);
BENCHMARK_CAPTURE(chscanIcuGetNext, Utf8, kUtf8);
BENCHMARK_CAPTURE(chscanOurs, Utf16Le, kUtf16Le);
BENCHMARK_CAPTURE(chscanIcuGetNext, Utf16Le, kUtf16Le);
BENCHMARK_CAPTURE(chscanOurs, Windows1252, kWindows1252);
BENCHMARK_CAPTURE(chscanIcuGetNext, Windows1252, kWindows1252);
BENCHMARK_CAPTURE(chscanOurs, ShiftJis, kShiftJis);
BENCHMARK_CAPTURE(chscanIcuGetNext, ShiftJis, kShiftJis);

// The UTF-8 case has no ucnv_toUChars run; each other case is timed on both ICU paths.
BENCHMARK_CAPTURE(encodeOurs, Utf8, kUtf8);
BENCHMARK_CAPTURE(encodeIcuConvert, Utf8, kUtf8);
BENCHMARK_CAPTURE(encodeOurs, Utf16Le, kUtf16Le);
BENCHMARK_CAPTURE(encodeIcuToUChars, Utf16Le, kUtf16Le);
BENCHMARK_CAPTURE(encodeIcuConvert, Utf16Le, kUtf16Le);
BENCHMARK_CAPTURE(encodeOurs, Windows1252, kWindows1252);
BENCHMARK_CAPTURE(encodeIcuToUChars, Windows1252, kWindows1252);
BENCHMARK_CAPTURE(encodeIcuConvert, Windows1252, kWindows1252);
BENCHMARK_CAPTURE(encodeOurs, ShiftJis, kShiftJis);
BENCHMARK_CAPTURE(encodeIcuToUChars, ShiftJis, kShiftJis);
BENCHMARK_CAPTURE(encodeIcuConvert, ShiftJis, kShiftJis);

// The decode direction uses ucnv_convertEx only, from UTF-8 into each encoding.
BENCHMARK_CAPTURE(decodeOurs, Utf8, kUtf8);
BENCHMARK_CAPTURE(decodeIcuConvert, Utf8, kUtf8);
BENCHMARK_CAPTURE(decodeOurs, Utf16Le, kUtf16Le);
BENCHMARK_CAPTURE(decodeIcuConvert, Utf16Le, kUtf16Le);
BENCHMARK_CAPTURE(decodeOurs, Windows1252, kWindows1252);
BENCHMARK_CAPTURE(decodeIcuConvert, Windows1252, kWindows1252);
BENCHMARK_CAPTURE(decodeOurs, ShiftJis, kShiftJis);
BENCHMARK_CAPTURE(decodeIcuConvert, ShiftJis, kShiftJis);

}  // namespace

BENCHMARK_MAIN();
