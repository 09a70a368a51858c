// UTF-8 <-> UTF-16 conversion beside its peers on the same 64 MB texts: ICU
// (u_strFromUTF8 / u_strToUTF8) and glibc iconv ("UTF-8" <-> "UTF-16LE"),
// each into a destination already large enough; then the buffer classes,
// which measure, allocate and convert, beside ICU measuring (preflight),
// allocating and converting. Pairs sit on adjacent lines. Throughput counts
// the bytes of the UTF-8 side in both directions.

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/testing/core_runtime.h"
#include "znb/ucs2.h"
#include "znsys.h"

namespace {

// The generators stop at the first piece that reaches this size, so each text ends a few bytes
// past it; the extra 64 and 128 reserved bytes leave room for that overshoot.
constexpr size_t kTextBytes = 64u << 20;

// Linear congruential generator on unsigned arithmetic, which wraps; the fixed seeds make both
// texts identical on every run.
class Lcg {
 public:
  explicit Lcg(unsigned seed) : state_(seed) {}
  unsigned next(unsigned bound) {
    state_ = state_ * 1103515245u + 12345u;
    // Drops the low 8 bits, whose period is short, and reduces to 0..bound-1; bound must not be
    // zero.
    return (state_ >> 8) % bound;
  }

 private:
  unsigned state_;
};

void appendUtf8(std::string& text, uint32_t c) {
  char buffer[4];
  // Byte count by code point: up to 0x7F one byte, up to 0x7FF two, up to 0xFFFF three, anything
  // higher four.
  const size_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  if (n == 1) {
    buffer[0] = static_cast<char>(c);
  } else {
    // Continuation bytes are filled from the last, six bits each, shifting c down so only the lead
    // byte's bits remain.
    for (size_t i = n - 1; i > 0; --i, c >>= 6) buffer[i] = static_cast<char>(0x80 | (c & 0x3F));
    // The lead marker comes from shifting 0xF00: n = 2 gives 0x3C0, 0xC0 as a char. For 0xE9 one
    // shift leaves 3, so the bytes are 0xC3 then 0x80 | 0x29 = 0xA9. n = 3 and 4 give 0xE0 and
    // 0xF0.
    buffer[0] = static_cast<char>((0xF00 >> n) | c);
  }
  text.append(buffer, n);
}

// Latin words; one word in `accentEvery` has an accented letter (two bytes).
void appendLatinWord(std::string& text, Lcg& random, unsigned accentEvery) {
  // Every entry is below 0x800, so each encodes in two bytes.
  static const uint32_t kAccents[] = {0xE9, 0xE8, 0xFC, 0xF6, 0xE4, 0xE7, 0xF1, 0xE0, 0xDF, 0x153};
  const unsigned letters = 2 + random.next(8);
  // One word in accentEvery on average gets an accent at a random letter; otherwise accentAt
  // equals letters and no index matches. The order of these calls fixes the text, so reordering
  // them changes every input.
  const unsigned accentAt = random.next(accentEvery) == 0 ? random.next(letters) : letters;
  for (unsigned i = 0; i < letters; ++i) {
    if (i == accentAt) {
      appendUtf8(text, kAccents[random.next(10)]);
    } else {
      text += static_cast<char>('a' + random.next(26));
    }
  }
}

// Prose in a Latin script: mostly ASCII, an accented letter every few words,
// punctuation, and now and then a dash (three bytes) or an emoji (four).
std::string asciiHeavyText() {
  std::string text;
  text.reserve(kTextBytes + 64);
  Lcg random(12345);
  while (text.size() < kTextBytes) {
    appendLatinWord(text, random, 6);
    // Out of 200: 12 periods, 8 commas, and one each for the dash, the emoji and the newline; the
    // other 177 give a space.
    const unsigned r = random.next(200);
    if (r < 12) {
      text += ". ";
    } else if (r < 20) {
      text += ", ";
    } else if (r == 20) {
      text += " \xE2\x80\x94 ";
    } else if (r == 21) {
      // Above 0xFFFF, so four bytes here and a surrogate pair in UTF-16.
      appendUtf8(text, 0x1F600 + random.next(64));
      text += ' ';
    } else if (r == 22) {
      text += '\n';
    } else {
      text += ' ';
    }
  }
  return text;
}

// Latin words and runs of CJK ideographs (three bytes each) in turn, about as
// many characters of each.
std::string mixedCjkText() {
  std::string text;
  text.reserve(kTextBytes + 128);
  Lcg random(54321);
  while (text.size() < kTextBytes) {
    const unsigned words = 1 + random.next(4);
    for (unsigned i = 0; i < words; ++i) {
      appendLatinWord(text, random, 3);
      text += ' ';
    }
    const unsigned ideographs = 4 + random.next(20);
    // Code points 0x4E00 to 0x9FFF, three bytes each and one UTF-16 unit.
    for (unsigned i = 0; i < ideographs; ++i) appendUtf8(text, 0x4E00 + random.next(0x5200));
    appendUtf8(text, random.next(2) == 0 ? 0x3002 : 0xFF0C);                    // ideographic full stop, comma
    // Four bytes and a surrogate pair, in about one run out of 50.
    if (random.next(50) == 0) appendUtf8(text, 0x20000 + random.next(0xA000));  // extension B
    text += ' ';
  }
  return text;
}

// Both statics are built on the first call, whichever text it asks for; the benchmarks call this
// before their timed loops.
const std::string& text(bool cjk) {
  static const std::string ascii = asciiHeavyText();
  static const std::string mixed = mixedCjkText();
  return cjk ? mixed : ascii;
}

// UTF-16 copies of the two texts, the input of the ToUtf8 and UCToUtf8 benchmarks.
const std::u16string& wideText(bool cjk) {
  static const auto convert = [](const std::string& utf8) {
    // A UTF-8 sequence never yields more UTF-16 units than it has bytes (four bytes give two
    // units, one to three give one), so the byte count is enough; the resize then cuts to the
    // converted length.
    std::u16string out(utf8.size(), u'\0');
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(), static_cast<int32_t>(utf8.size()),
                  &error);
    out.resize(static_cast<size_t>(length));
    return out;
  };
  static const std::u16string ascii = convert(text(false));
  static const std::u16string mixed = convert(text(true));
  return cjk ? mixed : ascii;
}

void setThroughput(benchmark::State& state, bool cjk) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text(cjk).size()));
}

// ---- UTF-8 to UTF-16, into a large enough destination ---------------------------------

void toUtf16Znb(benchmark::State& state, bool cjk) {
  const std::string& in = text(cjk);
  // One unit per input byte, by the same bound as in wideText.
  std::vector<uint16_t> out(in.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(np_utf8_to_utf16(in.data(), in.size(), out.data(), out.size(), nullptr));
    // Makes the writes to out count as observed, so the conversion cannot be dropped.
    benchmark::ClobberMemory();
  }
  setThroughput(state, cjk);
}

void toUtf16Icu(benchmark::State& state, bool cjk) {
  const std::string& in = text(cjk);
  std::vector<UChar> out(in.size());
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, in.data(), static_cast<int32_t>(in.size()),
                  &error);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  setThroughput(state, cjk);
}

// Opening the converter stays outside the timed loop. The call with null buffers resets its state,
// and the pointers and counts are set again each round because iconv advances them.
void iconvRun(benchmark::State& state, const char* to, const char* from, const char* in, size_t inBytes, char* out,
              size_t outBytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* source = const_cast<char*>(in);
    size_t sourceLeft = inBytes;
    char* dest = out;
    size_t destLeft = outBytes;
    benchmark::DoNotOptimize(iconv(cd, &source, &sourceLeft, &dest, &destLeft));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
}

void toUtf16Iconv(benchmark::State& state, bool cjk) {
  const std::string& in = text(cjk);
  // UTF-16LE takes two bytes per unit, and units never outnumber input bytes.
  std::vector<char> out(in.size() * 2);
  iconvRun(state, "UTF-16LE", "UTF-8", in.data(), in.size(), out.data(), out.size());
  setThroughput(state, cjk);
}

// ---- UTF-16 to UTF-8, into a large enough destination -----------------------------------

void toUtf8Znb(benchmark::State& state, bool cjk) {
  const std::u16string& in = wideText(cjk);
  // Each UTF-16 unit gives at most three UTF-8 bytes; a surrogate pair gives four bytes for two
  // units.
  std::vector<char> out(in.size() * 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        np_utf16_to_utf8(reinterpret_cast<const uint16_t*>(in.data()), in.size(), out.data(), out.size(), nullptr));
    benchmark::ClobberMemory();
  }
  setThroughput(state, cjk);
}

void toUtf8Icu(benchmark::State& state, bool cjk) {
  const std::u16string& in = wideText(cjk);
  std::vector<char> out(in.size() * 3);
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, in.data(), static_cast<int32_t>(in.size()),
                &error);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  setThroughput(state, cjk);
}

void toUtf8Iconv(benchmark::State& state, bool cjk) {
  const std::u16string& in = wideText(cjk);
  std::vector<char> out(in.size() * 3);
  // The u16string's bytes are read as UTF-16LE, which matches its memory on a little-endian host.
  iconvRun(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(in.data()), in.size() * 2, out.data(), out.size());
  setThroughput(state, cjk);
}

// ---- Measure, allocate, convert: the buffer classes ------------------------------------

void utf8ToUCZnb(benchmark::State& state, bool cjk) {
  const std::string& in = text(cjk);
  for (auto _ : state) {
    // A new object each round, so its whole set call and its destruction fall in the timed loop.
    ZnUtf8ToUC converted;
    if (!converted.set(in.c_str())) {
      state.SkipWithError("out of memory");
      break;
    }
    benchmark::DoNotOptimize(converted.ucString());
  }
  setThroughput(state, cjk);
}

void utf8ToUCIcu(benchmark::State& state, bool cjk) {
  const std::string& in = text(cjk);
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    // Preflight with no buffer: ICU reports the needed length and sets an overflow error, which
    // must be cleared before the second call because ICU functions return at once on a failing
    // code. A length of -1 makes ICU find the terminator itself.
    u_strFromUTF8(nullptr, 0, &length, in.c_str(), -1, &error);
    // One more unit for the terminator ICU writes when there is room: 10 units of text take 11.
    UChar* out = static_cast<UChar*>(std::malloc((static_cast<size_t>(length) + 1) * sizeof(UChar)));
    error = U_ZERO_ERROR;
    u_strFromUTF8(out, length + 1, &length, in.c_str(), -1, &error);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  setThroughput(state, cjk);
}

void ucToUtf8Znb(benchmark::State& state, bool cjk) {
  const std::u16string& in = wideText(cjk);
  for (auto _ : state) {
    // Allocation and the copy in are paused, so the timed part is the conversion in utf8String and
    // the buffer's destruction at the end of the body.
    state.PauseTiming();
    ZnUCToUtf8 buffer;
    if (!buffer.set(static_cast<int>(in.size()))) {
      state.SkipWithError("out of memory");
      break;
    }
    std::memcpy(buffer.getUCBuffer(), in.data(), in.size() * 2);
    state.ResumeTiming();
    benchmark::DoNotOptimize(buffer.utf8String());
  }
  setThroughput(state, cjk);
}

void ucToUtf8Icu(benchmark::State& state, bool cjk) {
  const std::u16string& in = wideText(cjk);
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    // The same preflight pattern as utf8ToUCIcu; here the measuring, malloc and free are all
    // timed.
    u_strToUTF8(nullptr, 0, &length, in.c_str(), -1, &error);
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    error = U_ZERO_ERROR;
    u_strToUTF8(out, length + 1, &length, in.c_str(), -1, &error);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  setThroughput(state, cjk);
}

// Defines and registers one benchmark: ToUtf16, Ascii, Znb gives BM_Ucs2_ToUtf16Ascii_Znb.
// Registration follows the order of the lines below, which keeps each group of peers adjacent in
// the output.
#define ZNB_UCS2_BENCH(op, input, impl, function, cjk)                                 \
  void BM_Ucs2_##op##input##_##impl(benchmark::State& state) { function(state, cjk); } \
  BENCHMARK(BM_Ucs2_##op##input##_##impl)->Unit(benchmark::kMillisecond)

ZNB_UCS2_BENCH(ToUtf16, Ascii, Znb, toUtf16Znb, false);
ZNB_UCS2_BENCH(ToUtf16, Ascii, Icu, toUtf16Icu, false);
ZNB_UCS2_BENCH(ToUtf16, Ascii, Iconv, toUtf16Iconv, false);
ZNB_UCS2_BENCH(ToUtf16, LatinCjk, Znb, toUtf16Znb, true);
ZNB_UCS2_BENCH(ToUtf16, LatinCjk, Icu, toUtf16Icu, true);
ZNB_UCS2_BENCH(ToUtf16, LatinCjk, Iconv, toUtf16Iconv, true);
ZNB_UCS2_BENCH(ToUtf8, Ascii, Znb, toUtf8Znb, false);
ZNB_UCS2_BENCH(ToUtf8, Ascii, Icu, toUtf8Icu, false);
ZNB_UCS2_BENCH(ToUtf8, Ascii, Iconv, toUtf8Iconv, false);
ZNB_UCS2_BENCH(ToUtf8, LatinCjk, Znb, toUtf8Znb, true);
ZNB_UCS2_BENCH(ToUtf8, LatinCjk, Icu, toUtf8Icu, true);
ZNB_UCS2_BENCH(ToUtf8, LatinCjk, Iconv, toUtf8Iconv, true);
ZNB_UCS2_BENCH(Utf8ToUC, Ascii, Znb, utf8ToUCZnb, false);
ZNB_UCS2_BENCH(Utf8ToUC, Ascii, Icu, utf8ToUCIcu, false);
ZNB_UCS2_BENCH(Utf8ToUC, LatinCjk, Znb, utf8ToUCZnb, true);
ZNB_UCS2_BENCH(Utf8ToUC, LatinCjk, Icu, utf8ToUCIcu, true);
ZNB_UCS2_BENCH(UCToUtf8, Ascii, Znb, ucToUtf8Znb, false);
ZNB_UCS2_BENCH(UCToUtf8, Ascii, Icu, ucToUtf8Icu, false);
ZNB_UCS2_BENCH(UCToUtf8, LatinCjk, Znb, ucToUtf8Znb, true);
ZNB_UCS2_BENCH(UCToUtf8, LatinCjk, Icu, ucToUtf8Icu, true);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
