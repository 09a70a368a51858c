/* Fills and reads a cursor from C through the ZNWF function table only.
 * Exit status 0 when every check holds; each failed check is printed. */

#include <stdio.h>
#include <string.h>

#include "znb/znwf.h"

/* Defined in the C++ host with C linkage, so these plain declarations link to them. */
ZnwfCursor* znwfTestOpen(const char* exePath);
void znwfTestClose(void);

static int failures = 0;

/* Counts a failure and keeps going instead of stopping, so one run prints every failed check with
   its line. */
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

static const char* const kNames[] = {"id", "name", "city"};
/* The third row has a non-ASCII name and an empty city, and each value is passed with its strlen
   byte length. */
static const char* const kRows[][3] = {
    {"1", "Ada", "London"},
    {"2", "Grace", "New York"},
    {"3", "Zoë", ""},
};

int main(int argc, char** argv) {
  /* argv[0] is given as the executable path, with a name to fall back on when argc is 0. */
  ZnwfCursor* cursor = znwfTestOpen(argc > 0 ? argv[0] : "znwf_c_test");
  const ZnwfCursorFunctions* f;
  const char* text;
  int c, r, result;
  if (cursor == NULL) return 2;
  f = cursor->functions;

  for (c = 0; c < 3; ++c) CHECK(f->addColumn(cursor, kNames[c], (int)strlen(kNames[c])) == 0);
  CHECK(f->endColumns(cursor) == 0);
  for (r = 0; r < 3; ++r) {
    CHECK(f->addRow(cursor) == 0);
    for (c = 0; c < 3; ++c) CHECK(f->setValue(cursor, c, kRows[r][c], (int)strlen(kRows[r][c])) == 0);
    CHECK(f->endRow(cursor) == 0);
  }
  /* An open row is not counted until it is closed. */
  CHECK(f->addRow(cursor) == 0);
  CHECK(f->setValue(cursor, 0, "4", 1) == 0);
  /* The fourth row is still open, so the count stays at 3 until endRow. */
  CHECK(f->getRowCount(cursor) == 3);
  CHECK(f->endRow(cursor) == 0);
  CHECK(f->finish(cursor) == 0);

  CHECK(f->getColumnCount(cursor) == 3);
  CHECK(f->getRowCount(cursor) == 4);
  for (c = 0; c < 3; ++c) {
    CHECK(f->getColumnName(cursor, c, &text) == 0 && strcmp(text, kNames[c]) == 0);
  }
  /* Asking for a column past the last one still succeeds and yields an empty name. */
  CHECK(f->getColumnName(cursor, 3, &text) == 0 && strcmp(text, "") == 0);
  CHECK(strcmp(f->getErrorMessage(cursor), "") == 0);

  CHECK(f->rewind(cursor) == 0);
  for (r = 0; r < 3; ++r) {
    CHECK(f->next(cursor) == 0);
    for (c = 0; c < 3; ++c) CHECK(f->getValue(cursor, c, &text) == 0 && strcmp(text, kRows[r][c]) == 0);
  }
  CHECK(f->next(cursor) == 0);
  CHECK(f->getValue(cursor, 0, &text) == 0 && strcmp(text, "4") == 0);
  CHECK(f->getValue(cursor, 1, &text) == 0 && strcmp(text, "") == 0); /* a cell never set */
  /* At the end, next returns 1 and keeps returning 1 on later calls. */
  result = f->next(cursor);
  CHECK(result == 1);
  CHECK(f->next(cursor) == 1);

  /* Reading again from the start. */
  CHECK(f->rewind(cursor) == 0);
  CHECK(f->next(cursor) == 0);
  CHECK(f->getValue(cursor, 1, &text) == 0 && strcmp(text, "Ada") == 0);

  f->release(cursor); /* destroys the whole cursor */
  /* Called after release, once the cursor no longer needs the library. */
  znwfTestClose();
  if (failures == 0) printf("znwf C cursor test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
