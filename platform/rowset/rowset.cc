/*
 * Implements the row-set interface. create checks the type codes and builds a znwlpRowSet that
 * stores each row as a run of 16-byte Slots inside blocks holding a power-of-two number of rows.
 * addRow fills the next run and deep-copies texts and decimals into the row set's Arena; on any
 * error it rolls the arena and the slot blocks back to where they stood and leaves the row count
 * unchanged. nextRow and seekRow expand a stored row into the one cell buffer each row set owns,
 * then move its read position. A context holds only a version and is not tied to any row set.
 */
#include "znwlp.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

struct znwlpContext {
  int version = ZNWLP_CELL_VERSION;
};

namespace {

// True for exactly the nine codes of the header's type enum. create checks column codes with it,
// and addRow uses it to decide whether a null cell keeps its own type code.
bool knownCode(int code) {
  switch (code) {
    case ZNWLP_BOOLEAN:
    case ZNWLP_DATE:
    case ZNWLP_DOUBLE:
    case ZNWLP_INT16:
    case ZNWLP_INT32:
    case ZNWLP_INT64:
    case ZNWLP_DECIMAL:
    case ZNWLP_TEXT:
    case ZNWLP_UNSUPPORTED:
      return true;
    default:
      return false;
  }
}

// A stored cell: what a znwlpCell says, in 16 bytes. Texts and decimals
// point into the arena.
struct Slot {
  uint8_t type;
  uint8_t present;
  uint8_t status;
  uint8_t unused;
  uint32_t length;
  // Booleans and integers of every width are widened into i64, and dates and doubles go in d, so
  // expand copies these 8 bytes back whatever the type. Only a present decimal needs its bytes
  // copied out.
  union {
    int64_t i64;
    double d;
    const char* text;
    const uint8_t* bytes;
  } value;
};
static_assert(sizeof(Slot) == 16, "a slot is 16 bytes");

// Bytes for texts and decimals, in blocks that grow from 4 KB to 1 MB; a
// value larger than a quarter of the block size gets a block of its own, so
// that a few large texts do not waste the rest of a shared block. Every
// allocation is 8-byte aligned. Throws std::bad_alloc.
class Arena {
 public:
  // Where the arena stands; rollBack returns to it, dropping what came after.
  struct Mark {
    size_t blocks;
    char* next;
    size_t left;
  };

  Mark mark() const { return {blocks_.size(), next_, left_}; }
  void rollBack(const Mark& m) {
    blocks_.resize(m.blocks);
    next_ = m.next;
    left_ = m.left;
  }

  char* allocate(size_t bytes) {
    // Rounds up to a multiple of 8, e.g. 13 bytes take 16, so each later allocation in a shared
    // block stays 8-byte aligned.
    const size_t rounded = (bytes + 7) & ~size_t{7};
    // While blocks are 4096 bytes, anything above 1024 bytes gets its own block. Such a block
    // leaves next_ and left_ alone, so the shared block keeps filling.
    if (rounded > blockSize_ / 4) {
      blocks_.push_back(std::unique_ptr<char[]>(new char[rounded]));
      return blocks_.back().get();
    }
    if (rounded > left_) {
      // The first shared block stays at 4096 when nothing was allocated before it. Later ones
      // double, 8192, 16384 and so on up to 1 MB. The unused tail of the old block is abandoned.
      if (blockSize_ < kMaxBlock && !blocks_.empty()) blockSize_ *= 2;
      blocks_.push_back(std::unique_ptr<char[]>(new char[blockSize_]));
      next_ = blocks_.back().get();
      left_ = blockSize_;
    }
    char* p = next_;
    next_ += rounded;
    left_ -= rounded;
    return p;
  }

 private:
  static constexpr size_t kMaxBlock = size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockSize_ = 4096;
  char* next_ = nullptr;
  size_t left_ = 0;
};

}  // namespace

struct znwlpRowSet {
  explicit znwlpRowSet(std::vector<uint8_t> types) : columnTypes(std::move(types)) {
    const size_t rowBytes = columnTypes.size() * sizeof(Slot);
    // About 256 KB a block, a power of two of rows (at least one).
    while (rowsPerBlockShift < 16 && (rowBytes << (rowsPerBlockShift + 1)) <= (size_t{256} << 10)) {
      ++rowsPerBlockShift;
    }
    // Zero-initialised, one cell per column, and reused by every read. This is why a returned row
    // is valid only until the next read.
    current.reset(new znwlpCell[columnTypes.size()]());
  }

  size_t columns() const { return columnTypes.size(); }
  size_t rowsPerBlock() const { return size_t{1} << rowsPerBlockShift; }
  Slot* row(int64_t r) {
    const size_t index = static_cast<size_t>(r);
    // Block r >> shift, row r & (rowsPerBlock - 1) inside it. With a shift of 12, row 5000 is row
    // 904 of block 1, starting at slot 904 * columns. The row r must already have its block.
    return blocks[index >> rowsPerBlockShift].get() + (index & (rowsPerBlock() - 1)) * columns();
  }

  // Fills the read buffer from row r and moves the position after it.
  const znwlpCell* expand(int64_t r) {
    const Slot* slots = row(r);
    for (size_t i = 0; i < columns(); ++i) {
      const Slot& s = slots[i];
      znwlpCell& c = current[i];
      c.type = s.type;
      c.present = s.present;
      c.status = s.status;
      c.length = s.length;
      // A decimal travels inline in the cell's 64 bytes, so its bytes are copied out of the arena.
      // A text's arena pointer comes across through the i64 copy, and a null cell gets the zero
      // its slot holds.
      if (s.present != 0 && s.type == ZNWLP_DECIMAL) {
        std::memcpy(c.value.bytes, s.value.bytes, s.length);
      } else {
        c.value.i64 = s.value.i64;
      }
    }
    // After seekRow(r), nextRow continues with row r + 1.
    position = r + 1;
    return current.get();
  }

  std::vector<uint8_t> columnTypes;
  std::vector<std::unique_ptr<Slot[]>> blocks;
  int rowsPerBlockShift = 0;
  int64_t rows = 0;
  int64_t position = 0;  // the row nextRow hands out
  Arena arena;
  std::unique_ptr<znwlpCell[]> current;
};

namespace {

// Checks a present cell and copies its value into `slot`, its bytes into the
// arena. Returns a return code; throws std::bad_alloc.
int storeValue(const znwlpCell& cell, Slot& slot, Arena& arena) {
  switch (cell.type) {
    case ZNWLP_BOOLEAN:
      slot.value.i64 = cell.value.b != 0 ? 1 : 0;
      return ZNWLP_OK;
    case ZNWLP_DATE:
    case ZNWLP_DOUBLE:
      slot.value.d = cell.value.d;
      return ZNWLP_OK;
    case ZNWLP_INT16:
      slot.value.i64 = cell.value.i16;
      return ZNWLP_OK;
    case ZNWLP_INT32:
      slot.value.i64 = cell.value.i32;
      return ZNWLP_OK;
    case ZNWLP_INT64:
      slot.value.i64 = cell.value.i64;
      return ZNWLP_OK;
    case ZNWLP_DECIMAL: {
      // A present decimal must have 1 to 64 bytes.
      if (cell.length == 0 || cell.length > sizeof cell.value.bytes) return ZNWLP_E_VALUE;
      char* copy = arena.allocate(cell.length);
      std::memcpy(copy, cell.value.bytes, cell.length);
      slot.value.bytes = reinterpret_cast<const uint8_t*>(copy);
      slot.length = cell.length;
      return ZNWLP_OK;
    }
    case ZNWLP_TEXT: {
      if (cell.value.text == nullptr || cell.length > ZNWLP_MAX_TEXT) return ZNWLP_E_VALUE;
      // One extra byte for the terminator. A zero-length text is accepted if its pointer is not
      // null.
      char* copy = arena.allocate(size_t{cell.length} + 1);
      std::memcpy(copy, cell.value.text, cell.length);
      copy[cell.length] = '\0';
      slot.value.text = copy;
      slot.length = cell.length;
      return ZNWLP_OK;
    }
    default:  // ZNWLP_UNSUPPORTED or unknown: no value can be kept
      return ZNWLP_E_TYPE;
  }
}

int addRow(znwlpRowSet* rs, const znwlpCell* cells) {
  // Taken before anything is allocated, so that any failure below can drop everything this row
  // added.
  const Arena::Mark mark = rs->arena.mark();
  const size_t blocksBefore = rs->blocks.size();
  try {
    const size_t index = static_cast<size_t>(rs->rows);
    // A new slot block is needed exactly when the row index reaches a block not yet allocated,
    // e.g. row 4096 with 4096 rows a block gives 1 == blocks.size().
    if ((index >> rs->rowsPerBlockShift) == rs->blocks.size()) {
      rs->blocks.push_back(std::unique_ptr<Slot[]>(new Slot[rs->rowsPerBlock() * rs->columns()]));
    }
    Slot* slots = rs->row(rs->rows);
    for (size_t i = 0; i < rs->columns(); ++i) {
      const znwlpCell& cell = cells[i];
      Slot& slot = slots[i];
      // Slots of a fresh block are not initialised, so every field is written here.
      slot.status = cell.status;
      slot.unused = 0;
      slot.length = 0;
      slot.value.i64 = 0;
      if (cell.present == 0) {
        slot.present = 0;
        // A null cell with an unknown code falls back to its column's code.
        slot.type = knownCode(cell.type) ? cell.type : rs->columnTypes[i];
        continue;
      }
      slot.present = 1;
      slot.type = cell.type;
      const int code = storeValue(cell, slot, rs->arena);
      if (code != ZNWLP_OK) {
        rs->arena.rollBack(mark);
        // Drops a slot block pushed for this row. Slots already written in an older block are
        // overwritten by the next addRow, because rows did not advance.
        rs->blocks.resize(blocksBefore);
        return code;
      }
    }
  } catch (const std::bad_alloc&) {
    rs->arena.rollBack(mark);
    rs->blocks.resize(blocksBefore);
    return ZNWLP_E_MEMORY;
  }
  // Counted only once every cell is stored, so readers never see a partial row.
  ++rs->rows;
  return ZNWLP_OK;
}

}  // namespace

extern "C" {

int znwlp_initialize(znwlpContext** context) {
  if (context == nullptr) return ZNWLP_E_ARGUMENT;
  *context = new (std::nothrow) znwlpContext();
  return *context != nullptr ? ZNWLP_OK : ZNWLP_E_MEMORY;
}

int znwlp_terminate(znwlpContext* context) {
  if (context == nullptr) return ZNWLP_E_ARGUMENT;
  delete context;
  return ZNWLP_OK;
}

int znwlpRowSet_create(znwlpRowSet** rowSet, int cellVersion, const char* typeCodes) {
  if (rowSet == nullptr) return ZNWLP_E_ARGUMENT;
  *rowSet = nullptr;
  if (typeCodes == nullptr) return ZNWLP_E_ARGUMENT;
  if (cellVersion != ZNWLP_CELL_VERSION) return ZNWLP_E_VERSION;
  const size_t count = std::strlen(typeCodes);
  if (count == 0) return ZNWLP_E_COLUMNS;
  // getColumnCount and getColumnType use int column numbers.
  if (count > static_cast<size_t>(std::numeric_limits<int>::max())) return ZNWLP_E_ARGUMENT;
  for (size_t i = 0; i < count; ++i) {
    // The cast keeps codes above 127 from turning negative before the check.
    if (!knownCode(static_cast<unsigned char>(typeCodes[i]))) return ZNWLP_E_TYPE;
  }
  try {
    // Allocations in both the vector and the constructor's cell buffer are caught here.
    std::vector<uint8_t> types(typeCodes, typeCodes + count);
    *rowSet = new znwlpRowSet(std::move(types));
  } catch (const std::bad_alloc&) {
    return ZNWLP_E_MEMORY;
  }
  return ZNWLP_OK;
}

void znwlpRowSet_destroy(znwlpRowSet* rowSet) { delete rowSet; }

int znwlpRowSet_addRow(znwlpRowSet* rowSet, const znwlpCell* cells) {
  if (rowSet == nullptr || cells == nullptr) return ZNWLP_E_ARGUMENT;
  return addRow(rowSet, cells);
}

int64_t znwlpRowSet_getRows(znwlpRowSet* rowSet) { return rowSet != nullptr ? rowSet->rows : 0; }

int znwlpRowSet_getColumnCount(znwlpRowSet* rowSet) {
  return rowSet != nullptr ? static_cast<int>(rowSet->columns()) : 0;
}

int znwlpRowSet_getColumnType(znwlpRowSet* rowSet, int column) {
  if (rowSet == nullptr || column < 0 || static_cast<size_t>(column) >= rowSet->columns()) return 0;
  return rowSet->columnTypes[static_cast<size_t>(column)];
}

int znwlpRowSet_nextRow(znwlpRowSet* rowSet, const znwlpCell** cells) {
  if (rowSet == nullptr || cells == nullptr) return ZNWLP_E_ARGUMENT;
  // Past the last row the position stays put, so rows added later are still read in order.
  if (rowSet->position >= rowSet->rows) {
    *cells = nullptr;
    return ZNWLP_END;
  }
  *cells = rowSet->expand(rowSet->position);
  return ZNWLP_OK;
}

int znwlpRowSet_seekRow(znwlpRowSet* rowSet, int64_t row, const znwlpCell** cells) {
  if (rowSet == nullptr || cells == nullptr || row < 0) return ZNWLP_E_ARGUMENT;
  if (row >= rowSet->rows) {
    *cells = nullptr;
    // A following nextRow then ends as well, until more rows are added.
    rowSet->position = rowSet->rows;
    return ZNWLP_END;
  }
  *cells = rowSet->expand(row);
  return ZNWLP_OK;
}

const char* znwlp_errorText(int code) {
  switch (code) {
    case ZNWLP_OK:
      return "no error";
    case ZNWLP_E_ARGUMENT:
      return "invalid argument";
    case ZNWLP_E_MEMORY:
      return "out of memory";
    case ZNWLP_E_TYPE:
      return "type code not supported";
    case ZNWLP_E_VERSION:
      return "cell layout version not supported";
    case ZNWLP_E_VALUE:
      return "cell value cannot be taken";
    case ZNWLP_E_COLUMNS:
      return "a row set needs at least one column";
    case ZNWLP_END:
      return "no more rows";
    default:
      return "unknown return code";
  }
}

}  // extern "C"
