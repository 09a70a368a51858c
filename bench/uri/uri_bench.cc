// Parsing and composing each URI kind, in texts per second. The generic parse
// sits beside a peer on the same text: a plain std::string_view split into
// std::string components with the same grammar and unescaping, which is what
// the parse would cost without ZnbString and the object around it. That
// difference is most of the gap: each component is a counted record of the
// memory pool, made and freed, where short std::string components sit inline. Escaping
// and unescaping sit beside std::string loops with the same rules.
//
// The other kinds (data, file, repository, reference, settings and work-table
// URIs) are this library's own grammars: no other library reads or writes
// them, and a hand-written peer would be a second copy of our parser rather
// than an independent measure. Their figures show what each grammar adds to
// the generic one, and the long data URI shows the parse stays linear.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/testing/core_runtime.h"
#include "znb/uri.h"

namespace {

constexpr char kGeneric[] = "http://host.example.com/data/dir/file%20name.txt?x=1&y=2#frag";
constexpr char kData[] = "znd://sales.ODBC/catalog/schema/m1/m2/orders";
constexpr char kFile[] = "znf://share.csv/src/a/b/c/customers.csv";
constexpr char kRepos[] = "znr://server:8080/Folder%201/Sub/Job%20Flow(Job)";
constexpr char kHVSRef[] = "hvsref://server/Shared/Folder/obj?ObjectType=Job&ServiceType=Batch#f";
constexpr char kHadoop[] =
    "hadoop:///user/data/part-00000.csv?znCfg=/etc/hadoop/core-site.xml,znCfg=/etc/hadoop/hdfs-site.xml,"
    "dfs.replication='3',fs.defaultFS='hdfs://nn:8020',znUser=etl,znPass=secret,znBufSz=65536";
constexpr char kWorkTable[] =
    "znwt://Orders?id=Integer'1',name=String'Widget%2C large',price=Real'9.99',shipped=Date'2024-05-06',"
    "flag=Boolean'true',note='free text'#start=100,count=50";

void parse(benchmark::State& state, const char* text) {
  const ZnbString uriText(text, true);
  for (auto _ : state) {
    ZnURI* uri = getURIFromURIString(uriText);
    benchmark::DoNotOptimize(uri);
    uri->release();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Uri_ParseGeneric_Znb(benchmark::State& state) { parse(state, kGeneric); }

// ---- Peer: the generic grammar over std::string_view ----------------------------

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      const char byte = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      if (byte != 0) out.push_back(byte);
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

struct StdParts {
  std::string text, scheme, host, path, query, fragment;
};

void BM_Uri_ParseGeneric_StringView(benchmark::State& state) {
  const std::string text = kGeneric;
  for (auto _ : state) {
    StdParts parts;
    parts.text = text;
    const std::string_view t = text;
    const size_t colon = t.find(':');
    if (colon != std::string_view::npos && colon > 0) parts.scheme = t.substr(0, colon);
    const size_t s = t.find("//", colon == std::string_view::npos ? 1 : colon + 1);
    const size_t q = t.find('/', s + 2);
    parts.host = t.substr(s + 2, q - s - 2);
    const size_t x = t.find('?', q);
    const size_t f = t.find('#', x);
    parts.fragment = unescape(t.substr(f + 1));
    parts.query = unescape(t.substr(x + 1, f - x - 1));
    parts.path = unescape(t.substr(q + 1, x - q - 1));
    benchmark::DoNotOptimize(parts);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Uri_ParseData_Znb(benchmark::State& state) { parse(state, kData); }
void BM_Uri_ParseFile_Znb(benchmark::State& state) { parse(state, kFile); }
void BM_Uri_ParseRepos_Znb(benchmark::State& state) { parse(state, kRepos); }
void BM_Uri_ParseHVSRef_Znb(benchmark::State& state) { parse(state, kHVSRef); }
// Six settings, two of them configuration files; six typed columns and a
// range: the per-item work of the two list grammars.
void BM_Uri_ParseHadoop_Znb(benchmark::State& state) { parse(state, kHadoop); }
void BM_Uri_ParseWorkTable_Znb(benchmark::State& state) { parse(state, kWorkTable); }

// A long path of many segments: the parse stays linear in the text.
void BM_Uri_ParseLongData_Znb(benchmark::State& state) {
  std::string text = "znd://dsn/";
  while (text.size() < static_cast<size_t>(state.range(0))) text += "segment%20x/";
  text += "t";
  const ZnbString uriText(text.c_str(), false);
  for (auto _ : state) {
    ZnURI* uri = getURIFromURIString(uriText);
    benchmark::DoNotOptimize(uri);
    uri->release();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// ---- Composing -----------------------------------------------------------------

// The escaped form of an already parsed URI.
void composeEscaped(benchmark::State& state, const char* text) {
  ZnURI* uri = getURIFromURIString(ZnbString(text, true));
  for (auto _ : state) benchmark::DoNotOptimize(uri->getEscapedURIString());
  uri->release();
  state.SetItemsProcessed(state.iterations());
}

void BM_Uri_ComposeGeneric_Znb(benchmark::State& state) { composeEscaped(state, kGeneric); }
void BM_Uri_ComposeData_Znb(benchmark::State& state) { composeEscaped(state, kData); }
void BM_Uri_ComposeFile_Znb(benchmark::State& state) { composeEscaped(state, kFile); }
void BM_Uri_ComposeRepos_Znb(benchmark::State& state) { composeEscaped(state, kRepos); }
void BM_Uri_ComposeHVSRef_Znb(benchmark::State& state) { composeEscaped(state, kHVSRef); }
void BM_Uri_ComposeHadoop_Znb(benchmark::State& state) { composeEscaped(state, kHadoop); }
void BM_Uri_ComposeWorkTable_Znb(benchmark::State& state) { composeEscaped(state, kWorkTable); }

// Building from components and composing the text once, as a caller that
// names a table does.
void BM_Uri_BuildDataFromComponents_Znb(benchmark::State& state) {
  const ZnbString scheme("znd", true), empty("", true), source("sales", true), type("ODBC", true),
      first("catalog", true), second("schema", true), object("orders", true);
  for (auto _ : state) {
    ZnDataURI* uri = getDataURIFromComponents(scheme, empty, source, type, first, second, empty, object);
    benchmark::DoNotOptimize(uri->getURIString());
    uri->release();
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- Escaping ------------------------------------------------------------------

std::string mixedText(size_t bytes) {
  std::string text;
  unsigned seed = 4242;
  while (text.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    const unsigned pick = (seed >> 16) % 12;
    text += pick == 0   ? std::string("\xC3\xA9")
            : pick == 1 ? std::string(" ")
                        : std::string(1, static_cast<char>('a' + pick));
  }
  return text;
}

void BM_Uri_Escape_Znb(benchmark::State& state) {
  const std::string text = mixedText(static_cast<size_t>(state.range(0)));
  const ZnbString input(text.c_str(), false);
  for (auto _ : state) {
    ZnbString out;
    getEscapeStringForURI(input, " ?#", 3, &out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The peer escapes the same way into a std::string: every byte of a
// multi-byte character and each byte of `extra` as "%XX", after checking that
// the character is well formed, as ours does before it writes. It writes
// through a pointer into room for the worst case and trims once at the end.
bool escapePeer(std::string_view text, std::string_view extra, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  bool escaped[128] = {};
  for (char c : extra) escaped[static_cast<unsigned char>(c) & 127] = true;
  std::string result(text.size() * 3, '\0');
  char* w = result.data();
  const auto put = [&w](unsigned char byte) {
    w[0] = '%';
    w[1] = kHex[byte >> 4];
    w[2] = kHex[byte & 15];
    w += 3;
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (escaped[lead]) put(lead);
      else *w++ = static_cast<char>(lead);
      ++i;
      continue;
    }
    const size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    for (size_t k = 0; k < n; ++k) put(static_cast<unsigned char>(text[i + k]));
    i += n;
  }
  result.resize(static_cast<size_t>(w - result.data()));
  if (out->empty()) *out = std::move(result);
  else out->append(result);
  return true;
}

void BM_Uri_Escape_StdString(benchmark::State& state) {
  const std::string text = mixedText(static_cast<size_t>(state.range(0)));
  // The peer must write what ours writes, or the pair compares different work.
  ZnbString ours;
  std::string peer;
  if (!getEscapeStringForURI(ZnbString(text.c_str(), false), " ?#", 3, &ours, nullptr) ||
      !escapePeer(text, " ?#", &peer) || peer != ours.asCstr()) {
    std::fprintf(stderr, "the escaping peer differs from getEscapeStringForURI\n");
    std::abort();
  }
  for (auto _ : state) {
    std::string out;
    benchmark::DoNotOptimize(escapePeer(text, " ?#", &out));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Uri_Unescape_Znb(benchmark::State& state) {
  const std::string text = mixedText(static_cast<size_t>(state.range(0)));
  ZnbString escaped;
  getEscapeStringForURI(ZnbString(text.c_str(), false), " ?#", 3, &escaped, nullptr);
  for (auto _ : state) {
    ZnbString out;
    getUnEscapeStringFromURI(escaped, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(escaped.cStrSize() - 1));
}

void BM_Uri_Unescape_StdString(benchmark::State& state) {
  const std::string text = mixedText(static_cast<size_t>(state.range(0)));
  ZnbString escaped;
  getEscapeStringForURI(ZnbString(text.c_str(), false), " ?#", 3, &escaped, nullptr);
  const std::string input = escaped.asCstr();
  for (auto _ : state) benchmark::DoNotOptimize(unescape(input));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

BENCHMARK(BM_Uri_ParseGeneric_Znb);
BENCHMARK(BM_Uri_ParseGeneric_StringView);
BENCHMARK(BM_Uri_ParseData_Znb);
BENCHMARK(BM_Uri_ParseFile_Znb);
BENCHMARK(BM_Uri_ParseRepos_Znb);
BENCHMARK(BM_Uri_ParseHVSRef_Znb);
BENCHMARK(BM_Uri_ParseHadoop_Znb);
BENCHMARK(BM_Uri_ParseWorkTable_Znb);
BENCHMARK(BM_Uri_ParseLongData_Znb)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_Uri_ComposeGeneric_Znb);
BENCHMARK(BM_Uri_ComposeData_Znb);
BENCHMARK(BM_Uri_ComposeFile_Znb);
BENCHMARK(BM_Uri_ComposeRepos_Znb);
BENCHMARK(BM_Uri_ComposeHVSRef_Znb);
BENCHMARK(BM_Uri_ComposeHadoop_Znb);
BENCHMARK(BM_Uri_ComposeWorkTable_Znb);
BENCHMARK(BM_Uri_BuildDataFromComponents_Znb);
BENCHMARK(BM_Uri_Escape_Znb)->Arg(64)->Arg(4096);
BENCHMARK(BM_Uri_Escape_StdString)->Arg(64)->Arg(4096);
BENCHMARK(BM_Uri_Unescape_Znb)->Arg(64)->Arg(4096);
BENCHMARK(BM_Uri_Unescape_StdString)->Arg(64)->Arg(4096);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
