// Rendering a 100 KB template with 1,000 variables beside a straightforward
// std::string renderer that scans the text and appends as it goes, looking
// each name up in a std::unordered_map. Ours is measured twice: parse and
// render (every value fetched through the callback from the same map), and
// render alone of a parsed template (values cached by the first render).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

#include "bench/testing/core_runtime.h"
#include "tests/testing/concat.h"
#include "znb/string.h"
#include "znb/template.h"

namespace {

using znb::testing::concat;

constexpr int kVariables = 1000;
constexpr size_t kTemplateBytes = 100 * 1024;

struct Input {
  std::string text;
  std::unordered_map<std::string, std::string> values;
  size_t renderedBytes = 0;
};

// About 100 bytes of prose (with an escaped brace now and then) before each
// variable; every fourth variable in square brackets.
const Input& input() {
  static const Input* made = [] {
    auto* in = new Input;
    const size_t prose = kTemplateBytes / kVariables - 12;
    unsigned seed = 7;
    for (int i = 0; i < kVariables; ++i) {
      std::string words;
      while (words.size() < prose) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 8) % 40 == 0) {
          words += "{{";
        } else {
          words += static_cast<char>('a' + (seed >> 16) % 26);
        }
        if ((seed >> 4) % 6 == 0) words += ' ';
      }
      char name[16];
      std::snprintf(name, sizeof name, "var%04d", i);
      in->text += words;
      const bool square = i % 4 == 3;
      in->text += concat(square ? '[' : '{', name, square ? ']' : '}');
      in->values[name] = concat("value of ", name);
    }
    return in;
  }();
  return *made;
}

// The peer: one pass over the text, doubled brackets written once, each
// variable looked up and appended.
bool peerRender(const std::string& text, const std::unordered_map<std::string, std::string>& values,
                std::string* out) {
  out->clear();
  out->reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    if (c != '{' && c != '[' && c != '}' && c != ']') {
      const size_t next = text.find_first_of("{}[]", i);
      const size_t end = next == std::string::npos ? n : next;
      out->append(text, i, end - i);
      i = end;
      continue;
    }
    if (i + 1 < n && text[i + 1] == c) {
      out->push_back(c);
      i += 2;
      continue;
    }
    if (c == '}' || c == ']') return false;
    const size_t close = text.find(c == '{' ? '}' : ']', i + 1);
    if (close == std::string::npos) return false;
    const auto found = values.find(text.substr(i + 1, close - i - 1));
    if (found == values.end()) return false;
    out->append(found->second);
    i = close + 1;
  }
  return true;
}

class MapValues : public ZnbTemplateValueCB {
 public:
  bool getValue(const ZnbString& name, ZnbString* value, ZnbString*) override {
    const auto found = input().values.find(name.asCstr());
    if (found == input().values.end()) return false;
    value->assign(found->second.c_str());
    return true;
  }
};

void BM_Render_Peer(benchmark::State& state) {
  const Input& in = input();
  std::string out;
  for (auto _ : state) {
    if (!peerRender(in.text, in.values, &out)) state.SkipWithError("peer render failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_Render_Peer);

void BM_Render_OursParseAndRender(benchmark::State& state) {
  const Input& in = input();
  const ZnbString text(in.text.c_str(), true);
  MapValues values;
  ZnbString error;
  std::unique_ptr<ZnbTemplate> t(znbCreateBasicTemplate(&values, &error));
  for (auto _ : state) {
    if (!t->parse(text, &error)) state.SkipWithError(error.asCstr());
    const ZnbString out = t->render(&error);
    if (out.isNull()) state.SkipWithError(error.asCstr());
    benchmark::DoNotOptimize(out.asCstr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_Render_OursParseAndRender);

void BM_Render_OursRenderParsed(benchmark::State& state) {
  const Input& in = input();
  MapValues values;
  ZnbString error;
  std::unique_ptr<ZnbTemplate> t(znbCreateBasicTemplate(&values, &error));
  if (!t->parse(ZnbString(in.text.c_str(), true), &error)) state.SkipWithError(error.asCstr());
  for (auto _ : state) {
    const ZnbString out = t->render(&error);
    if (out.isNull()) state.SkipWithError(error.asCstr());
    benchmark::DoNotOptimize(out.asCstr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_Render_OursRenderParsed);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
