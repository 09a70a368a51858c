// copyCursor for both cursor families: the same steps, the datavar one also
// carrying each column's type.

#include "znb/cursor.h"

namespace {

void addColumnFrom(ZnbStringCursor* source, ZnbStringCursorCreater* target, int column) {
  target->addColumn(source->getColumnName(column));
}

void addColumnFrom(ZnbDatavarCursor* source, ZnbDatavarCursorCreater* target, int column) {
  target->addColumn(source->getColumnName(column), source->getColumnType(column));
}

template <typename Source, typename Target>
bool copyRows(Source* source, Target* target, ZnbString* error) {
  source->rewind();  // a source that cannot rewind is read from where it stands
  // The count is read again after every column: a source may grow its columns.
  for (int column = 0; column < source->getColumnCount(); ++column) addColumnFrom(source, target, column);
  bool ok = target->endColumns();
  if (ok && source->next() == 1) {
    do {
      if (!target->addRow()) {
        ok = false;
        break;
      }
      for (int column = 0; column < source->getColumnCount(); ++column) {
        target->setValue(column, source->getValue(column));
      }
      if (!target->endRow()) {
        ok = false;
        break;
      }
    } while (source->next() == 1);  // 0 ends the rows, and so does an error (2)
  }
  if (ok) ok = target->finish();
  if (!ok) *error = target->getErrorMessage();
  return ok;
}

ZnbStringCursorCreater* newResident(ZnbStringCursor*) { return createStringResidentCursor(); }
ZnbDatavarCursorCreater* newResident(ZnbDatavarCursor*) { return createDatavarResidentCursor(); }

// A cursor copied onto itself would grow while it is read and never reach
// its end; it is copied from a snapshot of what it holds instead.
template <typename Source, typename Target>
bool copyCursorChecked(Source* source, Target* target, ZnbString* error) {
  if (static_cast<Source*>(target) != source) return copyRows(source, target, error);
  auto* snapshot = newResident(source);
  if (snapshot == nullptr) {
    *error = target->getErrorMessage();
    return false;
  }
  bool ok = copyRows(source, snapshot, error) && copyRows(static_cast<Source*>(snapshot), target, error);
  snapshot->release();
  return ok;
}

}  // namespace

bool copyCursor(ZnbStringCursor* source, ZnbStringCursorCreater* target, ZnbString* error) {
  return copyCursorChecked(source, target, error);
}

bool copyCursor(ZnbDatavarCursor* source, ZnbDatavarCursorCreater* target, ZnbString* error) {
  return copyCursorChecked(source, target, error);
}
