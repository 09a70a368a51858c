/*
 * Tests the cursor kind backed by a znwlp row set against the resident cursors. The helpers build
 * typed cells, `fill` defines five columns from `kTypes` and adds rows, and `expectRows` checks
 * the column metadata and row count, then rewinds and compares every cell exactly through
 * `sameValue`. The tests copy rows both ways and read them back. They also pin down the error
 * messages for bad definitions and bad rows, rows written before later columns, and row sets built
 * through the C API and handed to the cursor. `Released` frees each cursor when its test scope
 * ends, including when an ASSERT returns early.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "znb/cursor.h"
#include "znb/date.h"
#include "znb/real.h"
#include "znb/rowset_cursor.h"
#include "znwlp.h"

namespace {

// Scope guard that calls release() on the held cursor when the guard is destroyed. A null pointer
// is skipped. `c` stays public so a test can pass the raw cursor to functions that take a pointer.
template <typename Cursor>
struct Released {
  Cursor* c;
  explicit Released(Cursor* cursor) : c(cursor) {}
  ~Released() {
    if (c != nullptr) c->release();
  }
  Cursor* operator->() const { return c; }
};

ZnbString S(const char* text) { return ZnbString(text, false); }
// Null reads as "<null>", so string expectations can tell a null cell from an empty text.
std::string str(const ZnbString& s) { return s.isNull() ? "<null>" : s.asCstr(); }

int64_t rowCount(ZnbDatavarCursor* c) {
  // Starts at an odd value, so a failing getRowCount that leaves `count` untouched shows up as -7
  // rather than a plausible 0.
  int64_t count = -7;
  EXPECT_TRUE(c->getRowCount(&count));
  return count;
}

ZnbDatavar text(const std::string& s) {
  ZnbDatavar v;
  // The byte count includes the terminating NUL: "abc" is stored as 4 bytes. `sameValue` compares
  // raw bytes, so expected values must be built the same way.
  v.assign(ZNB_TYPE_STRING, s.c_str(), static_cast<unsigned int>(s.size() + 1));
  return v;
}
ZnbDatavar integer(int64_t i) {
  ZnbDatavar v;
  v.assign(i);
  return v;
}
ZnbDatavar real(const char* digits) {
  ZnbReal r;
  r.assign(digits);
  ZnbDatavar v;
  v.assign(r);
  return v;
}
ZnbDatavar boolean(bool b) {
  ZnbDatavar v;
  v.assign(b);
  return v;
}
ZnbDatavar date(double number) {
  ZnbDatavar v;
  v.assign(ZnbDate(number));
  return v;
}

// Exact equality: same type; decimals by value, dates by their number (every
// millisecond counts), texts byte for byte.
testing::AssertionResult sameValue(const ZnbDatavar& a, const ZnbDatavar& b) {
  // Two nulls are equal whatever their types. One null against a value fails before the types are
  // compared.
  if (a.isNull() || b.isNull()) {
    if (a.isNull() && b.isNull()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "one is null: " << str(a.asString()) << " / " << str(b.asString());
  }
  if (a.type() != b.type()) return testing::AssertionFailure() << "types " << a.type() << " and " << b.type();
  bool same = false;
  switch (a.type()) {
    case ZNB_TYPE_REAL:
      same = a.asReal().compare(b.asReal()) == 0;
      break;
    case ZNB_TYPE_DATE:
      same = a.asDate().asDouble() == b.asDate().asDouble();
      break;
    case ZNB_TYPE_STRING: {
      unsigned int sa = 0, sb = 0;
      const void* pa = a.getRaw(&sa);
      const void* pb = b.getRaw(&sb);
      // Raw size, raw bytes and length() must all agree, so invalid UTF-8 and texts that differ
      // only in their raw form are told apart.
      same = sa == sb && std::memcmp(pa, pb, sa) == 0 && a.length() == b.length();
      break;
    }
    default:
      same = a.compare(b) == 0;
  }
  if (same) return testing::AssertionSuccess();
  return testing::AssertionFailure() << str(a.asString()) << " != " << str(b.asString());
}

// Column i of every cursor built by `fill` has type kTypes[i]. `expectRows` checks the same order.
const znbType kTypes[] = {ZNB_TYPE_BOOLEAN, ZNB_TYPE_INTEGER, ZNB_TYPE_REAL, ZNB_TYPE_STRING, ZNB_TYPE_DATE};

// Rows of every supported type, extremes, nulls in every column, texts of
// invalid UTF-8, of many scripts, empty, and of 1 MB.
std::vector<std::vector<ZnbDatavar>> sampleRows() {
  std::vector<std::vector<ZnbDatavar>> rows;
  rows.push_back({boolean(true), integer(INT64_MIN), real("-1234567890123456789012345678901234567890.123456789012"),
                  text("Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x98\x80"), date(738000.5 + 123.0 / 86400000.0)});
  rows.push_back({boolean(false), integer(INT64_MAX), real("0.000000000000000000000000000001"),
                  text("bad \xFF\xC3 utf-8 \xED\xA0\x80"), date(1.0)});
  // A row that is null in every column.
  rows.push_back({ZnbDatavar(), ZnbDatavar(), ZnbDatavar(), ZnbDatavar(), ZnbDatavar()});
  rows.push_back({boolean(true), integer(0), real("12.50"), text(""), date(3652059.999988426)});
  // 1 << 20 is 1,048,576 bytes of 'm'.
  rows.push_back({ZnbDatavar(), integer(-1), real("1E+5000"), text(std::string(1 << 20, 'm')), ZnbDatavar()});
  return rows;
}

// Returns `c` so that a freshly created cursor can be filled and handed straight to `Released` in
// one expression.
ZnbDatavarCursorCreater* fill(ZnbDatavarCursorCreater* c, const std::vector<std::vector<ZnbDatavar>>& rows) {
  const char* names[] = {"flag", "count", "amount", "name", "when"};
  for (int i = 0; i < 5; ++i) c->addColumn(S(names[i]), kTypes[i]);
  EXPECT_TRUE(c->endColumns()) << str(c->getErrorMessage());
  for (const auto& row : rows) {
    EXPECT_TRUE(c->addRow());
    // A row shorter than five cells leaves the remaining cells unset.
    for (size_t i = 0; i < row.size(); ++i) c->setValue(static_cast<int>(i), row[i]);
    EXPECT_TRUE(c->endRow()) << str(c->getErrorMessage());
  }
  EXPECT_TRUE(c->finish());
  return c;
}

// Returns void because it uses ASSERT. It rewinds before reading, so it can be called again on the
// same cursor. Only column 3 has its name checked.
void expectRows(ZnbDatavarCursor* c, const std::vector<std::vector<ZnbDatavar>>& rows) {
  ASSERT_EQ(c->getColumnCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c->getColumnType(i), kTypes[i]);
  EXPECT_EQ(str(c->getColumnName(3)), "name");
  EXPECT_EQ(rowCount(c), static_cast<int64_t>(rows.size()));
  ASSERT_TRUE(c->rewind());
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(c->next(), 1) << r;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(sameValue(c->getValue(i), rows[r][i])) << "row " << r << " column " << i;
  }
  // After the last row, next() reports 0 for no more rows.
  EXPECT_EQ(c->next(), 0);
}

TEST(WlpCursor, CopiesBothWaysWithTheResidentCursorsExactly) {
  const auto rows = sampleRows();
  Released<ZnbDatavarCursorCreater> resident(fill(createDatavarResidentCursor(), rows));
  Released<ZnbDatavarWlpCursor> wlp(createDatavarWlpCursor());
  ASSERT_NE(wlp.c, nullptr);
  // Copies from the resident cursor into the WLP cursor, which afterwards still reports itself as
  // resident.
  ASSERT_TRUE(wlp->copyFrom(resident.c)) << str(wlp->getErrorMessage());
  expectRows(wlp.c, rows);
  EXPECT_TRUE(wlp->isResident());

  Released<ZnbDatavarCursorCreater> back(createDatavarResidentCursor());
  ZnbString error;
  // The free copyCursor copies the other way, from the WLP cursor into a new resident cursor.
  ASSERT_TRUE(copyCursor(wlp.c, back.c, &error));
  expectRows(back.c, rows);

  // Filled directly, read twice (a rewind starts again).
  Released<ZnbDatavarWlpCursor> direct(createDatavarWlpCursor());
  fill(direct.c, rows);
  expectRows(direct.c, rows);
  expectRows(direct.c, rows);
}

TEST(WlpCursor, StringCursorsCopyBothWays) {
  // nullptr marks a null cell. The rows also mix an empty text, non-ASCII bytes and invalid UTF-8.
  const std::vector<std::vector<const char*>> rows = {
      {"a", "\xC3\xA9t\xC3\xA9", nullptr}, {"", nullptr, "bad \xFF\xFE"}, {nullptr, nullptr, nullptr}};
  Released<ZnbStringCursorCreater> resident(createStringResidentCursor());
  for (const char* name : {"x", "y", "z"}) resident->addColumn(S(name));
  resident->endColumns();
  for (const auto& row : rows) {
    resident->addRow();
    // A null cell is a default ZnbString, not an empty text.
    for (int i = 0; i < 3; ++i) resident->setValue(i, row[i] ? ZnbString(row[i], true) : ZnbString());
    resident->endRow();
  }
  auto expect = [&](ZnbStringCursor* c) {
    ASSERT_EQ(c->getColumnCount(), 3);
    EXPECT_EQ(str(c->getColumnName(2)), "z");
    // The lambda is used on cursors just filled by a copy, so it rewinds before reading.
    c->rewind();
    for (const auto& row : rows) {
      ASSERT_EQ(c->next(), 1);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(str(c->getValue(i)), row[i] ? row[i] : "<null>");
    }
    EXPECT_EQ(c->next(), 0);
  };
  Released<ZnbStringWlpCursor> wlp(createStringWlpCursor());
  ASSERT_NE(wlp.c, nullptr);
  ZnbString error;
  ASSERT_TRUE(copyCursor(resident.c, wlp.c, &error)) << str(error);
  expect(wlp.c);
  Released<ZnbStringCursorCreater> back(createStringResidentCursor());
  ASSERT_TRUE(back->copyFrom(wlp.c));
  expect(back.c);
}

TEST(WlpCursor, ColumnDefinitionErrors) {
  Released<ZnbDatavarWlpCursor> c(createDatavarWlpCursor());
  // With no columns defined there is no row set. next() returns 2 and sets the error text.
  EXPECT_EQ(c->next(), 2);
  EXPECT_EQ(str(c->getErrorMessage()), "Rowset missing");
  EXPECT_FALSE(c->addRow()) << "no row set to add to";
  EXPECT_EQ(rowCount(c.c), 0);
  EXPECT_EQ(c->getRowSet(), nullptr);

  // endColumns with nothing added fails rather than making an empty row set.
  EXPECT_FALSE(c->endColumns());
  EXPECT_EQ(str(c->getErrorMessage()), "Cannot create zero columns");

  // A Binary column cannot hold its values: the row set is made (the column
  // holds nulls only) but the definition is reported as failed.
  c->addColumn(S("id"), ZNB_TYPE_INTEGER);
  c->addColumn(S("picture"), ZNB_TYPE_BINARY);
  EXPECT_FALSE(c->endColumns());
  EXPECT_EQ(str(c->getErrorMessage()), "Data type not supported");
  // getRowSet hands out the underlying znwlp row set, so the C API can inspect the column type it
  // stored.
  auto* rs = static_cast<znwlpRowSet*>(c->getRowSet());
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(znwlpRowSet_getColumnType(rs, 1), ZNWLP_UNSUPPORTED);
  EXPECT_EQ(c->getColumnType(1), ZNB_TYPE_BINARY);
  // Index 2 is past the two columns and reports UNKNOWN. A negative index gives a null name.
  EXPECT_EQ(c->getColumnType(2), ZNB_TYPE_UNKNOWN);
  EXPECT_TRUE(c->getColumnName(-1).isNull());
}

// Bad rows fail alone: the row is not stored, the rows around it are.
TEST(WlpCursor, BadRowsFailAlone) {
  Released<ZnbDatavarWlpCursor> c(createDatavarWlpCursor());
  c->addColumn(S("n"), ZNB_TYPE_INTEGER);
  c->addColumn(S("s"), ZNB_TYPE_STRING);
  ASSERT_TRUE(c->endColumns());
  ZnbDatavar unknown;
  // A value of unknown type with three raw bytes and no terminating NUL.
  unknown.assign(ZNB_TYPE_UNKNOWN, "raw", 3);
  struct Case {
    const char* name;
    int column;
    ZnbDatavar value;
    const char* error;
  };
  const Case cases[] = {
      {"wider than the columns", 2, integer(5), "Column index out of range"},
      {"negative column", -1, integer(5), "Column index out of range"},
      {"raw value", 0, unknown, "Data type not supported"},
  };
  // All cases share one cursor. Each failed row is dropped, so the later count of 2 also proves
  // none of them was stored.
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.name);
    ASSERT_TRUE(c->addRow());
    c->setValue(0, integer(1));
    // Column 0 is set validly first, so the bad cell alone makes endRow fail.
    c->setValue(bad.column, bad.value);
    EXPECT_FALSE(c->endRow());
    EXPECT_EQ(str(c->getErrorMessage()), bad.error);
  }
  // Narrower rows read null; a value of another type reads back as written.
  ASSERT_TRUE(c->addRow());
  c->setValue(0, text("not a number"));
  ASSERT_TRUE(c->endRow());
  c->setValue(0, integer(9));  // no open row: ignored
  ASSERT_TRUE(c->addRow());
  c->setValue(1, integer(7));
  c->setValue(1, ZnbDatavar());  // a later null wins
  ASSERT_TRUE(c->endRow());
  // Only the two rows that ended successfully are counted.
  EXPECT_EQ(rowCount(c.c), 2);
  ASSERT_EQ(c->next(), 1);
  EXPECT_TRUE(sameValue(c->getValue(0), text("not a number")));
  EXPECT_TRUE(c->getValue(1).isNull());
  // Column 2 lies beyond the two defined columns and reads null instead of failing.
  EXPECT_TRUE(c->getValue(2).isNull());
  ASSERT_EQ(c->next(), 1);
  EXPECT_TRUE(c->getValue(0).isNull());
  EXPECT_TRUE(c->getValue(1).isNull());
  EXPECT_EQ(c->next(), 0);
  // Once next() has returned 0, every cell reads null.
  EXPECT_TRUE(c->getValue(0).isNull()) << "no current row after the end";
}

TEST(WlpCursor, TheCallersValuesMayChangeAfterSetValue) {
  Released<ZnbStringWlpCursor> c(createStringWlpCursor());
  c->addColumn(S("s"));
  ASSERT_TRUE(c->endColumns());
  // Nine bytes including the NUL. The memcpy below overwrites the eight letters and keeps the
  // terminator.
  char buffer[] = "original";
  ASSERT_TRUE(c->addRow());
  c->setValue(0, ZnbString(buffer, true));  // borrowed: the cursor must copy now
  std::memcpy(buffer, "changed!", 8);
  ASSERT_TRUE(c->endRow());
  ASSERT_EQ(c->next(), 1);
  EXPECT_EQ(str(c->getValue(0)), "original");
}

// Opening a row while one is open, and defining columns after rows exist,
// keep what was written (new cells read null).
TEST(WlpCursor, OpenRowsAndLaterColumnsKeepRows) {
  Released<ZnbDatavarWlpCursor> c(createDatavarWlpCursor());
  c->addColumn(S("a"), ZNB_TYPE_INTEGER);
  ASSERT_TRUE(c->endColumns());
  ASSERT_TRUE(c->addRow());
  c->setValue(0, integer(1));
  // The first row, holding 1, is stored when the second addRow opens a new row. The count below is
  // therefore 1.
  ASSERT_TRUE(c->addRow());
  c->setValue(0, integer(2));
  EXPECT_EQ(rowCount(c.c), 1) << "the open row is not counted";
  ASSERT_TRUE(c->endRow());
  // Moves past the first row before columns are added. The rewind further down must start from row
  // one again.
  ASSERT_EQ(c->next(), 1);

  // A column added after endColumns extends the schema. Rows already written read null in the new
  // column.
  c->addColumn(S("b"), ZNB_TYPE_STRING);
  ASSERT_TRUE(c->endColumns());
  ASSERT_TRUE(c->addRow());
  c->setValue(0, integer(3));
  c->setValue(1, text("three"));
  ASSERT_TRUE(c->endRow());
  EXPECT_EQ(rowCount(c.c), 3);
  c->rewind();
  std::vector<std::string> seen;
  while (c->next() == 1) seen.push_back(str(c->getValue(0).asString()) + "," + str(c->getValue(1).asString()));
  EXPECT_EQ(seen, (std::vector<std::string>{"1,<null>", "2,<null>", "3,three"}));
}

TEST(WlpCursor, RowSetsHandedInAndOut) {
  znwlpRowSet* rs = nullptr;
  // Column codes for the C row set, ended by 0.
  const char codes[] = {ZNWLP_INT32, ZNWLP_DOUBLE, ZNWLP_TEXT, 0};
  ASSERT_EQ(znwlpRowSet_create(&rs, ZNWLP_CELL_VERSION, codes), ZNWLP_OK);
  znwlpCell row[3];
  // Zeroed first, so every field not set below is 0.
  std::memset(row, 0, sizeof row);
  row[0].type = ZNWLP_INT32;
  row[0].present = 1;
  row[0].value.i32 = -5;
  row[1].type = ZNWLP_DOUBLE;
  row[1].present = 1;
  row[1].value.d = 0.25;
  row[2].type = ZNWLP_TEXT;
  row[2].present = 1;
  row[2].value.text = "made elsewhere";
  // 14 is the byte length of "made elsewhere", with no NUL counted.
  row[2].length = 14;
  ASSERT_EQ(znwlpRowSet_addRow(rs, row), ZNWLP_OK);

  Released<ZnbDatavarWlpCursor> c(createDatavarWlpCursor());
  c->addColumn(S("old"), ZNB_TYPE_STRING);
  // Handing in a row set drops the pending column "old": the column count below is 0.
  c->setRowSet(rs);
  EXPECT_EQ(c->getRowSet(), rs);
  EXPECT_EQ(c->getColumnCount(), 0);
  EXPECT_EQ(rowCount(c.c), 1);
  ASSERT_EQ(c->next(), 1);
  EXPECT_TRUE(c->getValue(0).isNull()) << "no columns defined yet";
  // All four are declared STRING, yet the cells read back with the types stored in the row set:
  // integer, real and text. The fourth column has no cell in the row set.
  for (const char* name : {"i", "d", "t", "beyond the row set"}) c->addColumn(S(name), ZNB_TYPE_STRING);
  EXPECT_TRUE(sameValue(c->getValue(0), integer(-5)));
  EXPECT_TRUE(sameValue(c->getValue(1), real("0.25")));
  EXPECT_TRUE(sameValue(c->getValue(2), text("made elsewhere")));
  EXPECT_TRUE(c->getValue(3).isNull());

  // Copied out, the cells read as the variants they hold.
  Released<ZnbDatavarCursorCreater> out(createDatavarResidentCursor());
  ZnbString error;
  ASSERT_TRUE(copyCursor(c.c, out.c, &error));
  out->rewind();
  ASSERT_EQ(out->next(), 1);
  // The double cell copied out converts to the text "0.25".
  EXPECT_EQ(str(out->getValue(1).asString()), "0.25");
  c->setRowSet(rs);  // handing back the row set held keeps it
  EXPECT_EQ(c->getRowSet(), rs);
  EXPECT_EQ(rowCount(c.c), 1);

  // Without a row set the cursor is back to the state where next() reports the error code 2.
  c->setRowSet(nullptr);
  EXPECT_EQ(c->getRowSet(), nullptr);
  EXPECT_EQ(c->next(), 2);
}

TEST(WlpCursor, CopyFromReplacesAndCopyOntoItselfKeeps) {
  const auto rows = sampleRows();
  Released<ZnbDatavarWlpCursor> c(createDatavarWlpCursor());
  fill(c.c, {rows[0]});
  // Copying from itself keeps the single row.
  ASSERT_TRUE(c->copyFrom(c.c));
  expectRows(c.c, {rows[0]});
  Released<ZnbDatavarCursorCreater> other(fill(createDatavarResidentCursor(), {rows[1], rows[3]}));
  // Copying from another cursor replaces the rows. `expectRows` checks for exactly two rows, not
  // three.
  ASSERT_TRUE(c->copyFrom(other.c));
  expectRows(c.c, {rows[1], rows[3]});
}

}  // namespace
