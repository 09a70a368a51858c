// Row-set cursors: cursors (znb/cursor.h) whose rows live in a row set of the
// row-set library (libznwlp110) instead of in memory of their own, so that a
// table built through the creater interface can be handed to code that works
// on row sets, and a row set made elsewhere can be read as a cursor.
//
//   ZnbDatavarWlpCursor* c = createDatavarWlpCursor();
//   c->addColumn(ZnbString("id", true), ZNB_TYPE_INTEGER);
//   c->addColumn(ZnbString("name", true), ZNB_TYPE_STRING);
//   if (!c->endColumns()) report(c->getErrorMessage());  // creates the row set
//   c->addRow();
//   c->setValue(0, id);
//   c->setValue(1, name);
//   if (!c->endRow()) report(c->getErrorMessage());      // the row set copies it
//   void* rowSet = c->getRowSet();                        // a znwlpRowSet*
//   c->release();                                         // destroys the row set too
//
// Columns are defined first: endColumns creates the row set with one column
// per type, mapped Boolean, Integer (64-bit), Real (decimal), String and
// Date. Every row then has exactly that many cells; cells left unset are
// null. A cell keeps the type of the value written to it, not its column's,
// and reads back as written (decimals by value, dates to the millisecond,
// texts byte for byte, invalid UTF-8 included).
//
// Errors (the operation returns false, next returns 2, getErrorMessage says
// why):
//   "Cannot create zero columns"  endColumns without columns;
//   "Data type not supported"     endColumns with a Binary or Unknown column,
//                                 or a Binary or Unknown value in a row;
//   "Column index out of range"   setValue outside the row's columns;
//   "Rowset error code: %d"       the row-set library refused (its code);
//   "Failed to add input row"     the row set did not take a row;
//   "Rowset missing"              next before endColumns or setRowSet;
//   the out-of-memory text        memory could not be had.
// A row with a failed setValue is not stored: its endRow returns false (the
// following rows are unaffected).
//
// Differences from the resident cursors: rows have the row set's width;
// endColumns after rows exist rebuilds the row set with the new columns and
// keeps the rows (new cells null); addRow while a row is open stores the open
// row first (and returns false when that fails).
//
// Ownership: the factories' cursors belong to the caller (release()). A
// datavar cursor owns its row set; getRowSet lends it, setRowSet hands one
// over.
//
// Thread safety: a cursor is used by one thread at a time; distinct cursors
// are independent.

#ifndef ZNB_ROWSET_CURSOR_H_
#define ZNB_ROWSET_CURSOR_H_

#include "znb/cursor.h"
#include "znb/export.h"

// A datavar cursor over a row set.
class ZNB_CORE_API ZnbDatavarWlpCursor : public ZnbDatavarCursorCreater {
 public:
  // The row set held (a znwlpRowSet*), or null before endColumns. It stays
  // the cursor's: do not destroy it, and do not read it while the cursor
  // reads (a row set has one read position).
  virtual void* getRowSet() = 0;
  // Clears the cursor (columns, rows and the row set held go) and takes
  // ownership of `rowSet` (a znwlpRowSet*, or null). Its rows read as null
  // until columns are added again with addColumn, without endColumns (which
  // would make a new row set); values are read only for columns the row set
  // has. Handing back the row set already held keeps it.
  virtual void setRowSet(void* rowSet) = 0;

 protected:
  ~ZnbDatavarWlpCursor() = default;
};

// A string cursor over a row set: every column is String; values are
// written as texts and read as the string form of what a cell holds.
class ZNB_CORE_API ZnbStringWlpCursor : public ZnbStringCursorCreater {
 protected:
  ~ZnbStringWlpCursor() = default;
};

// New empty cursors; null when memory cannot be had (a row-set library that
// cannot be initialised is also reported to the assertion handlers).
ZNB_CORE_API ZnbDatavarWlpCursor* createDatavarWlpCursor();
ZNB_CORE_API ZnbStringWlpCursor* createStringWlpCursor();

#endif  // ZNB_ROWSET_CURSOR_H_
