/*
 * Tests copyCursor, which appends a source cursor's columns and rows to a target, and copyFrom,
 * which replaces what a cursor held with a copy of another. makeTable fills a resident string
 * cursor from a table whose first row is the column names, and contents reads any cursor back into
 * the same shape from its start. RecordingTarget logs the calls copyCursor makes in order and
 * fails on a chosen one; FailingSource shows what a failing next() does to a copy. Cursors made by
 * the create functions are freed with release() at the end of each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "znb/cursor.h"

namespace {

ZnbString S(const char* text) { return ZnbString(text, false); }

// A resident string cursor filled with `rows` (the first row holds the
// column names).
ZnbStringCursorCreater* makeTable(const std::vector<std::vector<std::string>>& rows) {
  ZnbStringCursorCreater* c = createStringResidentCursor();
  // An empty table returns the cursor without endColumns or finish having been called.
  if (rows.empty()) return c;
  for (const std::string& name : rows[0]) c->addColumn(S(name.c_str()));
  c->endColumns();
  for (size_t r = 1; r < rows.size(); ++r) {
    c->addRow();
    // Cells past a row's values are never set, so short rows read null there.
    for (size_t i = 0; i < rows[r].size(); ++i) c->setValue(static_cast<int>(i), S(rows[r][i].c_str()));
    c->endRow();
  }
  c->finish();
  return c;
}

// Everything a cursor holds, read from the start; null cells read "<null>".
std::vector<std::vector<std::string>> contents(ZnbStringCursor* c) {
  // Row 0 holds the column names even when the cursor has no rows.
  std::vector<std::vector<std::string>> rows(1);
  for (int i = 0; i < c->getColumnCount(); ++i) rows[0].push_back(c->getColumnName(i).asCstr());
  c->rewind();
  // Any result of next() other than 1 ends the reading, 0 as well as an error.
  while (c->next() == 1) {
    rows.emplace_back();
    for (int i = 0; i < c->getColumnCount(); ++i) {
      ZnbString v = c->getValue(i);
      rows.back().push_back(v.isNull() ? "<null>" : v.asCstr());
    }
  }
  return rows;
}

using Table = std::vector<std::vector<std::string>>;

TEST(CopyCursor, AppendsToATargetThatHoldsData) {
  ZnbStringCursorCreater* source = makeTable({{"a", "b"}, {"1", "2"}, {"3"}});
  ZnbStringCursorCreater* target = makeTable({{"x"}, {"old"}});
  source->next();  // copying starts from the first row whatever the position
  ZnbString error;
  ASSERT_TRUE(copyCursor(source, target, &error));
  EXPECT_TRUE(error.isNull());
  // The source names a and b are added after the target's x, while each source cell is written at
  // its own index: source row {1, 2} reads 1, 2, <null>, and the old row gets null in the new
  // columns.
  EXPECT_EQ(contents(target), (Table{{"x", "a", "b"}, {"old", "<null>", "<null>"}, {"1", "2", "<null>"},
                                     {"3", "<null>", "<null>"}}));
  EXPECT_EQ(source->next(), 0) << "the source is left after its last row";
  source->release();
  target->release();
}

// The target's columns, its closed row and the row left open are all dropped; only the source's
// two rows remain, as the row count shows.
TEST(CopyCursor, CopyFromReplacesWhatTheCursorHeld) {
  ZnbStringCursorCreater* source = makeTable({{"a"}, {"1"}, {"2"}});
  ZnbStringCursorCreater* target = makeTable({{"x", "y"}, {"old", "old"}});
  target->addRow();  // an open row goes too
  ASSERT_TRUE(target->copyFrom(source));
  EXPECT_EQ(contents(target), (Table{{"a"}, {"1"}, {"2"}}));
  int64_t count = 0;
  target->getRowCount(&count);
  EXPECT_EQ(count, 2);
  source->release();
  target->release();
}

// Read while it grows, a cursor copied onto itself would never reach its end.
TEST(CopyCursor, ACursorCopiedOntoItselfEnds) {
  ZnbStringCursorCreater* c = makeTable({{"a"}, {"1"}, {"2"}});
  ASSERT_TRUE(c->copyFrom(c)) << "clearing first would lose everything";
  EXPECT_EQ(contents(c), (Table{{"a"}, {"1"}, {"2"}}));
  ZnbString error;
  // copyCursor onto itself appends the column and only the two rows there at the start: column a
  // twice and four rows, the copies holding their values at index 0.
  ASSERT_TRUE(copyCursor(c, c, &error));
  EXPECT_EQ(contents(c), (Table{{"a", "a"}, {"1", "<null>"}, {"2", "<null>"}, {"1", "<null>"}, {"2", "<null>"}}));
  c->release();

  ZnbDatavarCursorCreater* d = createDatavarResidentCursor();
  d->addColumn(S("n"), ZNB_TYPE_INTEGER);
  d->addRow();
  d->endRow();
  // With one INTEGER column and one empty row, the copy adds a second column of the same type and
  // a second row.
  ASSERT_TRUE(copyCursor(d, d, &error));
  EXPECT_EQ(d->getColumnType(1), ZNB_TYPE_INTEGER);
  int64_t count = 0;
  d->getRowCount(&count);
  EXPECT_EQ(count, 2);
  d->release();
}

TEST(CopyCursor, ColumnsWithoutRowsAndAnEmptySource) {
  // A source with columns but no rows copies only the names; a source never given columns leaves
  // the target with an empty header row.
  for (const Table& table : {Table{{"a", "b"}}, Table{}}) {
    ZnbStringCursorCreater* source = makeTable(table);
    ZnbStringCursorCreater* target = createStringResidentCursor();
    ZnbString error;
    EXPECT_TRUE(copyCursor(source, target, &error));
    EXPECT_EQ(contents(target), table.empty() ? Table(1) : table);
    source->release();
    target->release();
  }
}

// A creater that records the calls copyCursor makes and fails on request.
class RecordingTarget final : public ZnbStringCursorCreater {
 public:
  std::vector<std::string> calls;
  // record() returns false only when the operation matches this name; an empty name fails nothing.
  std::string failOn;  // the operation that returns false

  bool isResident() override { return false; }
  ZnbString getColumnName(int) override { return ZnbString(); }
  int getColumnCount() override { return 0; }
  ZnbString getValue(int) override { return ZnbString(); }
  // The message copyCursor is expected to hand back when this target fails.
  ZnbString getErrorMessage() override { return S("target says no"); }
  bool getRowCount(int64_t* count) override {
    *count = 0;
    return true;
  }
  int next() override { return 0; }
  void release() override {}
  bool rewind() override { return true; }
  bool addRow() override { return record("addRow"); }
  void setValue(int column, const ZnbString& value) override {
    calls.push_back("set" + std::to_string(column) + "=" + value.asCstr());
  }
  bool endRow() override { return record("endRow"); }
  bool finish() override { return record("finish"); }
  // Always refuses; copyCursor is expected not to depend on it.
  bool copyFrom(ZnbStringCursor*) override { return false; }
  void addColumn(const ZnbString& name) override { calls.push_back(std::string("col:") + name.asCstr()); }
  bool endColumns() override { return record("endColumns"); }

 private:
  bool record(const std::string& op) {
    calls.push_back(op);
    return op != failOn;
  }
};

TEST(CopyCursor, CallsTheTargetInFillingOrder) {
  ZnbStringCursorCreater* source = makeTable({{"a", "b"}, {"1", "2"}});
  RecordingTarget target;
  ZnbString error;
  ASSERT_TRUE(copyCursor(source, &target, &error));
  // Every column name, then endColumns, then for each row addRow, one setValue per cell and
  // endRow, then finish once.
  EXPECT_EQ(target.calls, (std::vector<std::string>{"col:a", "col:b", "endColumns", "addRow", "set0=1", "set1=2",
                                                   "endRow", "finish"}));
  source->release();
}

TEST(CopyCursor, StopsAtTheFirstFailureWithTheTargetsError) {
  struct Row {
    const char* failOn;
    size_t callsMade;
  };
  // With one column and two rows the full run is col:a, endColumns, then three calls per row, then
  // finish: failing endColumns stops at 2 calls, addRow at 3, the first endRow at 5 (addRow, set0,
  // endRow after the first two), finish at 2 + 2 * 3 + 1 = 9.
  for (const Row& row : {Row{"endColumns", 2}, Row{"addRow", 3}, Row{"endRow", 5}, Row{"finish", 9}}) {
    SCOPED_TRACE(row.failOn);
    ZnbStringCursorCreater* source = makeTable({{"a"}, {"1"}, {"2"}});
    RecordingTarget target;
    target.failOn = row.failOn;
    ZnbString error;
    EXPECT_FALSE(copyCursor(source, &target, &error));
    EXPECT_STREQ(error.asCstr(), "target says no");
    EXPECT_EQ(target.calls.size(), row.callsMade);
    source->release();
  }
}

// A source whose next() fails after one row: the copy keeps that row and
// still succeeds, since only next() == 1 continues.
class FailingSource final : public ZnbStringCursor {
 public:
  bool isResident() override { return false; }
  ZnbString getColumnName(int) override { return S("only"); }
  int getColumnCount() override { return 1; }
  ZnbString getValue(int) override { return S("row"); }
  ZnbString getErrorMessage() override { return S("source broke"); }
  bool getRowCount(int64_t* count) override {
    *count = -1;
    return false;
  }
  // The first call gives a row, every later one gives 2, which copyCursor treats as the end.
  int next() override { return ++calls_ == 1 ? 1 : 2; }
  void release() override {}
  // rewind and getRowCount both fail here, and the copy in SourceErrorEndsTheRows still succeeds.
  bool rewind() override { return false; }

 private:
  int calls_ = 0;
};

TEST(CopyCursor, SourceErrorEndsTheRows) {
  FailingSource source;
  ZnbStringCursorCreater* target = createStringResidentCursor();
  ZnbString error;
  EXPECT_TRUE(copyCursor(&source, target, &error));
  EXPECT_EQ(contents(target), (Table{{"only"}, {"row"}}));
  target->release();
}

// copyFrom replaces the target's DATE column with the source's INTEGER and STRING columns and
// carries the typed values; a later copyCursor appends both columns again, keeping their types,
// and a second row.
TEST(CopyCursor, DatavarCopyCarriesTypesAndValues) {
  ZnbDatavarCursorCreater* source = createDatavarResidentCursor();
  source->addColumn(S("n"), ZNB_TYPE_INTEGER);
  source->addColumn(S("s"), ZNB_TYPE_STRING);
  ZnbDatavar n, s;
  n.assign(42);
  s.assign("x");
  source->addRow();
  source->setValue(0, n);
  source->setValue(1, s);
  source->endRow();

  ZnbDatavarCursorCreater* target = createDatavarResidentCursor();
  target->addColumn(S("old"), ZNB_TYPE_DATE);
  ASSERT_TRUE(target->copyFrom(source));
  EXPECT_EQ(target->getColumnCount(), 2);
  EXPECT_EQ(target->getColumnType(0), ZNB_TYPE_INTEGER);
  EXPECT_EQ(target->getColumnType(1), ZNB_TYPE_STRING);
  ASSERT_EQ(target->next(), 1);
  EXPECT_EQ(target->getValue(0).type(), ZNB_TYPE_INTEGER);
  EXPECT_EQ(target->getValue(0).asInt(), 42);
  EXPECT_STREQ(target->getValue(1).asString().asCstr(), "x");
  EXPECT_EQ(target->next(), 0);

  ZnbString error;
  ASSERT_TRUE(copyCursor(source, target, &error));  // appends
  EXPECT_EQ(target->getColumnCount(), 4);
  EXPECT_EQ(target->getColumnType(2), ZNB_TYPE_INTEGER);
  int64_t count = 0;
  target->getRowCount(&count);
  EXPECT_EQ(count, 2);
  source->release();
  target->release();
}

}  // namespace
