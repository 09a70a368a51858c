/*
 * Tests the resident string and datavar cursors: filling with addColumn and endColumns, then
 * addRow, setValue and endRow per row, then finish, and reading with next, getValue and rewind.
 * Released releases the cursor when a test ends. The tests pin down the rules a change must keep:
 * a row still open is neither counted nor read, reads outside a row or past its cells give null,
 * setValue lengthens a row past the columns, borrowed text is copied, null stays apart from empty,
 * and a failed allocation is reported through the following status calls. mempool_faults makes
 * allocations fail on demand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/mempool_faults.h"
#include "tests/testing/concat.h"
#include "znb/cursor.h"

namespace {

using znb::testing::concat;

// Owns a cursor for the length of a test.
template <typename Cursor>
struct Released {
  // Public so a test can pass the bare pointer to helpers that take the base cursor type.
  Cursor* c;
  explicit Released(Cursor* cursor) : c(cursor) {}
  ~Released() {
    if (c != nullptr) c->release();
  }
  Cursor* operator->() const { return c; }
};

ZnbString S(const char* text) { return ZnbString(text, false); }

int64_t rowCount(ZnbStringCursor* c) {
  // Starting at -7 makes a getRowCount that never writes its result show up as a wrong count.
  int64_t count = -7;
  EXPECT_TRUE(c->getRowCount(&count));
  return count;
}

// The results of next() until it has returned 0 twice.
std::vector<int> nextRun(ZnbStringCursor* c) {
  std::vector<int> results;
  int zeros = 0;
  // The cap of 100 stops a cursor whose next() never returns 0 from looping forever.
  while (zeros < 2 && results.size() < 100) {
    results.push_back(c->next());
    if (results.back() == 0) ++zeros;
  }
  return results;
}

// A fresh cursor has nothing to read: any index, even -1, reads null, and the status calls succeed
// though nothing was added.
TEST(ResidentStringCursor, NewCursorIsEmptyAndEveryIndexReadsNull) {
  Released<ZnbStringCursorCreater> c(createStringResidentCursor());
  ASSERT_NE(c.c, nullptr);
  EXPECT_TRUE(c->isResident());
  EXPECT_EQ(c->getColumnCount(), 0);
  EXPECT_EQ(rowCount(c.c), 0);
  EXPECT_EQ(c->next(), 0);
  EXPECT_TRUE(c->getValue(0).isNull());
  EXPECT_TRUE(c->getColumnName(0).isNull());
  EXPECT_TRUE(c->getColumnName(-1).isNull());
  EXPECT_TRUE(c->getErrorMessage().isNull());
  EXPECT_TRUE(c->rewind());
  EXPECT_TRUE(c->endColumns());
  EXPECT_TRUE(c->finish());
}

// next() returns 1 per row and then 0 each time after; values are null before the first row and
// after the last, and rewind starts again at row 0.
TEST(ResidentStringCursor, ReadsRowsInOrderAndStaysPastTheEnd) {
  Released<ZnbStringCursorCreater> c(createStringResidentCursor());
  c->addColumn(S("a"));
  c->addColumn(S("b"));
  ASSERT_TRUE(c->endColumns());
  for (const char* row : {"r0", "r1"}) {
    ASSERT_TRUE(c->addRow());
    c->setValue(0, S(row));
    c->setValue(1, S((std::string(row) + "b").c_str()));
    ASSERT_TRUE(c->endRow());
  }
  ASSERT_TRUE(c->finish());
  EXPECT_EQ(rowCount(c.c), 2);
  EXPECT_TRUE(c->getValue(0).isNull()) << "before the first row";

  EXPECT_EQ(c->next(), 1);
  EXPECT_STREQ(c->getValue(0).asCstr(), "r0");
  EXPECT_STREQ(c->getValue(1).asCstr(), "r0b");
  EXPECT_EQ(c->next(), 1);
  EXPECT_STREQ(c->getValue(0).asCstr(), "r1");
  EXPECT_EQ(c->next(), 0);
  EXPECT_TRUE(c->getValue(0).isNull()) << "after the last row";
  EXPECT_EQ(c->next(), 0);

  EXPECT_TRUE(c->rewind());
  EXPECT_EQ(c->next(), 1);
  EXPECT_STREQ(c->getValue(0).asCstr(), "r0");
  EXPECT_STREQ(c->getColumnName(1).asCstr(), "b");
  EXPECT_TRUE(c->getColumnName(2).isNull());
}

TEST(ResidentStringCursor, OpenRowIsLeftOutOfCountAndReading) {
  Released<ZnbStringCursorCreater> c(createStringResidentCursor());
  c->addColumn(S("a"));
  c->addRow();
  c->setValue(0, S("closed"));
  c->endRow();
  // The second row is open, so the count is 1 and reading ends after the first row.
  c->addRow();
  c->setValue(0, S("open"));
  EXPECT_EQ(rowCount(c.c), 1);
  EXPECT_EQ(nextRun(c.c), (std::vector<int>{1, 0, 0}));

  // The cursor stays one past the end it saw; closing the row makes it
  // readable after a rewind.
  EXPECT_TRUE(c->endRow());
  EXPECT_EQ(rowCount(c.c), 2);
  c->rewind();
  EXPECT_EQ(nextRun(c.c), (std::vector<int>{1, 1, 0, 0}));
}

// addRow while a row is open closes it, so both rows are kept in order.
TEST(ResidentStringCursor, AddRowWhileOpenKeepsThePreviousRow) {
  Released<ZnbStringCursorCreater> c(createStringResidentCursor());
  c->addRow();
  c->setValue(0, S("first"));
  c->addRow();  // no endRow in between
  c->setValue(0, S("second"));
  c->endRow();
  EXPECT_EQ(rowCount(c.c), 2);
  ASSERT_EQ(c->next(), 1);
  EXPECT_STREQ(c->getValue(0).asCstr(), "first");
  ASSERT_EQ(c->next(), 1);
  EXPECT_STREQ(c->getValue(0).asCstr(), "second");
}

// Writing cell 5 of a two-column cursor makes the row six cells long, with 1 to 4 null. A negative
// index, or a write with no row open, is dropped. The column count stays 2, and the next row,
// given no cells, reads null everywhere.
TEST(ResidentStringCursor, SetValueLengthensTheRowAndIgnoresBadWrites) {
  Released<ZnbStringCursorCreater> c(createStringResidentCursor());
  c->addColumn(S("a"));
  c->addColumn(S("b"));
  c->setValue(0, S("no row open"));  // ignored
  c->addRow();
  c->setValue(5, S("six"));
  c->setValue(-1, S("negative"));  // ignored
  c->setValue(0, S("one"));
  c->setValue(0, S("one again"));  // overwrites
  c->endRow();
  c->setValue(1, S("closed"));  // ignored: the row is closed
  c->addRow();                  // a second row, no cells
  c->endRow();

  EXPECT_EQ(c->getColumnCount(), 2) << "writes never change the columns";
  ASSERT_EQ(c->next(), 1);
  EXPECT_STREQ(c->getValue(0).asCstr(), "one again");
  for (int i : {1, 2, 3, 4, 6, -1}) EXPECT_TRUE(c->getValue(i).isNull()) << i;
  EXPECT_STREQ(c->getValue(5).asCstr(), "six");
  ASSERT_EQ(c->next(), 1);
  EXPECT_TRUE(c->getValue(0).isNull()) << "an empty row after a long one";
  EXPECT_TRUE(c->getValue(5).isNull());
}

// A null column name or value stays null, while an empty one stays non-null with length 0.
TEST(ResidentStringCursor, KeepsNullApartFromEmpty) {
  Released<ZnbStringCursorCreater> c(createStringResidentCursor());
  c->addColumn(ZnbString());
  c->addColumn(S(""));
  c->addRow();
  c->setValue(0, ZnbString());
  c->setValue(1, S(""));
  c->endRow();
  EXPECT_TRUE(c->getColumnName(0).isNull());
  EXPECT_FALSE(c->getColumnName(1).isNull());
  ASSERT_EQ(c->next(), 1);
  EXPECT_TRUE(c->getValue(0).isNull());
  EXPECT_FALSE(c->getValue(1).isNull());
  EXPECT_EQ(c->getValue(1).length(), 0u);
}

// A cursor outlives the call that filled it, so it may not keep borrowed
// text: the caller's buffer is gone (or reused) by the time it is read.
TEST(ResidentStringCursor, CopiesBorrowedTextItIsGiven) {
  Released<ZnbStringCursorCreater> c(createStringResidentCursor());
  char buffer[16];
  std::strcpy(buffer, "column");
  c->addColumn(ZnbString(buffer, true));
  c->addRow();
  std::strcpy(buffer, "cell");
  c->setValue(0, ZnbString(buffer, true));
  c->endRow();
  std::strcpy(buffer, "reused");
  EXPECT_STREQ(c->getColumnName(0).asCstr(), "column");
  ASSERT_EQ(c->next(), 1);
  EXPECT_STREQ(c->getValue(0).asCstr(), "cell");
}

// Names need not be unique, and a column added after rows leaves the row count alone.
TEST(ResidentStringCursor, DuplicateNamesAndColumnsAfterRows) {
  Released<ZnbStringCursorCreater> c(createStringResidentCursor());
  c->addColumn(S("x"));
  c->addRow();
  c->setValue(0, S("v"));
  c->endRow();
  c->addColumn(S("x"));
  EXPECT_EQ(c->getColumnCount(), 2);
  EXPECT_STREQ(c->getColumnName(0).asCstr(), "x");
  EXPECT_STREQ(c->getColumnName(1).asCstr(), "x");
  EXPECT_EQ(rowCount(c.c), 1);
}

// Enough rows of uneven length to cross the storage's internal chunks.
TEST(ResidentStringCursor, ManyRowsOfUnevenLengthReadBack) {
  Released<ZnbStringCursorCreater> c(createStringResidentCursor());
  constexpr int kRows = 3000;
  for (int r = 0; r < kRows; ++r) {
    ASSERT_TRUE(c->addRow());
    // r % 4 gives rows of one to four cells: row 5 has cells 0 and 1. The reading loop checks up
    // to cell 4, which is always null.
    for (int col = 0; col <= r % 4; ++col) {
      c->setValue(col, S((std::to_string(r) + ":" + std::to_string(col)).c_str()));
    }
    ASSERT_TRUE(c->endRow());
  }
  EXPECT_EQ(rowCount(c.c), kRows);
  for (int r = 0; r < kRows; ++r) {
    ASSERT_EQ(c->next(), 1) << r;
    for (int col = 0; col < 5; ++col) {
      if (col <= r % 4) {
        ASSERT_STREQ(c->getValue(col).asCstr(), (std::to_string(r) + ":" + std::to_string(col)).c_str());
      } else {
        ASSERT_TRUE(c->getValue(col).isNull()) << r << ":" << col;
      }
    }
  }
  EXPECT_EQ(c->next(), 0);
}

// The row being read keeps its cells while rows are added behind it (enough
// of them for new storage), and a copy onto the cursor starts reading anew.
TEST(ResidentStringCursor, RowBeingReadStaysWhileRowsAreAdded) {
  Released<ZnbStringCursorCreater> c(createStringResidentCursor());
  c->addColumn(S("a"));
  c->addColumn(S("b"));
  c->addRow();
  c->setValue(0, S("x0"));
  c->setValue(1, S("y0"));
  c->endRow();
  ASSERT_EQ(c->next(), 1);
  // Each new row sets cell 2, yet the row being read, row 0, still reads null there: lengthening
  // one row never lengthens another.
  for (int r = 1; r < 400; ++r) {
    c->addRow();
    c->setValue(0, S(concat("x", r).c_str()));
    c->setValue(1, S(concat("y", r).c_str()));
    c->setValue(2, S("z"));  // lengthens only the new row
    c->endRow();
    ASSERT_STREQ(c->getValue(0).asCstr(), "x0") << r;
    ASSERT_STREQ(c->getValue(1).asCstr(), "y0") << r;
    ASSERT_TRUE(c->getValue(2).isNull()) << r;
  }
  for (int r = 1; r < 400; ++r) {
    ASSERT_EQ(c->next(), 1) << r;
    ASSERT_STREQ(c->getValue(1).asCstr(), concat("y", r).c_str());
    ASSERT_STREQ(c->getValue(2).asCstr(), "z");
    ASSERT_TRUE(c->getValue(3).isNull());
    ASSERT_TRUE(c->getValue(-1).isNull());
  }
  EXPECT_EQ(c->next(), 0);
  EXPECT_TRUE(c->getValue(0).isNull());

  Released<ZnbStringCursorCreater> other(createStringResidentCursor());
  other->addColumn(S("a"));
  other->addRow();
  other->setValue(0, S("copied"));
  other->endRow();
  c->rewind();
  ASSERT_EQ(c->next(), 1);
  // The copy replaces the rows under the current position, so reading restarts before the first
  // copied row.
  ASSERT_TRUE(c->copyFrom(other.c));
  EXPECT_TRUE(c->getValue(0).isNull()) << "before the first row of the copy";
  ASSERT_EQ(c->next(), 1);
  EXPECT_STREQ(c->getValue(0).asCstr(), "copied");
}

// Copying a text fails for lack of memory: nothing is thrown, the cursor keeps
// what it held, and the next status call reports the failure once.
TEST(ResidentStringCursor, RunningOutOfMemoryIsReportedAndKeepsTheCursor) {
  Released<ZnbStringCursorCreater> c(createStringResidentCursor());
  c->addColumn(S("a"));
  ASSERT_TRUE(c->endColumns());
  c->addRow();
  c->setValue(0, S("kept"));
  char buffer[] = "lost";
  // While the pool is failing, the borrowed column name and both cell writes are lost; "kept",
  // written before, stays in cell 0 and cell 3 stays null.
  znb::testing::setMemPoolFailAfter(0);
  c->addColumn(ZnbString(buffer, true));  // borrowed: the cursor must copy it
  EXPECT_FALSE(c->endColumns());
  c->setValue(0, ZnbString(buffer, true));
  c->setValue(3, ZnbString(buffer, true));
  znb::testing::setMemPoolFailAfter(-1);

  // Each status call reports what failed since the one before it: endColumns the column, endRow
  // the two cells, so finish has nothing left and succeeds.
  EXPECT_FALSE(c->endRow());
  EXPECT_FALSE(c->getErrorMessage().isNull());
  EXPECT_TRUE(c->finish()) << "a failure is reported once";
  EXPECT_EQ(c->getColumnCount(), 1);
  ASSERT_EQ(c->next(), 1);
  EXPECT_STREQ(c->getValue(0).asCstr(), "kept");
  EXPECT_TRUE(c->getValue(3).isNull());
}

// Column types are kept as given, and any index outside the columns gives ZNB_TYPE_UNKNOWN. Values
// keep their own types, including a 64-bit integer of 1 << 40 = 1099511627776, too large for 32
// bits.
TEST(ResidentDatavarCursor, KeepsColumnTypesAndValuesOfEveryKind) {
  Released<ZnbDatavarCursorCreater> c(createDatavarResidentCursor());
  ASSERT_NE(c.c, nullptr);
  EXPECT_TRUE(c->isResident());
  EXPECT_EQ(c->getColumnType(0), ZNB_TYPE_UNKNOWN) << "no columns yet";
  c->addColumn(S("flag"), ZNB_TYPE_BOOLEAN);
  c->addColumn(S("n"), ZNB_TYPE_INTEGER);
  c->addColumn(S("text"), ZNB_TYPE_STRING);
  c->addColumn(S("when"), ZNB_TYPE_DATE);
  EXPECT_TRUE(c->endColumns());
  EXPECT_EQ(c->getColumnCount(), 4);
  EXPECT_EQ(c->getColumnType(0), ZNB_TYPE_BOOLEAN);
  EXPECT_EQ(c->getColumnType(1), ZNB_TYPE_INTEGER);
  EXPECT_EQ(c->getColumnType(3), ZNB_TYPE_DATE);
  EXPECT_EQ(c->getColumnType(4), ZNB_TYPE_UNKNOWN);
  EXPECT_EQ(c->getColumnType(-1), ZNB_TYPE_UNKNOWN);
  EXPECT_STREQ(c->getColumnName(2).asCstr(), "text");

  ZnbDatavar flag, n, text;
  flag.assign(true);
  n.assign(int64_t{1} << 40);
  text.assign("abc");
  c->addRow();
  c->setValue(0, flag);
  c->setValue(1, n);
  c->setValue(2, text);
  c->setValue(6, text);  // lengthens past the columns; types are not checked
  c->endRow();
  text.assign("changed");  // the cursor keeps its own value

  int64_t count = 0;
  ASSERT_TRUE(c->getRowCount(&count));
  EXPECT_EQ(count, 1);
  ASSERT_EQ(c->next(), 1);
  EXPECT_EQ(c->getValue(0).type(), ZNB_TYPE_BOOLEAN);
  EXPECT_TRUE(c->getValue(0).asBool());
  EXPECT_EQ(c->getValue(1).asInt64(), int64_t{1} << 40);
  EXPECT_STREQ(c->getValue(2).asString().asCstr(), "abc");
  EXPECT_TRUE(c->getValue(3).isNull());
  EXPECT_TRUE(c->getValue(5).isNull());
  EXPECT_STREQ(c->getValue(6).asString().asCstr(), "abc");
  EXPECT_TRUE(c->getValue(7).isNull());
  EXPECT_EQ(c->next(), 0);
  EXPECT_EQ(c->next(), 0);
  EXPECT_TRUE(c->getErrorMessage().isNull());
}

// The datavar cursor keeps the string cursor's rule: an open row is not counted and next() stops
// before it.
TEST(ResidentDatavarCursor, OpenRowIsLeftOutOfCountAndReading) {
  Released<ZnbDatavarCursorCreater> c(createDatavarResidentCursor());
  ZnbDatavar v;
  v.assign(1);
  c->addRow();
  c->setValue(0, v);
  c->endRow();
  c->addRow();
  int64_t count = 0;
  ASSERT_TRUE(c->getRowCount(&count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(c->next(), 1);
  EXPECT_EQ(c->next(), 0);
  EXPECT_EQ(c->next(), 0);
}

}  // namespace
