// Filling and reading a resident cursor and a row-set cursor of 1,000,000
// rows of 5 columns, beside the same table in a
// std::vector<std::array<std::string, 5>>; the datavar pair fills and reads
// mixed columns (text, integer, decimal, date, text) through both cursors.
//
// Both sides start from the same prepared cell texts: the cursor receives
// them as ZnbString values (what its callers hold), the peer as
// std::string. Reading touches every cell's bytes. Most of what separates
// the resident read from its peer is the value handed out: a ZnbString copy
// shares the cell's record and so raises and lowers its atomic count, where
// a copy of a short std::string is a few plain stores.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/testing/core_runtime.h"
#include "znb/cursor.h"
#include "znb/date.h"
#include "znb/real.h"
#include "znb/rowset_cursor.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kColumns = 5;
constexpr int kDistinct = 4096;  // distinct cell texts, reused round-robin

// Cell texts of 6 to 14 bytes: short names, numbers, codes.
std::string cellText(int i) {
  // Appended rather than "v" + std::to_string(...), which g++ 12 at -O3
  // flags with a false -Wrestrict warning.
  return std::string("v").append(std::to_string(i * 7919)).append("-").append(std::to_string(i % 97));
}

// Built inside each benchmark: ZnbString values may not outlive the memory
// pool, which goes away before static objects are destroyed.
std::vector<std::string> stdTexts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kDistinct; ++i) texts.push_back(cellText(i));
  return texts;
}

std::vector<ZnbString> znbTexts() {
  std::vector<ZnbString> texts;
  for (const std::string& s : stdTexts()) texts.emplace_back(s.c_str(), false);
  return texts;
}

template <typename Cursor = ZnbStringCursorCreater>
Cursor* fillCursor(const std::vector<ZnbString>& texts, Cursor* c = createStringResidentCursor()) {
  for (int col = 0; col < kColumns; ++col) c->addColumn(ZnbString("column", true));
  c->endColumns();
  int k = 0;
  for (int r = 0; r < kRows; ++r) {
    c->addRow();
    for (int col = 0; col < kColumns; ++col) c->setValue(col, texts[(k++) & (kDistinct - 1)]);
    c->endRow();
  }
  c->finish();
  return c;
}

using Peer = std::vector<std::array<std::string, kColumns>>;

Peer fillPeer(const std::vector<std::string>& texts) {
  Peer rows;
  int k = 0;
  for (int r = 0; r < kRows; ++r) {
    std::array<std::string, kColumns>& row = rows.emplace_back();
    for (int col = 0; col < kColumns; ++col) row[col] = texts[(k++) & (kDistinct - 1)];
  }
  return rows;
}

void BM_Cursor_Fill_Resident(benchmark::State& state) {
  const std::vector<ZnbString> texts = znbTexts();
  for (auto _ : state) {
    ZnbStringCursorCreater* c = fillCursor(texts);
    benchmark::DoNotOptimize(c);
    state.PauseTiming();
    c->release();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Cursor_Fill_Resident)->Unit(benchmark::kMillisecond);

void BM_Cursor_Fill_StdVector(benchmark::State& state) {
  const std::vector<std::string> texts = stdTexts();
  for (auto _ : state) {
    Peer rows = fillPeer(texts);
    benchmark::DoNotOptimize(rows.data());
    state.PauseTiming();
    Peer().swap(rows);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Cursor_Fill_StdVector)->Unit(benchmark::kMillisecond);

void BM_Cursor_Read_Resident(benchmark::State& state) {
  ZnbStringCursorCreater* c = fillCursor(znbTexts());
  for (auto _ : state) {
    uint64_t bytes = 0;
    c->rewind();
    while (c->next() == 1) {
      for (int col = 0; col < kColumns; ++col) {
        ZnbString v = c->getValue(col);
        bytes += v.cStrSize() + static_cast<unsigned char>(v.asCstr()[0]);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  c->release();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Cursor_Read_Resident)->Unit(benchmark::kMillisecond);

void BM_Cursor_Read_StdVector(benchmark::State& state) {
  Peer rows = fillPeer(stdTexts());
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (const auto& row : rows) {
      for (int col = 0; col < kColumns; ++col) {
        std::string v = row[col];  // a copy, as getValue hands out
        bytes += v.size() + 1 + static_cast<unsigned char>(v[0]);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Cursor_Read_StdVector)->Unit(benchmark::kMillisecond);

// The row-set cursor on the same table; its peer is the std::vector pair
// above, which does the same work whichever cursor it is set beside.
void BM_Cursor_Fill_Wlp(benchmark::State& state) {
  const std::vector<ZnbString> texts = znbTexts();
  for (auto _ : state) {
    ZnbStringWlpCursor* c = fillCursor(texts, createStringWlpCursor());
    benchmark::DoNotOptimize(c);
    state.PauseTiming();
    c->release();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Cursor_Fill_Wlp)->Unit(benchmark::kMillisecond);

void BM_Cursor_Read_Wlp(benchmark::State& state) {
  ZnbStringWlpCursor* c = fillCursor(znbTexts(), createStringWlpCursor());
  for (auto _ : state) {
    uint64_t bytes = 0;
    c->rewind();
    while (c->next() == 1) {
      for (int col = 0; col < kColumns; ++col) {
        ZnbString v = c->getValue(col);
        bytes += v.cStrSize() + static_cast<unsigned char>(v.asCstr()[0]);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  c->release();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Cursor_Read_Wlp)->Unit(benchmark::kMillisecond);

// ---- Datavar cursors over mixed columns ----
// The two cursors beside each other, without a standard peer: the cells are
// exact decimals and calendar dates, which a std::variant table would hold as
// binary doubles and plain numbers, doing less work. The text pairs above
// carry the comparison with the standard library.

const znbType kMixed[kColumns] = {ZNB_TYPE_STRING, ZNB_TYPE_INTEGER, ZNB_TYPE_REAL, ZNB_TYPE_DATE, ZNB_TYPE_STRING};

// kDistinct prepared rows of variants, as a caller holds them.
std::vector<ZnbDatavar> mixedValues() {
  std::vector<ZnbDatavar> values(static_cast<size_t>(kDistinct) * kColumns);
  for (int i = 0; i < kDistinct; ++i) {
    ZnbDatavar* row = &values[static_cast<size_t>(i) * kColumns];
    row[0].assign(cellText(i).c_str());
    row[1].assign(int64_t{i} * 7919);
    row[2].assign(ZnbReal(int64_t{i} * 125) / 1000.0);
    row[3].assign(ZnbDate(730000.0 + i / 7.0));
    row[4].assign(cellText(i + 1).c_str());
  }
  return values;
}

void fillMixed(ZnbDatavarCursorCreater* c, const std::vector<ZnbDatavar>& values) {
  for (int col = 0; col < kColumns; ++col) c->addColumn(ZnbString("column", true), kMixed[col]);
  c->endColumns();
  for (int r = 0; r < kRows; ++r) {
    const ZnbDatavar* row = &values[static_cast<size_t>(r & (kDistinct - 1)) * kColumns];
    c->addRow();
    for (int col = 0; col < kColumns; ++col) c->setValue(col, row[col]);
    c->endRow();
  }
  c->finish();
}

template <typename Create>
void fillDatavar(benchmark::State& state, Create create) {
  const std::vector<ZnbDatavar> values = mixedValues();
  for (auto _ : state) {
    ZnbDatavarCursorCreater* c = create();
    fillMixed(c, values);
    benchmark::DoNotOptimize(c);
    state.PauseTiming();
    c->release();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

template <typename Create>
void readDatavar(benchmark::State& state, Create create) {
  ZnbDatavarCursorCreater* c = create();
  fillMixed(c, mixedValues());
  for (auto _ : state) {
    uint64_t sum = 0;
    c->rewind();
    while (c->next() == 1) {
      for (int col = 0; col < kColumns; ++col) {
        ZnbDatavar v = c->getValue(col);
        unsigned int size = 0;
        const void* raw = v.getRaw(&size);
        sum += size + static_cast<const unsigned char*>(raw)[0];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  c->release();
  state.SetItemsProcessed(state.iterations() * kRows);
}

ZnbDatavarCursorCreater* newResidentDatavar() { return createDatavarResidentCursor(); }
ZnbDatavarCursorCreater* newWlpDatavar() { return createDatavarWlpCursor(); }

void BM_CursorDatavar_Fill_Resident(benchmark::State& state) { fillDatavar(state, newResidentDatavar); }
BENCHMARK(BM_CursorDatavar_Fill_Resident)->Unit(benchmark::kMillisecond);
void BM_CursorDatavar_Fill_Wlp(benchmark::State& state) { fillDatavar(state, newWlpDatavar); }
BENCHMARK(BM_CursorDatavar_Fill_Wlp)->Unit(benchmark::kMillisecond);
void BM_CursorDatavar_Read_Resident(benchmark::State& state) { readDatavar(state, newResidentDatavar); }
BENCHMARK(BM_CursorDatavar_Read_Resident)->Unit(benchmark::kMillisecond);
void BM_CursorDatavar_Read_Wlp(benchmark::State& state) { readDatavar(state, newWlpDatavar); }
BENCHMARK(BM_CursorDatavar_Read_Wlp)->Unit(benchmark::kMillisecond);

// Reading through the C table of a ZNWF cursor (each text passes a scratch
// string), beside the resident read above and its std::vector peer: the C
// table is one more way to read the same cells, not new work of its own.
void BM_Cursor_Read_ZnwfTable(benchmark::State& state) {
  ZnbStringZNWFCursor* z = createStringZNWFCursor();
  ZnbStringCursorCreater* source = fillCursor(znbTexts());
  ZnbString error;
  copyCursor(source, z, &error);
  source->release();
  ZnwfCursor* c = z->getCursor();
  const ZnwfCursorFunctions* f = c->functions;
  for (auto _ : state) {
    uint64_t bytes = 0;
    f->rewind(c);
    while (f->next(c) == 0) {
      for (int col = 0; col < kColumns; ++col) {
        const char* v = nullptr;
        f->getValue(c, col, &v);
        bytes += static_cast<unsigned char>(v[0]);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  z->release();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Cursor_Read_ZnwfTable)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return znb::bench::runWithCoreRuntime(argc, argv); }
