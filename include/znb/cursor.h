// Cursors: small tables of named columns read one row at a time.
//
// Two families mirror each other: string cursors, whose values are
// ZnbString, and datavar cursors, whose values are ZnbDatavar and whose
// columns carry a znbType. Each family has three layers: the read interface,
// an appender that adds rows, and a creater that also defines columns and
// copies another cursor.
//
//   ZnbStringCursorCreater* c = createStringResidentCursor();
//   c->addColumn(ZnbString("name", true));
//   c->endColumns();
//   c->addRow();
//   c->setValue(0, ZnbString("Ada", true));
//   c->endRow();
//   c->finish();
//   c->rewind();
//   while (c->next() == 1) use(c->getValue(0));
//   c->release();
//
// Filling order: addColumn for each column, endColumns, then per row addRow,
// setValue for its cells, endRow; finally finish. Reading order: rewind (or
// a fresh cursor), then next until it returns other than 1, reading values
// while it returns 1.
//
// Resident cursors: out-of-range column indexes never fail (names read as
// null strings, types as ZNB_TYPE_UNKNOWN, values as null); setValue without
// an open row is ignored; a row may hold fewer or more cells than there are
// columns. The open row (between addRow and endRow) is left out of
// getRowCount and next. Their boolean operations succeed unless memory runs
// out, in which case the operation reports false (void operations leave the
// cursor as it was and make the next endColumns, endRow or finish report
// false) and getErrorMessage says why.
//
// Ownership: every factory returns a new object that belongs to the caller,
// who destroys it with release(), never with delete. The interfaces have no
// virtual destructor.
//
// Thread safety: a cursor is used by one thread at a time; distinct cursors
// are independent.

#ifndef ZNB_CURSOR_H_
#define ZNB_CURSOR_H_

#include <cstdint>

#include "znb/datavar.h"
#include "znb/export.h"
#include "znb/string.h"
#include "znb/znwf.h"

// Read interface over strings. The order of the operations is fixed.
class ZNB_CORE_API ZnbStringCursor {
 public:
  virtual bool isResident() = 0;
  // Null for an index out of range.
  virtual ZnbString getColumnName(int column) = 0;
  virtual int getColumnCount() = 0;
  // A cell of the current row; null when there is none.
  virtual ZnbString getValue(int column) = 0;
  virtual ZnbString getErrorMessage() = 0;
  // *count receives the number of rows; false on failure.
  virtual bool getRowCount(int64_t* count) = 0;
  // 1 positioned on a row, 0 no more rows, 2 error.
  virtual int next() = 0;
  // Destroys the cursor.
  virtual void release() = 0;
  // Positions before the first row.
  virtual bool rewind() = 0;

 protected:
  ~ZnbStringCursor() = default;
};

// Adds rows at the end.
class ZNB_CORE_API ZnbStringCursorAppender : public ZnbStringCursor {
 public:
  // Opens a new row at the end (a row still open becomes an ordinary row).
  virtual bool addRow() = 0;
  // Sets a cell of the open row, lengthening the row with null cells first
  // when it is shorter. Ignored without an open row or for a negative index.
  virtual void setValue(int column, const ZnbString& value) = 0;
  virtual bool endRow() = 0;
  virtual bool finish() = 0;

 protected:
  ~ZnbStringCursorAppender() = default;
};

// Defines columns and copies other cursors.
class ZNB_CORE_API ZnbStringCursorCreater : public ZnbStringCursorAppender {
 public:
  // Clears this cursor (its error text stays), then copyCursor(source, this).
  virtual bool copyFrom(ZnbStringCursor* source) = 0;
  // Names need not be unique; columns may be added after rows exist.
  virtual void addColumn(const ZnbString& name) = 0;
  virtual bool endColumns() = 0;

 protected:
  ~ZnbStringCursorCreater() = default;
};

// Read interface over variants: the string interface plus column types.
class ZNB_CORE_API ZnbDatavarCursor {
 public:
  virtual bool isResident() = 0;
  virtual ZnbString getColumnName(int column) = 0;
  // The column's type; ZNB_TYPE_UNKNOWN for an index out of range.
  virtual znbType getColumnType(int column) = 0;
  virtual int getColumnCount() = 0;
  virtual ZnbDatavar getValue(int column) = 0;
  virtual ZnbString getErrorMessage() = 0;
  virtual bool getRowCount(int64_t* count) = 0;
  virtual int next() = 0;
  virtual void release() = 0;
  virtual bool rewind() = 0;

 protected:
  ~ZnbDatavarCursor() = default;
};

class ZNB_CORE_API ZnbDatavarCursorAppender : public ZnbDatavarCursor {
 public:
  virtual bool addRow() = 0;
  virtual void setValue(int column, const ZnbDatavar& value) = 0;
  virtual bool endRow() = 0;
  virtual bool finish() = 0;

 protected:
  ~ZnbDatavarCursorAppender() = default;
};

class ZNB_CORE_API ZnbDatavarCursorCreater : public ZnbDatavarCursorAppender {
 public:
  virtual bool copyFrom(ZnbDatavarCursor* source) = 0;
  virtual void addColumn(const ZnbString& name, znbType type) = 0;
  virtual bool endColumns() = 0;

 protected:
  ~ZnbDatavarCursorCreater() = default;
};

// A string cursor that is also a ZNWF C cursor (znb/znwf.h). It starts in
// own mode: an empty resident cursor inside, reachable from C through
// getCursor(). attachCursor() makes it forward every operation to an outside
// C cursor instead; there is no way back. copyFrom is not supported (false).
// Through the C table a null value reads as an empty text.
class ZNB_CORE_API ZnbStringZNWFCursor : public ZnbStringCursorCreater {
 public:
  // 4.
  virtual int getKind() = 0;
  // The C cursor now targeted. In own mode its release entry destroys this
  // whole cursor.
  virtual ZnwfCursor* getCursor() = 0;
  // Releases what the cursor held before (the inner resident cursor, or the
  // C cursor attached earlier) and takes ownership of `cursor`; isResident
  // is false from then on. A null cursor, or the one already targeted, is
  // ignored.
  virtual void attachCursor(ZnwfCursor* cursor) = 0;

 protected:
  ~ZnbStringZNWFCursor() = default;
};

// New empty cursors; null when memory cannot be had.
ZNB_CORE_API ZnbStringCursorCreater* createStringResidentCursor();
ZNB_CORE_API ZnbDatavarCursorCreater* createDatavarResidentCursor();
ZNB_CORE_API ZnbStringZNWFCursor* createStringZNWFCursor();

// Appends the source's columns (with their types) and rows to `target`,
// which is not cleared first; the source is rewound and left after its last
// row. A `next` result other than 1 (an error included) ends the rows. On
// failure *error receives the target's error text and false is returned;
// rows already appended stay. REQUIRES: error is not null.
ZNB_CORE_API bool copyCursor(ZnbStringCursor* source, ZnbStringCursorCreater* target, ZnbString* error);
ZNB_CORE_API bool copyCursor(ZnbDatavarCursor* source, ZnbDatavarCursorCreater* target, ZnbString* error);

#endif  // ZNB_CURSOR_H_
