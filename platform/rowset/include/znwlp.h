// The row-set library (libznwlp110.so): typed tables held in memory, filled
// and read one row at a time through rows of fixed 80-byte cells.
//
//   znwlpContext* context = nullptr;
//   znwlp_initialize(&context);
//   znwlpRowSet* rs = nullptr;
//   const char types[] = {ZNWLP_INT64, ZNWLP_TEXT, 0};
//   znwlpRowSet_create(&rs, ZNWLP_CELL_VERSION, types);
//   znwlpCell row[2] = {};
//   row[0].type = ZNWLP_INT64; row[0].present = 1; row[0].value.i64 = 7;
//   row[1].type = ZNWLP_TEXT;  row[1].present = 1;
//   row[1].value.text = "seven"; row[1].length = 5;
//   znwlpRowSet_addRow(rs, row);               // copies the row and its text
//   const znwlpCell* cells = nullptr;
//   while (znwlpRowSet_nextRow(rs, &cells) == ZNWLP_OK) use(cells);
//   znwlpRowSet_destroy(rs);
//   znwlp_terminate(context);
//
// Storage. The calls move whole rows, so rows are stored whole: each row is
// one run of 16-byte slots (type, flags, length and an 8-byte value), one per
// column, and runs sit back to back in blocks that never move. Writing a row
// is one sequential store and reading it one sequential load; a column layout
// would scatter both over as many arrays as there are columns. Texts and
// decimals are deep-copied by addRow into arena blocks the row set owns (many
// values per block, a block of its own only for a value larger than a block),
// so the caller may reuse its row buffer and texts as soon as addRow returns.
// The 80-byte cell is the exchange form only: nextRow expands the stored row
// into one buffer per row set.
//
// Cells carry their own type code: a row may hold a value of another type
// than its column was created with, and reads back as it was written. The
// column codes are what a row set declares (znwlpRowSet_getColumnType).
//
// Return codes: ZNWLP_OK (0), ZNWLP_END (9) when reading past the last row,
// or one of the ZNWLP_E_... codes below; znwlp_errorText describes each.
// Nothing is thrown; running out of memory gives ZNWLP_E_MEMORY and leaves
// the row set as it was.
//
// Thread safety: a row set is used by one thread at a time (reading moves its
// position); distinct row sets and contexts are independent.

#ifndef ZNB_PLATFORM_ZNWLP_H_
#define ZNB_PLATFORM_ZNWLP_H_

#include <cstddef>
#include <cstdint>

#define ZNWLP_API __attribute__((visibility("default")))

extern "C" {

// Type codes of columns and cells, with what a cell's value holds.
enum {
  ZNWLP_BOOLEAN = 2,      // value.b: 0 or 1 (any non-zero byte is true)
  ZNWLP_DATE = 3,         // value.d: a date number
  ZNWLP_DOUBLE = 4,       // value.d
  ZNWLP_INT16 = 5,        // value.i16
  ZNWLP_INT32 = 6,        // value.i32
  ZNWLP_INT64 = 7,        // value.i64
  ZNWLP_DECIMAL = 9,      // value.bytes: `length` raw bytes (at most 64)
  ZNWLP_TEXT = 11,        // value.text: `length` bytes (a terminator follows on reading)
  ZNWLP_UNSUPPORTED = 12  // a column of a type the writer could not map; its cells are never present
};

// Return codes.
enum {
  ZNWLP_OK = 0,
  ZNWLP_E_ARGUMENT = 1,  // a null handle or pointer, a negative row number
  ZNWLP_E_MEMORY = 2,    // memory could not be had
  ZNWLP_E_TYPE = 3,      // an unknown type code, or a present cell of ZNWLP_UNSUPPORTED
  ZNWLP_E_VERSION = 4,   // a cell layout this library does not know
  ZNWLP_E_VALUE = 5,     // a present cell whose value cannot be taken (text without
                         // bytes, a length out of range)
  ZNWLP_E_COLUMNS = 6,   // a row set of no columns
  ZNWLP_END = 9          // no row there
};

// The layout of znwlpCell; znwlpRowSet_create accepts this version only.
#define ZNWLP_CELL_VERSION 1

// Largest text a cell may carry, in bytes (its terminator excluded).
#define ZNWLP_MAX_TEXT 0x7FFFFFFE

// One cell of a row as it crosses the interface (80 bytes).
struct znwlpCell {
  uint8_t type;         // byte 0: type code
  uint8_t reserved1[3];
  uint8_t present;      // byte 4: 1 a value, 0 null
  uint8_t reserved2;
  uint8_t status;       // byte 6: the writer's status byte, kept as given
  uint8_t reserved3;
  union {               // bytes 8 to 71
    uint8_t b;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    double d;
    const char* text;
    uint8_t bytes[64];
  } value;
  uint32_t length;      // bytes 72 to 75: bytes of a text or decimal
  uint32_t reserved4;
};
static_assert(sizeof(znwlpCell) == 80, "a cell is 80 bytes");
static_assert(offsetof(znwlpCell, present) == 4 && offsetof(znwlpCell, status) == 6 &&
                  offsetof(znwlpCell, value) == 8 && offsetof(znwlpCell, length) == 72,
              "cell layout");

typedef struct znwlpContext znwlpContext;
typedef struct znwlpRowSet znwlpRowSet;

// A context for one user of the library. *context receives it (null on
// failure). ZNWLP_E_ARGUMENT for a null `context`, ZNWLP_E_MEMORY.
ZNWLP_API int znwlp_initialize(znwlpContext** context);
// Ends a context from znwlp_initialize. Row sets are independent of it.
// ZNWLP_E_ARGUMENT for null.
ZNWLP_API int znwlp_terminate(znwlpContext* context);

// A new empty row set with one column per code of the NUL-terminated
// `typeCodes`. *rowSet receives it, or null on failure: ZNWLP_E_ARGUMENT,
// ZNWLP_E_VERSION when cellVersion is not ZNWLP_CELL_VERSION, ZNWLP_E_COLUMNS
// for no codes, ZNWLP_E_TYPE for a code not listed above, ZNWLP_E_MEMORY.
ZNWLP_API int znwlpRowSet_create(znwlpRowSet** rowSet, int cellVersion, const char* typeCodes);
// Destroys the row set and everything it copied. Null is ignored.
ZNWLP_API void znwlpRowSet_destroy(znwlpRowSet* rowSet);

// Copies a row of one cell per column (texts and decimals included) to the
// end. Cells not present are stored as nulls of their type code whatever
// else they hold. On failure nothing is stored: ZNWLP_E_ARGUMENT,
// ZNWLP_E_TYPE, ZNWLP_E_VALUE, ZNWLP_E_MEMORY.
ZNWLP_API int znwlpRowSet_addRow(znwlpRowSet* rowSet, const znwlpCell* cells);

// Rows stored; 0 for null.
ZNWLP_API int64_t znwlpRowSet_getRows(znwlpRowSet* rowSet);
// Columns; 0 for null.
ZNWLP_API int znwlpRowSet_getColumnCount(znwlpRowSet* rowSet);
// A column's type code; 0 for null or an index out of range.
ZNWLP_API int znwlpRowSet_getColumnType(znwlpRowSet* rowSet, int column);

// Reading. A row set has one read position, before its first row when
// created. nextRow hands out the row after the position and moves there;
// seekRow hands out row `row` (0 is the first) and moves there. *cells
// receives the row's cells (one per column), valid until the next nextRow or
// seekRow on this row set or its destruction; the texts they point to live
// as long as the row set. ZNWLP_END when there is no such row (*cells null,
// the position unchanged by nextRow, after the last row for seekRow);
// ZNWLP_E_ARGUMENT for a null handle or pointer or a negative row.
ZNWLP_API int znwlpRowSet_nextRow(znwlpRowSet* rowSet, const znwlpCell** cells);
ZNWLP_API int znwlpRowSet_seekRow(znwlpRowSet* rowSet, int64_t row, const znwlpCell** cells);

// A static description of a return code ("unknown return code" for others).
ZNWLP_API const char* znwlp_errorText(int code);

}  // extern "C"

#endif  // ZNB_PLATFORM_ZNWLP_H_
