/* The ZNWF cursor: a string cursor reached through a plain table of C
 * function pointers, so that code which only speaks C can fill or read it.
 *
 * A ZnwfCursor is any structure whose first member points to a
 * ZnwfCursorFunctions table; the rest of the structure belongs to whoever
 * implements it. Every entry takes the cursor as its first argument:
 *
 *   const ZnwfCursorFunctions* f = cursor->functions;
 *   f->addColumn(cursor, "name", 4);
 *   f->endColumns(cursor);
 *   f->addRow(cursor);
 *   f->setValue(cursor, 0, "Ada", 3);
 *   f->endRow(cursor);
 *   f->finish(cursor);
 *   f->rewind(cursor);
 *   while (f->next(cursor) == 0) {
 *     const char* value;
 *     if (f->getValue(cursor, 0, &value) == 0) puts(value);
 *   }
 *   f->release(cursor);   // destroys the cursor
 *
 * Texts are NUL-terminated UTF-8. Texts handed out by getColumnName,
 * getErrorMessage and getValue belong to the cursor; the library's own
 * cursor keeps each one valid until the next of those three calls on the
 * same cursor (copy it to keep it longer). A null value reads as an empty
 * text through this table.
 *
 * Thread safety: a cursor is used by one thread at a time.
 *
 * The C++ side (ZnbStringZNWFCursor in znb/cursor.h) hands out the cursor
 * with getCursor() and takes an outside one with attachCursor(). */

#ifndef ZNB_ZNWF_H_
#define ZNB_ZNWF_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZnwfCursor ZnwfCursor;

/* The 14 entries, in this fixed order. */
typedef struct ZnwfCursorFunctions {
  /* 0: appends a column; `nameBytes` is the name's byte length. Returns 0. */
  int (*addColumn)(ZnwfCursor* cursor, const char* name, int nameBytes);
  /* 1: ends the column definitions. 0 on success, 1 on failure. */
  int (*endColumns)(ZnwfCursor* cursor);
  /* 2: ends a run of appends. 0 on success, 1 on failure. */
  int (*finish)(ZnwfCursor* cursor);
  /* 3: closes the open row. 0 on success, 1 on failure. */
  int (*endRow)(ZnwfCursor* cursor);
  /* 4: *name receives the column's name. 0 on success, other on failure. */
  int (*getColumnName)(ZnwfCursor* cursor, int column, const char** name);
  /* 5: the error text (never null for the library's own cursor). */
  const char* (*getErrorMessage)(ZnwfCursor* cursor);
  /* 6: the number of columns. */
  int (*getColumnCount)(ZnwfCursor* cursor);
  /* 7: the number of rows, or -1 on failure. */
  int (*getRowCount)(ZnwfCursor* cursor);
  /* 8: *value receives the text of a cell of the current row. 0 on success,
   * other on failure. */
  int (*getValue)(ZnwfCursor* cursor, int column, const char** value);
  /* 9: opens a new row at the end. 0 on success, 1 on failure. */
  int (*addRow)(ZnwfCursor* cursor);
  /* 10: 0 positioned on a row, 1 no more rows, -1 error. */
  int (*next)(ZnwfCursor* cursor);
  /* 11: destroys the cursor. */
  void (*release)(ZnwfCursor* cursor);
  /* 12: sets a cell of the open row; `valueBytes` is the text's byte length.
   * Returns 0. */
  int (*setValue)(ZnwfCursor* cursor, int column, const char* value, int valueBytes);
  /* 13: positions before the first row. 0 on success, 1 on failure. */
  int (*rewind)(ZnwfCursor* cursor);
} ZnwfCursorFunctions;

/* The part every ZNWF cursor starts with. An implementation embeds it as the
 * first member of its own structure. */
struct ZnwfCursor {
  const ZnwfCursorFunctions* functions;
};

#ifdef __cplusplus
}
#endif

#endif /* ZNB_ZNWF_H_ */
