// ZnbStringZNWFCursor: a string cursor that forwards every operation to a
// ZNWF C cursor, at first its own embedded one (a resident string cursor
// behind the library's function table), later an attached outside one.

#include <new>

#include "znb/cursor.h"

namespace {

class ZnbStringZNWFCursorImpl;

// The C cursor a ZnbStringZNWFCursorImpl embeds. `base` comes first so that
// the ZnwfCursor* handed to C code converts back to this structure.
struct EmbeddedCursor {
  ZnwfCursor base;
  ZnbStringCursorCreater* inner;  // null once an outside cursor is attached
  ZnbStringZNWFCursorImpl* owner;
  ZnbString* scratch;  // the text last handed out (entries 4, 5, 8)
};

EmbeddedCursor* embedded(ZnwfCursor* cursor) { return reinterpret_cast<EmbeddedCursor*>(cursor); }
ZnbStringCursorCreater* inner(ZnwfCursor* cursor) { return embedded(cursor)->inner; }

// Keeps `text` in the scratch string and hands out its bytes; they stay valid
// until the next call that hands out text on the same cursor.
const char* handOut(ZnwfCursor* cursor, const ZnbString& text) {
  ZnbString& scratch = *embedded(cursor)->scratch;
  scratch = text;
  return scratch.asCstr();
}

// Texts coming in are lent for the call only; the resident cursor copies
// them and reports a copy that fails for lack of memory at the next
// endColumns, endRow or finish.
int embeddedAddColumn(ZnwfCursor* cursor, const char* name, int) {
  inner(cursor)->addColumn(ZnbString(name, true));
  return 0;
}
int embeddedEndColumns(ZnwfCursor* cursor) { return inner(cursor)->endColumns() ? 0 : 1; }
int embeddedFinish(ZnwfCursor* cursor) { return inner(cursor)->finish() ? 0 : 1; }
int embeddedEndRow(ZnwfCursor* cursor) { return inner(cursor)->endRow() ? 0 : 1; }
int embeddedGetColumnName(ZnwfCursor* cursor, int column, const char** name) {
  *name = handOut(cursor, inner(cursor)->getColumnName(column));
  return 0;
}
const char* embeddedGetErrorMessage(ZnwfCursor* cursor) {
  return handOut(cursor, inner(cursor)->getErrorMessage());
}
int embeddedGetColumnCount(ZnwfCursor* cursor) { return inner(cursor)->getColumnCount(); }
int embeddedGetRowCount(ZnwfCursor* cursor) {
  int64_t count = 0;
  if (!inner(cursor)->getRowCount(&count)) return -1;
  return static_cast<int>(count);  // resident cursors stop at 2^31 - 1 rows
}
int embeddedGetValue(ZnwfCursor* cursor, int column, const char** value) {
  *value = handOut(cursor, inner(cursor)->getValue(column));
  return 0;
}
int embeddedAddRow(ZnwfCursor* cursor) { return inner(cursor)->addRow() ? 0 : 1; }
int embeddedNext(ZnwfCursor* cursor) {
  switch (inner(cursor)->next()) {
    case 1:
      return 0;
    case 0:
      return 1;
    default:
      return -1;
  }
}
void embeddedRelease(ZnwfCursor* cursor);  // needs the owner's class, below
int embeddedSetValue(ZnwfCursor* cursor, int column, const char* value, int) {
  inner(cursor)->setValue(column, ZnbString(value, true));
  return 0;
}
int embeddedRewind(ZnwfCursor* cursor) { return inner(cursor)->rewind() ? 0 : 1; }

// In table order: entries 0 to 13.
const ZnwfCursorFunctions kEmbeddedFunctions = {
    embeddedAddColumn,     embeddedEndColumns,      embeddedFinish,         embeddedEndRow,
    embeddedGetColumnName, embeddedGetErrorMessage, embeddedGetColumnCount, embeddedGetRowCount,
    embeddedGetValue,      embeddedAddRow,          embeddedNext,           embeddedRelease,
    embeddedSetValue,      embeddedRewind,
};

class ZnbStringZNWFCursorImpl final : public ZnbStringZNWFCursor {
 public:
  // Takes ownership of `resident`.
  explicit ZnbStringZNWFCursorImpl(ZnbStringCursorCreater* resident)
      : target_(&own_.base), own_{{&kEmbeddedFunctions}, resident, this, &scratch_} {}
  ZnbStringZNWFCursorImpl(const ZnbStringZNWFCursorImpl&) = delete;
  ZnbStringZNWFCursorImpl& operator=(const ZnbStringZNWFCursorImpl&) = delete;

  bool isResident() override { return ownMode() && own_.inner->isResident(); }
  ZnbString getColumnName(int column) override {
    const char* text = nullptr;
    if (table()->getColumnName(target_, column, &text) != 0) return ZnbString();
    return ZnbString(text, false);
  }
  int getColumnCount() override { return table()->getColumnCount(target_); }
  ZnbString getValue(int column) override {
    const char* text = nullptr;
    if (table()->getValue(target_, column, &text) != 0) return ZnbString();
    return ZnbString(text, false);
  }
  ZnbString getErrorMessage() override { return ZnbString(table()->getErrorMessage(target_), false); }
  // A failed count passes through as -1; the call itself always succeeds.
  bool getRowCount(int64_t* count) override {
    *count = table()->getRowCount(target_);
    return true;
  }
  int next() override {
    const int result = table()->next(target_);
    if (result < 0) return 2;
    return result == 0 ? 1 : 0;
  }
  void release() override { delete this; }
  bool rewind() override { return table()->rewind(target_) == 0; }
  bool addRow() override { return table()->addRow(target_) == 0; }
  void setValue(int column, const ZnbString& value) override {
    table()->setValue(target_, column, value.asCstr(), static_cast<int>(value.cStrSize() - 1));
  }
  bool endRow() override { return table()->endRow(target_) == 0; }
  bool finish() override { return table()->finish(target_) == 0; }
  bool copyFrom(ZnbStringCursor*) override { return false; }
  void addColumn(const ZnbString& name) override {
    table()->addColumn(target_, name.asCstr(), static_cast<int>(name.cStrSize() - 1));
  }
  bool endColumns() override { return table()->endColumns(target_) == 0; }
  int getKind() override { return 4; }
  ZnwfCursor* getCursor() override { return target_; }
  // Attaching null, the cursor already targeted or the embedded one would
  // leave nothing valid to forward to (the embedded cursor is empty once its
  // inner cursor is released), so all three are ignored.
  void attachCursor(ZnwfCursor* cursor) override {
    if (cursor == nullptr || cursor == target_ || cursor == &own_.base) return;
    releaseTarget();
    target_ = cursor;
  }

  virtual ~ZnbStringZNWFCursorImpl() { releaseTarget(); }

 private:
  bool ownMode() const { return target_ == &own_.base; }
  const ZnwfCursorFunctions* table() const { return target_->functions; }
  void releaseTarget() {
    if (ownMode()) {
      own_.inner->release();
      own_.inner = nullptr;
    } else {
      target_->functions->release(target_);
    }
  }

  ZnwfCursor* target_;
  EmbeddedCursor own_;
  ZnbString scratch_;
};

void embeddedRelease(ZnwfCursor* cursor) { embedded(cursor)->owner->release(); }

}  // namespace

ZnbStringZNWFCursor* createStringZNWFCursor() {
  ZnbStringCursorCreater* resident = createStringResidentCursor();
  if (resident == nullptr) return nullptr;
  ZnbStringZNWFCursor* cursor = new (std::nothrow) ZnbStringZNWFCursorImpl(resident);
  if (cursor == nullptr) resident->release();
  return cursor;
}
