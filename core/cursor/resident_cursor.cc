// The resident (in-memory) string and datavar cursors.

#include <new>

#include "core/cursor/resident_table.h"
#include "znb/cursor.h"
#include "znb/message.h"

namespace {

using znb::detail::ResidentTable;

// A copy of `s` that owns its text: a borrowed text must not be referred to
// once the call that handed it in has returned. Throws std::bad_alloc.
ZnbString ownedCopy(const ZnbString& s) {
  ZnbString copy(s);
  if (!copy.isNull()) {
    bool error = false;
    copy.append(static_cast<const char*>(nullptr), &error);  // owns borrowed text; no-op otherwise
    if (error) throw std::bad_alloc();
  }
  return copy;
}

ZnbString outOfMemoryText() { return ZNB_MESSAGE(444); }

// The error state and the allocation-failure boundary both cursors share:
// nothing thrown leaves the library. A failure is remembered until the next
// endColumns, endRow or finish reports it (or copyFrom clears the cursor).
template <typename Cell>
class ResidentState {
 public:
  ResidentTable<Cell> table;

  ZnbString errorText() const { return error_; }

  // Runs `op`; on running out of memory records the failure and returns false.
  template <typename Op>
  bool guarded(Op op) {
    try {
      op();
      return true;
    } catch (const std::bad_alloc&) {
      failed_ = true;
      error_ = outOfMemoryText();
      return false;
    }
  }

  // True unless a failure happened since the last report.
  bool report() {
    if (!failed_) return true;
    failed_ = false;
    // The text could not be had while memory was short; try again.
    if (error_.isNull()) error_ = outOfMemoryText();
    return false;
  }

  void clear() {
    table.clear();
    failed_ = false;
  }

 private:
  ZnbString error_;
  bool failed_ = false;
};

class ZnbDatavarResidentCursorImpl final : public ZnbDatavarCursorCreater {
 public:
  bool isResident() override { return true; }
  ZnbString getColumnName(int column) override { return state_.table.columnName(column); }
  znbType getColumnType(int column) override { return static_cast<znbType>(state_.table.columnType(column)); }
  int getColumnCount() override { return state_.table.columnCount(); }
  ZnbDatavar getValue(int column) override { return state_.table.value(column); }
  ZnbString getErrorMessage() override { return state_.errorText(); }
  bool getRowCount(int64_t* count) override {
    *count = state_.table.rowCount();
    return true;
  }
  int next() override { return state_.table.next(); }
  void release() override { delete this; }
  bool rewind() override {
    state_.table.rewind();
    return true;
  }
  bool addRow() override {
    return state_.guarded([&] { state_.table.addRow(); });
  }
  void setValue(int column, const ZnbDatavar& value) override {
    state_.guarded([&] { state_.table.setValue(column, value); });
  }
  bool endRow() override {
    state_.table.endRow();
    return state_.report();
  }
  bool finish() override { return state_.report(); }
  // Copying a cursor onto itself keeps what it holds.
  bool copyFrom(ZnbDatavarCursor* source) override {
    if (source == this) return true;
    state_.clear();
    ZnbString error;
    return copyCursor(source, this, &error);
  }
  void addColumn(const ZnbString& name, znbType type) override {
    state_.guarded([&] { state_.table.addColumn(ownedCopy(name), type); });
  }
  bool endColumns() override { return state_.report(); }

  virtual ~ZnbDatavarResidentCursorImpl() = default;

 private:
  ResidentState<ZnbDatavar> state_;
};

// Behaves as a datavar cursor whose columns are all of type String; its
// cells are kept as strings, which is what a String variant would hand back.
class ZnbStringResidentCursorImpl final : public ZnbStringCursorCreater {
 public:
  bool isResident() override { return true; }
  ZnbString getColumnName(int column) override { return state_.table.columnName(column); }
  int getColumnCount() override { return state_.table.columnCount(); }
  ZnbString getValue(int column) override { return state_.table.value(column); }
  ZnbString getErrorMessage() override { return state_.errorText(); }
  bool getRowCount(int64_t* count) override {
    *count = state_.table.rowCount();
    return true;
  }
  int next() override { return state_.table.next(); }
  void release() override { delete this; }
  bool rewind() override {
    state_.table.rewind();
    return true;
  }
  bool addRow() override {
    return state_.guarded([&] { state_.table.addRow(); });
  }
  void setValue(int column, const ZnbString& value) override {
    state_.guarded([&] { state_.table.setValue(column, ownedCopy(value)); });
  }
  bool endRow() override {
    state_.table.endRow();
    return state_.report();
  }
  bool finish() override { return state_.report(); }
  // Copying a cursor onto itself keeps what it holds.
  bool copyFrom(ZnbStringCursor* source) override {
    if (source == this) return true;
    state_.clear();
    ZnbString error;
    return copyCursor(source, this, &error);
  }
  void addColumn(const ZnbString& name) override {
    state_.guarded([&] { state_.table.addColumn(ownedCopy(name), ZNB_TYPE_STRING); });
  }
  bool endColumns() override { return state_.report(); }

  virtual ~ZnbStringResidentCursorImpl() = default;

 private:
  ResidentState<ZnbString> state_;
};

}  // namespace

ZnbStringCursorCreater* createStringResidentCursor() { return new (std::nothrow) ZnbStringResidentCursorImpl(); }

ZnbDatavarCursorCreater* createDatavarResidentCursor() { return new (std::nothrow) ZnbDatavarResidentCursorImpl(); }
