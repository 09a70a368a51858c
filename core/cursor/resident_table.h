// Private to the core library: the storage and rules shared by the resident
// string and datavar cursors.
//
// Only the last row can be open for writing (addRow always appends), so the
// cells of all rows sit in one chunked array and a row is the range from its
// start to the next row's start (the last row: to the end). Chunks never move,
// so growing the table never copies a cell.

#ifndef ZNB_CORE_CURSOR_RESIDENT_TABLE_H_
#define ZNB_CORE_CURSOR_RESIDENT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "znb/string.h"

namespace znb::detail {

// Cells in chunks of fixed size; new cells are default (null) values.
template <typename Cell>
class CellChunks {
 public:
  size_t size() const { return size_; }
  Cell& operator[](size_t i) { return chunks_[i >> kShift][i & kMask]; }
  const Cell& operator[](size_t i) const { return chunks_[i >> kShift][i & kMask]; }
  // The cells [begin, end) as one array when they lie in one chunk (and
  // begin < end <= size()); otherwise null.
  const Cell* run(size_t begin, size_t end) const {
    if (begin >= end || end > size_ || begin >> kShift != (end - 1) >> kShift) return nullptr;
    return &chunks_[begin >> kShift][begin & kMask];
  }
  // Makes the size at least n. Throws std::bad_alloc and keeps the old size
  // when memory runs out.
  void growTo(size_t n) {
    while (chunks_.size() << kShift < n) chunks_.push_back(std::make_unique<Cell[]>(kChunk));
    if (n > size_) size_ = n;
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

 private:
  static constexpr size_t kShift = 8;
  static constexpr size_t kChunk = size_t{1} << kShift;
  static constexpr size_t kMask = kChunk - 1;
  std::vector<std::unique_ptr<Cell[]>> chunks_;
  size_t size_ = 0;
};

// The table of a resident cursor. Every member that can grow throws
// std::bad_alloc when memory runs out and then leaves the table as it was;
// the cursors turn that into a reported failure. Cells and names are stored
// as given: the cursor hands in values that own their text.
template <typename Cell>
class ResidentTable {
 public:
  int columnCount() const { return columnCount_; }

  ZnbString columnName(int column) const {
    if (column < 0 || column >= columnCount_ || static_cast<size_t>(column) >= names_.size()) return ZnbString();
    return names_[static_cast<size_t>(column)];
  }

  int32_t columnType(int column) const {
    if (column < 0 || column >= columnCount_ || static_cast<size_t>(column) >= types_.size()) return 0;
    return types_[static_cast<size_t>(column)];
  }

  void addColumn(const ZnbString& name, int32_t type) {
    if (columnCount_ == std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    names_.push_back(name);
    try {
      types_.push_back(type);
    } catch (...) {
      names_.pop_back();
      throw;
    }
    ++columnCount_;
  }

  // A copy of a cell of the current row; a null cell when there is none.
  Cell value(int column) const {
    // The row next() stepped onto, when its cells are one array: a row that
    // is no longer open never changes, and chunks never move.
    if (static_cast<size_t>(column) < rowWidth_) return rowCells_[column];
    if (current_ < 0 || current_ >= storedRows() || column < 0) return Cell();
    const size_t row = static_cast<size_t>(current_);
    const size_t begin = rowStart_[row];
    if (static_cast<size_t>(column) >= rowEnd(row) - begin) return Cell();
    return cells_[begin + static_cast<size_t>(column)];
  }

  // Stored rows, less the open one.
  int64_t rowCount() const { return storedRows() - (pending_ != -1 ? 1 : 0); }

  int next() {
    forgetRow();
    const int64_t rows = rowCount();
    if (current_ >= rows) return 0;
    ++current_;
    if (current_ >= rows) return 0;
    const size_t row = static_cast<size_t>(current_);
    const size_t begin = rowStart_[row];
    const size_t end = rowEnd(row);
    rowCells_ = cells_.run(begin, end);
    if (rowCells_ != nullptr) rowWidth_ = end - begin;
    return 1;
  }

  void rewind() {
    forgetRow();
    current_ = -1;
  }

  // Row positions are 32-bit, so the table stops at 2^31 - 1 rows.
  void addRow() {
    if (storedRows() >= std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    rowStart_.push_back(cells_.size());
    pending_ = static_cast<int32_t>(rowStart_.size() - 1);
  }

  void setValue(int column, const Cell& value) {
    if (pending_ == -1 || column < 0) return;
    const size_t index = rowStart_[static_cast<size_t>(pending_)] + static_cast<size_t>(column);
    if (index >= cells_.size()) cells_.growTo(index + 1);
    cells_[index] = value;
  }

  void endRow() { pending_ = -1; }

  // Columns, rows, names and types removed; positions reset.
  void clear() {
    columnCount_ = 0;
    rowStart_.clear();
    cells_.clear();
    names_.clear();
    types_.clear();
    current_ = -1;
    pending_ = -1;
    forgetRow();
  }

 private:
  void forgetRow() {
    rowCells_ = nullptr;
    rowWidth_ = 0;
  }

  int64_t storedRows() const { return static_cast<int64_t>(rowStart_.size()); }
  size_t rowEnd(size_t row) const { return row + 1 < rowStart_.size() ? rowStart_[row + 1] : cells_.size(); }

  int32_t columnCount_ = 0;
  std::vector<size_t> rowStart_;
  CellChunks<Cell> cells_;
  std::vector<ZnbString> names_;
  std::vector<int32_t> types_;
  int32_t current_ = -1;
  int32_t pending_ = -1;
  // The cells of the current row as one array (see value); width 0 when the
  // row is read through the general path.
  const Cell* rowCells_ = nullptr;
  size_t rowWidth_ = 0;
};

}  // namespace znb::detail

#endif  // ZNB_CORE_CURSOR_RESIDENT_TABLE_H_
