/*
 * Exercises a row-set store through its C interface. A set is created from a zero-terminated
 * string of column type codes, filled by znwlpRowSet_addRow from cell arrays the caller owns, and
 * read back through a cursor that znwlpRowSet_nextRow and znwlpRowSet_seekRow move. The tests
 * check that each cell type survives the round trip with its value copied out of the caller's
 * buffers, and that null cells take their column's type code. They also check that a rejected row
 * stores nothing, and that the cursor reports ZNWLP_END and resumes once rows are appended. The
 * RowSet wrapper pairs create with destroy, so a set made through it is freed when the test leaves
 * scope.
 */
#include "znwlp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Zeroes the whole cell first, so union bytes, length and status start at 0 and fields a test
// leaves unset compare predictably. The cell comes back marked present, so a caller makes a null
// by clearing present afterwards.
znwlpCell cellOf(uint8_t type) {
  znwlpCell c;
  std::memset(&c, 0, sizeof c);
  c.type = type;
  c.present = 1;
  return c;
}

// Stores the caller's pointer as is, with the byte count narrowed to 32 bits. The tests below show
// the store copies the bytes during addRow, because they overwrite or free the source afterwards
// and still read the original text.
znwlpCell textCell(const char* text, size_t length) {
  znwlpCell c = cellOf(ZNWLP_TEXT);
  c.value.text = text;
  c.length = static_cast<uint32_t>(length);
  return c;
}

// A row set with the given column codes; fails the test when it cannot be made.
struct RowSet {
  // Uses EXPECT rather than ASSERT because a constructor cannot return out of the test. When
  // creation fails, later calls receive whatever create left in rs.
  explicit RowSet(const char* codes) { EXPECT_EQ(znwlpRowSet_create(&rs, ZNWLP_CELL_VERSION, codes), ZNWLP_OK); }
  // Runs even when creation failed, so destroy receives whatever create left in rs.
  ~RowSet() { znwlpRowSet_destroy(rs); }
  znwlpRowSet* rs = nullptr;
};

// Nine columns cover each value type, with a second text column that receives a cell typed INT64.
// The first row carries boundary values; the second row is mostly nulls and is added after the
// caller's buffers have been overwritten.
TEST(RowSetLibrary, EveryTypeRoundTripsAndIsCopied) {
  // The trailing 0 ends the code list and is not a column, so the count is 9.
  const char codes[] = {ZNWLP_BOOLEAN, ZNWLP_DATE, ZNWLP_DOUBLE, ZNWLP_INT16, ZNWLP_INT32,
                        ZNWLP_INT64,   ZNWLP_DECIMAL, ZNWLP_TEXT, ZNWLP_TEXT, 0};
  RowSet set(codes);
  ASSERT_EQ(znwlpRowSet_getColumnCount(set.rs), 9);
  EXPECT_EQ(znwlpRowSet_getColumnType(set.rs, 6), ZNWLP_DECIMAL);
  // Index 9 is one past the last column; the getter answers 0 there rather than an error code.
  EXPECT_EQ(znwlpRowSet_getColumnType(set.rs, 9), 0);

  char text[] = "gr\xC3\xBC\xC3\x9F\xFF";  // invalid UTF-8 is just bytes here
  znwlpCell row[9];
  row[0] = cellOf(ZNWLP_BOOLEAN);
  // Stored booleans are normalized, so 7 reads back as 1 below.
  row[0].value.b = 7;  // any non-zero byte is true
  row[1] = cellOf(ZNWLP_DATE);
  row[1].value.d = 738000.123456789;
  row[2] = cellOf(ZNWLP_DOUBLE);
  row[2].value.d = -0.1;
  row[3] = cellOf(ZNWLP_INT16);
  row[3].value.i16 = -32768;
  row[4] = cellOf(ZNWLP_INT32);
  row[4].value.i32 = 2147483647;
  row[5] = cellOf(ZNWLP_INT64);
  row[5].value.i64 = INT64_MIN;
  row[5].status = 3;  // kept as given
  row[6] = cellOf(ZNWLP_DECIMAL);
  // Fills the 24 decimal bytes with 0, 11, 22 … 253. Length says how many bytes of value.bytes
  // count.
  for (int i = 0; i < 24; ++i) row[6].value.bytes[i] = static_cast<uint8_t>(i * 11);
  row[6].length = 24;
  row[7] = textCell(text, std::strlen(text));
  row[8] = cellOf(ZNWLP_INT64);  // a cell of another type than its column
  row[8].value.i64 = 42;
  ASSERT_EQ(znwlpRowSet_addRow(set.rs, row), ZNWLP_OK);
  // The caller's buffers may be reused at once.
  std::memset(text, 'x', sizeof text - 1);
  // 0xAB lands in every field, including present, type and the text pointer. The nulls built below
  // therefore carry junk types and values that the store must not read.
  std::memset(row, 0xAB, sizeof row);
  row[0] = cellOf(ZNWLP_BOOLEAN);
  for (int i = 1; i < 9; ++i) row[i].present = 0;  // nulls, whatever else they hold
  ASSERT_EQ(znwlpRowSet_addRow(set.rs, row), ZNWLP_OK);
  // Both rows are kept: the mostly-null row counts like any other.
  EXPECT_EQ(znwlpRowSet_getRows(set.rs), 2);

  const znwlpCell* c = nullptr;
  // The returned pointer addresses the store's own copy. The text compared below is therefore the
  // copy taken before the source was overwritten with 'x'.
  ASSERT_EQ(znwlpRowSet_nextRow(set.rs, &c), ZNWLP_OK);
  EXPECT_EQ(c[0].value.b, 1);
  EXPECT_EQ(c[1].type, ZNWLP_DATE);
  EXPECT_EQ(c[1].value.d, 738000.123456789);
  EXPECT_EQ(c[2].value.d, -0.1);
  EXPECT_EQ(c[3].value.i16, -32768);
  EXPECT_EQ(c[4].value.i32, 2147483647);
  EXPECT_EQ(c[5].value.i64, INT64_MIN);
  EXPECT_EQ(c[5].status, 3);
  ASSERT_EQ(c[6].length, 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(c[6].value.bytes[i], static_cast<uint8_t>(i * 11));
  EXPECT_STREQ(c[7].value.text, "gr\xC3\xBC\xC3\x9F\xFF");
  // The length stays the 7 bytes that strlen gave for the source; the invalid byte is neither
  // dropped nor replaced.
  EXPECT_EQ(c[7].length, 7u);
  // The store keeps the cell's own type rather than forcing the column's.
  EXPECT_EQ(c[8].type, ZNWLP_INT64);
  EXPECT_EQ(c[8].value.i64, 42);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c[i].present, 1) << i;

  ASSERT_EQ(znwlpRowSet_nextRow(set.rs, &c), ZNWLP_OK);
  EXPECT_EQ(c[0].present, 1);
  // The boolean reads 0 because cellOf zeroed the value that replaced the 0xAB fill.
  EXPECT_EQ(c[0].value.b, 0);
  for (int i = 1; i < 9; ++i) {
    EXPECT_EQ(c[i].present, 0) << i;
    EXPECT_EQ(c[i].type, codes[i]) << "a null of an unknown code takes its column's";
  }
}

// A fully zeroed cell has type 0 and present 0. The store substitutes the column's code, so a
// reader can switch on type for nulls too.
TEST(RowSetLibrary, NullsOfUnknownCodeTakeTheColumnCode) {
  const char codes[] = {ZNWLP_TEXT, 0};
  RowSet set(codes);
  znwlpCell cell;
  std::memset(&cell, 0, sizeof cell);  // type 0, not present
  ASSERT_EQ(znwlpRowSet_addRow(set.rs, &cell), ZNWLP_OK);
  const znwlpCell* c = nullptr;
  ASSERT_EQ(znwlpRowSet_nextRow(set.rs, &c), ZNWLP_OK);
  EXPECT_EQ(c[0].type, ZNWLP_TEXT);
  EXPECT_EQ(c[0].present, 0);
}

TEST(RowSetLibrary, CreateRejectsBadArguments) {
  // The sentinel is 1, not null, so the check that create writes nullptr into the out-parameter
  // cannot pass by accident.
  znwlpRowSet* rs = reinterpret_cast<znwlpRowSet*>(1);
  const char good[] = {ZNWLP_INT64, 0};
  EXPECT_EQ(znwlpRowSet_create(nullptr, ZNWLP_CELL_VERSION, good), ZNWLP_E_ARGUMENT);
  EXPECT_EQ(znwlpRowSet_create(&rs, ZNWLP_CELL_VERSION, nullptr), ZNWLP_E_ARGUMENT);
  EXPECT_EQ(rs, nullptr) << "the out-parameter is nulled on failure";
  // Any version other than ZNWLP_CELL_VERSION is refused, here 2.
  EXPECT_EQ(znwlpRowSet_create(&rs, 2, good), ZNWLP_E_VERSION);
  // An empty code string yields ZNWLP_E_COLUMNS: a set needs at least one column.
  EXPECT_EQ(znwlpRowSet_create(&rs, ZNWLP_CELL_VERSION, ""), ZNWLP_E_COLUMNS);
  // Each listed code makes the whole create fail with ZNWLP_E_TYPE, even after a valid first
  // column.
  for (char bad : {1, 8, 10, 13, -1}) {
    const char codes[] = {ZNWLP_INT64, bad, 0};
    EXPECT_EQ(znwlpRowSet_create(&rs, ZNWLP_CELL_VERSION, codes), ZNWLP_E_TYPE) << int(bad);
  }
  // An unsupported column is accepted; only its values are refused.
  const char withUnsupported[] = {ZNWLP_UNSUPPORTED, 0};
  ASSERT_EQ(znwlpRowSet_create(&rs, ZNWLP_CELL_VERSION, withUnsupported), ZNWLP_OK);
  znwlpRowSet_destroy(rs);

  znwlpContext* context = nullptr;
  EXPECT_EQ(znwlp_initialize(nullptr), ZNWLP_E_ARGUMENT);
  ASSERT_EQ(znwlp_initialize(&context), ZNWLP_OK);
  EXPECT_EQ(znwlp_terminate(context), ZNWLP_OK);
  EXPECT_EQ(znwlp_terminate(nullptr), ZNWLP_E_ARGUMENT);
  // errorText maps each known return code to a fixed message, and any unlisted code, 77 here, to a
  // generic one.
  EXPECT_STREQ(znwlp_errorText(ZNWLP_END), "no more rows");
  EXPECT_STREQ(znwlp_errorText(77), "unknown return code");
}

// Each case pairs a valid text cell with a bad second cell. The row count staying 0 shows that
// every cell is validated before any part of the row is stored.
TEST(RowSetLibrary, ABadCellStoresNothingOfItsRow) {
  const char codes[] = {ZNWLP_TEXT, ZNWLP_DECIMAL, 0};
  RowSet set(codes);
  struct Case {
    const char* name;
    znwlpCell second;
    int code;
  };
  znwlpCell unsupported = cellOf(ZNWLP_UNSUPPORTED);
  // 8 is one of the codes create refused as a column type, and it is refused as a cell type too.
  znwlpCell unknown = cellOf(8);
  // A null text pointer is refused even when the length is 0.
  znwlpCell noText = textCell(nullptr, 0);
  znwlpCell emptyDecimal = cellOf(ZNWLP_DECIMAL);
  znwlpCell longDecimal = cellOf(ZNWLP_DECIMAL);
  longDecimal.length = 65;
  // Only the length is past the limit; the pointer addresses just "x", so the refusal rests on the
  // length alone.
  znwlpCell hugeText = textCell("x", size_t{ZNWLP_MAX_TEXT} + 1);
  const Case cases[] = {
      {"present cell of an unsupported type", unsupported, ZNWLP_E_TYPE},
      {"unknown type code", unknown, ZNWLP_E_TYPE},
      {"text without bytes", noText, ZNWLP_E_VALUE},
      {"decimal of no bytes", emptyDecimal, ZNWLP_E_VALUE},
      {"decimal longer than a cell holds", longDecimal, ZNWLP_E_VALUE},
      {"text longer than the limit", hugeText, ZNWLP_E_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 18 is the byte length of the first text.
    znwlpCell row[2] = {textCell("first cell is fine", 18), c.second};
    EXPECT_EQ(znwlpRowSet_addRow(set.rs, row), c.code);
    EXPECT_EQ(znwlpRowSet_getRows(set.rs), 0);
  }
  EXPECT_EQ(znwlpRowSet_addRow(set.rs, nullptr), ZNWLP_E_ARGUMENT);
  EXPECT_EQ(znwlpRowSet_addRow(nullptr, nullptr), ZNWLP_E_ARGUMENT);

  // A valid row after all the refusals becomes row 0, confirming the failed attempts left nothing
  // behind. A one-byte decimal is the shortest accepted.
  znwlpCell row[2] = {textCell("kept", 4), cellOf(ZNWLP_DECIMAL)};
  row[1].length = 1;
  row[1].value.bytes[0] = 9;
  ASSERT_EQ(znwlpRowSet_addRow(set.rs, row), ZNWLP_OK);
  const znwlpCell* c = nullptr;
  ASSERT_EQ(znwlpRowSet_nextRow(set.rs, &c), ZNWLP_OK);
  EXPECT_STREQ(c[0].value.text, "kept");
  EXPECT_EQ(c[1].value.bytes[0], 9);
}

TEST(RowSetLibrary, ReadingPositions) {
  const char codes[] = {ZNWLP_INT64, 0};
  RowSet set(codes);
  // ASSERT inside the lambda returns from the lambda only, so a failed add does not stop the test.
  auto add = [&](int64_t v) {
    znwlpCell cell = cellOf(ZNWLP_INT64);
    cell.value.i64 = v;
    ASSERT_EQ(znwlpRowSet_addRow(set.rs, &cell), ZNWLP_OK);
  };
  // nextRow on an empty set returns ZNWLP_END and nulls the sentinel pointer.
  const znwlpCell* c = reinterpret_cast<const znwlpCell*>(1);
  EXPECT_EQ(znwlpRowSet_nextRow(set.rs, &c), ZNWLP_END);
  EXPECT_EQ(c, nullptr);
  add(10);
  add(11);
  add(12);
  // Hitting the end on an empty set left the cursor at 0, so the first row added is read next.
  ASSERT_EQ(znwlpRowSet_nextRow(set.rs, &c), ZNWLP_OK) << "rows added after the end are read next";
  EXPECT_EQ(c->value.i64, 10);
  // seekRow takes a zero-based position and returns that row. Afterwards the next nextRow call
  // finds no more rows.
  ASSERT_EQ(znwlpRowSet_seekRow(set.rs, 2, &c), ZNWLP_OK);
  EXPECT_EQ(c->value.i64, 12);
  EXPECT_EQ(znwlpRowSet_nextRow(set.rs, &c), ZNWLP_END);
  // Repeated reads past the end keep answering ZNWLP_END.
  EXPECT_EQ(znwlpRowSet_nextRow(set.rs, &c), ZNWLP_END);
  // Seeking back repositions the cursor; nextRow then continues with the row after the one sought.
  ASSERT_EQ(znwlpRowSet_seekRow(set.rs, 0, &c), ZNWLP_OK);
  EXPECT_EQ(c->value.i64, 10);
  ASSERT_EQ(znwlpRowSet_nextRow(set.rs, &c), ZNWLP_OK);
  EXPECT_EQ(c->value.i64, 11);
  // Position 3 equals the row count and gives ZNWLP_END, while a negative position is an argument
  // error.
  EXPECT_EQ(znwlpRowSet_seekRow(set.rs, 3, &c), ZNWLP_END);
  EXPECT_EQ(znwlpRowSet_seekRow(set.rs, -1, &c), ZNWLP_E_ARGUMENT);
  EXPECT_EQ(znwlpRowSet_nextRow(set.rs, nullptr), ZNWLP_E_ARGUMENT);
  EXPECT_EQ(znwlpRowSet_nextRow(nullptr, &c), ZNWLP_E_ARGUMENT);
  EXPECT_EQ(znwlpRowSet_getRows(nullptr), 0);
}

// Many rows across blocks, wide rows, and texts from empty to 1 MB: texts
// share arena blocks or get blocks of their own, and none moves.
TEST(RowSetLibrary, ManyRowsWideRowsAndLargeTexts) {
  // Uses widths of 1, 3 and 5000 columns; the wide case stores 40 rows instead of 20000.
  for (int columns : {1, 3, 5000}) {
    SCOPED_TRACE(columns);
    std::string codes(static_cast<size_t>(columns), static_cast<char>(ZNWLP_TEXT));
    RowSet set(codes.c_str());
    const int rows = columns == 5000 ? 40 : 20000;
    const std::string big(1 << 20, 'b');
    auto textFor = [&](int r, int col) {
      // Row 7, column 0 is the only large text, at 1 MiB. Other texts vary with r % 300, e.g. row
      // 305, column 2 is "305/2" followed by 5 'z'.
      if (r == 7 && col == 0) return big;
      return std::to_string(r) + "/" + std::to_string(col) + std::string(static_cast<size_t>(r % 300), 'z');
    };
    std::vector<znwlpCell> row(static_cast<size_t>(columns));
    for (int r = 0; r < rows; ++r) {
      // The strings live only until this iteration ends, so the later reads succeed only because
      // addRow copied them.
      std::vector<std::string> texts;
      for (int col = 0; col < columns; ++col) texts.push_back(textFor(r, col));
      for (int col = 0; col < columns; ++col) row[col] = textCell(texts[col].c_str(), texts[col].size());
      ASSERT_EQ(znwlpRowSet_addRow(set.rs, row.data()), ZNWLP_OK);
    }
    const znwlpCell* c = nullptr;
    int r = 0;
    for (; znwlpRowSet_nextRow(set.rs, &c) == ZNWLP_OK; ++r) {
      // Wide rows check every 997th column: 0, 997, … 4985.
      for (int col = 0; col < columns; col += (columns > 10 ? 997 : 1)) {
        const std::string want = textFor(r, col);
        ASSERT_EQ(c[col].length, want.size());
        // Building the string from the pointer stops at the first zero byte, so this also checks
        // that the stored text is terminated.
        ASSERT_EQ(std::string(c[col].value.text), want) << r << "/" << col;
      }
    }
    // Counts rows until nextRow stops returning OK, so it also confirms the cursor ends right
    // after the last row.
    EXPECT_EQ(r, rows);
  }
}

}  // namespace
