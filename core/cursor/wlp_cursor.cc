// The row-set cursors: a datavar and a string cursor whose rows live in a
// row set of the row-set library.

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "znb/format.h"
#include "znb/message.h"
#include "znb/rowset_cursor.h"
#include "znb/runtime.h"
#include "znwlp.h"

namespace {

// The texts are the cursors' own (not from the catalog): borrowed, so that
// setting one never needs memory.
ZnbString zeroColumnsText() { return ZnbString("Cannot create zero columns", true); }
ZnbString typeNotSupportedText() { return ZnbString("Data type not supported", true); }
ZnbString columnOutOfRangeText() { return ZnbString("Column index out of range", true); }
ZnbString addRowFailedText() { return ZnbString("Failed to add input row", true); }
ZnbString rowSetMissingText() { return ZnbString("Rowset missing", true); }

ZnbString outOfMemoryText() { return ZNB_MESSAGE(444); }

uint8_t codeOf(znbType type) {
  switch (type) {
    case ZNB_TYPE_BOOLEAN:
      return ZNWLP_BOOLEAN;
    case ZNB_TYPE_INTEGER:
      return ZNWLP_INT64;
    case ZNB_TYPE_REAL:
      return ZNWLP_DECIMAL;
    case ZNB_TYPE_STRING:
      return ZNWLP_TEXT;
    case ZNB_TYPE_DATE:
      return ZNWLP_DATE;
    default:
      return ZNWLP_UNSUPPORTED;
  }
}

// A present cell as a variant; null for a type no variant reads.
ZnbDatavar variantOf(const znwlpCell& cell) {
  ZnbDatavar v;
  switch (cell.type) {
    case ZNWLP_BOOLEAN:
      v.assign(cell.value.b != 0);
      break;
    case ZNWLP_DATE:
      v.assign(ZNB_TYPE_DATE, &cell.value.d, sizeof cell.value.d);
      break;
    case ZNWLP_DOUBLE:
      v.assign(cell.value.d);
      break;
    case ZNWLP_INT16:
      v.assign(int64_t{cell.value.i16});
      break;
    case ZNWLP_INT32:
      v.assign(int64_t{cell.value.i32});
      break;
    case ZNWLP_INT64:
      v.assign(cell.value.i64);
      break;
    case ZNWLP_DECIMAL:
      v.assign(ZNB_TYPE_REAL, cell.value.bytes, cell.length);
      break;
    case ZNWLP_TEXT:
      if (cell.length < ZNWLP_MAX_TEXT) v.assign(ZNB_TYPE_STRING, cell.value.text, cell.length + 1);
      break;
    default:
      break;
  }
  return v;
}

// The state both cursors share: column definitions, the row set, the row
// being written and the row last read, and the error text. Each cursor keeps
// what the cells of the open row point to (see their setValue).
class WlpTable {
 public:
  WlpTable() = default;
  WlpTable(const WlpTable&) = delete;
  WlpTable& operator=(const WlpTable&) = delete;
  ~WlpTable() {
    clear();
    if (context_ != nullptr) znwlp_terminate(context_);
  }

  // False when the library cannot be initialised.
  bool initialize() { return znwlp_initialize(&context_) == ZNWLP_OK; }

  ZnbString errorText() const { return error_; }
  void setError(const ZnbString& text) { error_ = text; }
  void setOutOfMemory() {
    failed_ = true;
    error_ = outOfMemoryText();
  }

  // ---- Columns ----
  int columnCount() const { return static_cast<int>(types_.size()); }
  ZnbString columnName(int column) const {
    return validColumn(column) ? names_[static_cast<size_t>(column)] : ZnbString();
  }
  znbType columnType(int column) const {
    return validColumn(column) ? types_[static_cast<size_t>(column)] : ZNB_TYPE_UNKNOWN;
  }

  void addColumn(const ZnbString& name, znbType type) {
    try {
      // A borrowed name must not be referred to once the call has returned.
      ZnbString owned(name);
      bool error = false;
      if (!owned.isNull()) owned.append(static_cast<const char*>(nullptr), &error);
      if (error) throw std::bad_alloc();
      names_.push_back(owned);
      try {
        types_.push_back(type);
      } catch (...) {
        names_.pop_back();
        throw;
      }
    } catch (const std::bad_alloc&) {
      setOutOfMemory();
    }
  }

  // Makes the row set for the columns defined so far; the rows of the row
  // set held before move into it (cells of new columns null).
  bool endColumns() {
    if (!report()) return false;
    if (rowOpen_ && !storeOpenRow()) return false;
    if (types_.empty()) {
      error_ = zeroColumnsText();
      return false;
    }
    std::string codes;
    bool supported = true;
    try {
      codes.reserve(types_.size());
      for (znbType type : types_) {
        const uint8_t code = codeOf(type);
        if (code == ZNWLP_UNSUPPORTED) supported = false;
        codes.push_back(static_cast<char>(code));
      }
    } catch (const std::bad_alloc&) {
      setOutOfMemory();
      return report();
    }
    if (!supported) error_ = typeNotSupportedText();
    znwlpRowSet* fresh = nullptr;
    const int code = znwlpRowSet_create(&fresh, ZNWLP_CELL_VERSION, codes.c_str());
    if (code != ZNWLP_OK) {
      setLibraryError(code);
      return false;
    }
    if (rowSet_ != nullptr && znwlpRowSet_getRows(rowSet_) > 0 && !carryRows(fresh)) {
      znwlpRowSet_destroy(fresh);
      return false;
    }
    replaceRowSet(fresh);
    return supported;
  }

  // ---- Writing ----
  int width() const { return static_cast<int>(row_.size()); }

  // Opens a row of the row set's width with every cell null. `resize` is
  // called with that width first, so that the caller can size what it keeps
  // for the cells (it may throw std::bad_alloc).
  template <typename Resize>
  bool addRow(Resize resize) {
    if (rowOpen_ && !storeOpenRow()) return false;
    if (rowSet_ == nullptr) {
      error_ = rowSetMissingText();
      return false;
    }
    const size_t columns = static_cast<size_t>(znwlpRowSet_getColumnCount(rowSet_));
    try {
      if (row_.size() != columns) row_.resize(columns);
      resize(columns);
    } catch (const std::bad_alloc&) {
      setOutOfMemory();
      failed_ = false;  // reported here
      return false;
    }
    for (size_t i = 0; i < columns; ++i) {
      std::memset(&row_[i], 0, sizeof row_[i]);
      row_[i].type = static_cast<uint8_t>(znwlpRowSet_getColumnType(rowSet_, static_cast<int>(i)));
    }
    rowOpen_ = true;
    rowFailed_ = false;
    return true;
  }

  // The cell `column` of the open row, or null: without an open row (the
  // write is ignored) or outside the row (the row fails).
  znwlpCell* cellToWrite(int column) {
    if (!rowOpen_) return nullptr;
    if (column < 0 || column >= width()) {
      failRow(columnOutOfRangeText());
      return nullptr;
    }
    return &row_[static_cast<size_t>(column)];
  }

  // Makes the open row fail with `text`: its endRow stores nothing.
  void failRow(const ZnbString& text) {
    rowFailed_ = true;
    error_ = text;
  }
  void failRowOutOfMemory() { failRow(outOfMemoryText()); }

  bool endRow() {
    if (!rowOpen_) return report();
    return storeOpenRow() && report();
  }

  // True unless a failure happened since the last report.
  bool report() {
    if (!failed_) return true;
    failed_ = false;
    if (error_.isNull()) error_ = outOfMemoryText();  // could not be had before
    return false;
  }

  // ---- Reading ----
  int next() {
    if (rowSet_ == nullptr) {
      error_ = rowSetMissingText();
      current_ = nullptr;
      return 2;
    }
    const int code = rewindPending_ ? znwlpRowSet_seekRow(rowSet_, 0, &current_)
                                    : znwlpRowSet_nextRow(rowSet_, &current_);
    rewindPending_ = false;
    if (code == ZNWLP_OK) return 1;
    current_ = nullptr;
    if (code == ZNWLP_END) return 0;
    setLibraryError(code);
    return 2;
  }

  void rewind() { rewindPending_ = true; }

  // The cell `column` of the row last read when it holds a value, else null.
  const znwlpCell* cellToRead(int column) const {
    if (current_ == nullptr || !validColumn(column) || column >= znwlpRowSet_getColumnCount(rowSet_)) return nullptr;
    const znwlpCell* cell = &current_[column];
    return cell->present != 0 ? cell : nullptr;
  }

  int64_t rowCount() const { return rowSet_ != nullptr ? znwlpRowSet_getRows(rowSet_) : 0; }

  // ---- Whole table ----
  void* rowSet() const { return rowSet_; }

  // Columns, the row being written and the row set go; the error text stays.
  void clear() {
    names_.clear();
    types_.clear();
    rewindPending_ = false;
    rowOpen_ = false;
    rowFailed_ = false;
    failed_ = false;
    row_.clear();
    replaceRowSet(nullptr);
  }

  void setRowSet(znwlpRowSet* rowSet) {
    if (rowSet == rowSet_) rowSet_ = nullptr;  // handed back: kept, not destroyed
    clear();
    rowSet_ = rowSet;
  }

 private:
  bool validColumn(int column) const { return column >= 0 && static_cast<size_t>(column) < types_.size(); }

  // Running out of memory in the library reads as it does everywhere else.
  void setLibraryError(int code) {
    if (code == ZNWLP_E_MEMORY) {
      error_ = outOfMemoryText();
      return;
    }
    ZnbString text = znbStringFormat("Rowset error code: %d", code);
    if (!text.isNull()) error_ = text;
  }

  void replaceRowSet(znwlpRowSet* rowSet) {
    znwlpRowSet_destroy(rowSet_);
    rowSet_ = rowSet;
    current_ = nullptr;
  }

  bool storeOpenRow() {
    rowOpen_ = false;
    if (rowFailed_) {
      rowFailed_ = false;
      return false;
    }
    const int code = znwlpRowSet_addRow(rowSet_, row_.data());
    if (code != ZNWLP_OK) {
      error_ = code == ZNWLP_E_MEMORY ? outOfMemoryText() : addRowFailedText();
      return false;
    }
    return true;
  }

  // Copies every row of the row set held into `fresh`, cell by cell as far
  // as both have columns; the rest of each row is null.
  bool carryRows(znwlpRowSet* fresh) {
    const int oldColumns = znwlpRowSet_getColumnCount(rowSet_);
    const int newColumns = znwlpRowSet_getColumnCount(fresh);
    std::vector<znwlpCell> wide;
    try {
      wide.resize(static_cast<size_t>(newColumns));
    } catch (const std::bad_alloc&) {
      setOutOfMemory();
      return report();
    }
    current_ = nullptr;
    rewindPending_ = true;  // the reading position is lost either way
    const znwlpCell* cells = nullptr;
    int code = znwlpRowSet_seekRow(rowSet_, 0, &cells);
    for (; code == ZNWLP_OK; code = znwlpRowSet_nextRow(rowSet_, &cells)) {
      for (int i = 0; i < newColumns; ++i) {
        znwlpCell& cell = wide[static_cast<size_t>(i)];
        if (i < oldColumns) {
          cell = cells[i];
        } else {
          std::memset(&cell, 0, sizeof cell);
          cell.type = static_cast<uint8_t>(znwlpRowSet_getColumnType(fresh, i));
        }
      }
      const int added = znwlpRowSet_addRow(fresh, wide.data());
      if (added != ZNWLP_OK) {
        setLibraryError(added);
        return false;
      }
    }
    if (code != ZNWLP_END) {
      setLibraryError(code);
      return false;
    }
    return true;
  }

  ZnbString error_;
  znwlpContext* context_ = nullptr;
  std::vector<ZnbString> names_;
  std::vector<znbType> types_;
  bool rewindPending_ = false;
  znwlpRowSet* rowSet_ = nullptr;
  const znwlpCell* current_ = nullptr;
  std::vector<znwlpCell> row_;
  bool rowOpen_ = false;
  bool rowFailed_ = false;  // a setValue of the open row failed
  bool failed_ = false;     // a column definition failed, not yet reported
};

// Writes a text into a cell through `buffer`, the column's copy, which keeps
// its room from row to row: the caller's text may change once setValue has
// returned, and a copy costs less than holding on to a shared record.
void writeText(WlpTable& table, znwlpCell* cell, const char* text, size_t bytes, std::string& buffer) {
  try {
    buffer.assign(text, bytes);
  } catch (const std::bad_alloc&) {
    table.failRowOutOfMemory();
    return;
  }
  cell->type = ZNWLP_TEXT;
  cell->present = 1;
  cell->status = 0;
  cell->value.text = buffer.c_str();
  cell->length = static_cast<uint32_t>(buffer.size());
}

void writeVariant(WlpTable& table, znwlpCell* cell, const ZnbDatavar& value, std::string& buffer) {
  const znbType type = value.type();
  unsigned int size = 0;
  const void* raw = value.getRaw(&size);
  // Only a decimal or a blob may hold a null object; asking the others is
  // wasted work on every cell.
  if (raw == nullptr || ((type == ZNB_TYPE_REAL || type == ZNB_TYPE_BINARY) && value.isNull())) {
    cell->present = 0;
    return;
  }
  const uint8_t code = codeOf(type);
  if (code == ZNWLP_UNSUPPORTED) {
    table.failRow(typeNotSupportedText());
    return;
  }
  cell->type = code;
  cell->present = 1;
  cell->status = 0;
  switch (type) {
    case ZNB_TYPE_BOOLEAN:
      cell->value.b = *static_cast<const uint8_t*>(raw);
      break;
    case ZNB_TYPE_INTEGER:
    case ZNB_TYPE_DATE:
      std::memcpy(&cell->value.i64, raw, 8);
      break;
    case ZNB_TYPE_REAL:
      std::memcpy(cell->value.bytes, raw, size);
      cell->length = size;
      break;
    default:  // String, its size counting the terminator
      writeText(table, cell, static_cast<const char*>(raw), size - 1, buffer);
      break;
  }
}

class ZnbDatavarWlpCursorImpl final : public ZnbDatavarWlpCursor {
 public:
  bool initialize() { return table_.initialize(); }

  bool isResident() override { return true; }
  ZnbString getColumnName(int column) override { return table_.columnName(column); }
  znbType getColumnType(int column) override { return table_.columnType(column); }
  int getColumnCount() override { return table_.columnCount(); }
  ZnbDatavar getValue(int column) override {
    const znwlpCell* cell = table_.cellToRead(column);
    return cell != nullptr ? variantOf(*cell) : ZnbDatavar();
  }
  ZnbString getErrorMessage() override { return table_.errorText(); }
  bool getRowCount(int64_t* count) override {
    *count = table_.rowCount();
    return true;
  }
  int next() override { return table_.next(); }
  void release() override { delete this; }
  bool rewind() override {
    table_.rewind();
    return true;
  }
  bool addRow() override {
    return table_.addRow([this](size_t columns) {
      if (texts_.size() != columns) texts_.resize(columns);
    });
  }
  void setValue(int column, const ZnbDatavar& value) override {
    znwlpCell* cell = table_.cellToWrite(column);
    if (cell != nullptr) writeVariant(table_, cell, value, texts_[static_cast<size_t>(column)]);
  }
  bool endRow() override { return table_.endRow(); }
  bool finish() override { return table_.report(); }
  // Copying a cursor onto itself keeps what it holds.
  bool copyFrom(ZnbDatavarCursor* source) override {
    if (source == this) return true;
    table_.clear();
    ZnbString error;
    return copyCursor(source, this, &error);
  }
  void addColumn(const ZnbString& name, znbType type) override { table_.addColumn(name, type); }
  bool endColumns() override { return table_.endColumns(); }
  void* getRowSet() override { return table_.rowSet(); }
  void setRowSet(void* rowSet) override { table_.setRowSet(static_cast<znwlpRowSet*>(rowSet)); }

  virtual ~ZnbDatavarWlpCursorImpl() = default;

 private:
  WlpTable table_;
  std::vector<std::string> texts_;
};

// Every column is String.
class ZnbStringWlpCursorImpl final : public ZnbStringWlpCursor {
 public:
  bool initialize() { return table_.initialize(); }

  bool isResident() override { return true; }
  ZnbString getColumnName(int column) override { return table_.columnName(column); }
  int getColumnCount() override { return table_.columnCount(); }
  ZnbString getValue(int column) override {
    const znwlpCell* cell = table_.cellToRead(column);
    if (cell == nullptr) return ZnbString();
    if (cell->type == ZNWLP_TEXT) return ZnbString(cell->value.text, false);
    return variantOf(*cell).asString();
  }
  ZnbString getErrorMessage() override { return table_.errorText(); }
  bool getRowCount(int64_t* count) override {
    *count = table_.rowCount();
    return true;
  }
  int next() override { return table_.next(); }
  void release() override { delete this; }
  bool rewind() override {
    table_.rewind();
    return true;
  }
  bool addRow() override {
    return table_.addRow([this](size_t columns) {
      if (texts_.size() != columns) texts_.resize(columns);
    });
  }
  void setValue(int column, const ZnbString& value) override {
    znwlpCell* cell = table_.cellToWrite(column);
    if (cell == nullptr) return;
    if (value.isNull()) {
      cell->present = 0;
      return;
    }
    writeText(table_, cell, value.asCstr(), value.cStrSize() - 1, texts_[static_cast<size_t>(column)]);
  }
  bool endRow() override { return table_.endRow(); }
  bool finish() override { return table_.report(); }
  bool copyFrom(ZnbStringCursor* source) override {
    if (source == this) return true;
    table_.clear();
    ZnbString error;
    return copyCursor(source, this, &error);
  }
  void addColumn(const ZnbString& name) override { table_.addColumn(name, ZNB_TYPE_STRING); }
  bool endColumns() override { return table_.endColumns(); }

  virtual ~ZnbStringWlpCursorImpl() = default;

 private:
  WlpTable table_;
  std::vector<std::string> texts_;
};

template <typename Impl>
Impl* createInitialized() {
  Impl* cursor = new (std::nothrow) Impl();
  if (cursor == nullptr) return nullptr;
  if (!cursor->initialize()) {
    ZNB_ASSERT_FAILURE("row-set library could not be initialised");
    cursor->release();
    return nullptr;
  }
  return cursor;
}

}  // namespace

ZnbDatavarWlpCursor* createDatavarWlpCursor() { return createInitialized<ZnbDatavarWlpCursorImpl>(); }

ZnbStringWlpCursor* createStringWlpCursor() { return createInitialized<ZnbStringWlpCursorImpl>(); }
