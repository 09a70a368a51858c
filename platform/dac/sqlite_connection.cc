// Native SQLite connections through SQLite's C API.

#include <sqlite3.h>

#include <chrono>
#include <cstring>

#include "backend.h"

namespace zndac {

namespace {

using Clock = std::chrono::steady_clock;

// Runs one prepared statement row by row. The first step happens before the
// cursor is handed out, so that a failing statement fails execute.
class SqliteCursor final : public ZnbStringCursor {
 public:
  // hasRow is the outcome of the first sqlite3_step that execute already ran: true means the
  // statement sits on its first row, which next() then reports without stepping again.
  SqliteCursor(sqlite3_stmt* statement, bool hasRow)
      : statement_(statement), columns_(sqlite3_column_count(statement)), pending_(hasRow) {}

  bool isResident() override { return false; }
  ZnbString getColumnName(int column) override {
    if (column < 0 || column >= getColumnCount()) return ZnbString();
    return ZnbString(sqlite3_column_name(statement_, column), false);
  }
  int getColumnCount() override { return columns_; }
  ZnbString getValue(int column) override {
    // Values are read only while the cursor is on a row; before the first next() or after the end,
    // every column gives a default ZnbString.
    if (!onRow_ || column < 0 || column >= columns_) return ZnbString();
    const unsigned char* text = sqlite3_column_text(statement_, column);
    // A SQL NULL column gives a null text pointer, which is returned as a default ZnbString.
    return text == nullptr ? ZnbString() : ZnbString(reinterpret_cast<const char*>(text), false);
  }
  ZnbString getErrorMessage() override { return owned(error_); }
  bool getRowCount(int64_t*) override {
    error_ = "The row count of a statement is known only after its last row";
    return false;
  }
  // Returns 1 for a row, 0 at the end and 2 on error. Once stepping stops, onRow_ stays false, so
  // later calls answer from error_ and do not step the finished statement again.
  int next() override {
    if (pending_) {
      pending_ = false;
      onRow_ = true;
      return 1;
    }
    if (!onRow_) return error_.empty() ? 0 : 2;
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return 1;
    onRow_ = false;
    if (rc == SQLITE_DONE) return 0;
    error_ = sqlite3_errmsg(sqlite3_db_handle(statement_));
    return 2;
  }
  void release() override {
    // The destructor is private, so release() is the only way to end a cursor; it finalizes the
    // statement before deleting the object.
    sqlite3_finalize(statement_);
    delete this;
  }
  bool rewind() override {
    error_ = "A statement's rows can be read once";
    return false;
  }

 private:
  ~SqliteCursor() = default;
  sqlite3_stmt* statement_;
  const int columns_;
  bool pending_;
  bool onRow_ = false;
  std::string error_;
};

class SqliteConnection final : public DacConnection {
 public:
  SqliteConnection(sqlite3* db, std::string connectString, int statementTimeout)
      : db_(db), connectString_(std::move(connectString)), statementTimeout_(statementTimeout) {
    // SQLite calls onProgress every 1000 virtual machine instructions. With a timeout of zero or
    // less no handler is installed, and statements run without a time limit.
    if (statementTimeout_ > 0) sqlite3_progress_handler(db_, 1000, &SqliteConnection::onProgress, this);
  }

  void release() override {
    // sqlite3_close_v2 defers the real close until every statement is finalized, so cursors still
    // open keep the handle usable.
    sqlite3_close_v2(db_);
    delete this;
  }
  ZnbString getErrorMessage() override { return owned(error_); }
  ZnbString getConnectString() override { return owned(connectString_); }

  ZnbStringCursor* execute(const ZnbString& statement) override {
    sqlite3_stmt* stmt = prepare(statement);
    if (stmt == nullptr) return nullptr;
    // The clock starts after prepare, so only stepping counts. Rows fetched later through the
    // cursor still run against this same deadline.
    startClock();
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      fail(stmt);
      return nullptr;
    }
    return new SqliteCursor(stmt, rc == SQLITE_ROW);
  }

  int64_t executeUpdate(const ZnbString& statement) override {
    sqlite3_stmt* stmt = prepare(statement);
    if (stmt == nullptr) return -1;
    startClock();
    int rc;
    // Rows are stepped through and discarded so the whole statement runs before the change count
    // is read.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      fail(stmt);
      return -1;
    }
    sqlite3_finalize(stmt);
    return sqlite3_changes64(db_);
  }

  bool isAlive() override { return true; }

  bool getInfo(int item, ZnbDatavar* value) override {
    switch (item) {
      case 1: value->assign(static_cast<int>(kDacKindTkts)); return true;
      case 2: value->assign("SQLITE"); return true;
      case 3: value->assign(sqlite3_libversion()); return true;
      default: error_ = "Unknown information item " + std::to_string(item); return false;
    }
  }

 private:
  ~SqliteConnection() = default;

  sqlite3_stmt* prepare(const ZnbString& statement) {
    const char* sql = statement.asCstr();
    const char* tail = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // A length of -1 reads up to the terminator; tail is set just past the first statement.
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, &tail) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return nullptr;
    }
    // Text holding only whitespace or comments prepares successfully but yields no statement.
    if (stmt == nullptr) {
      error_ = "The statement is empty";
      return nullptr;
    }
    // "SELECT 1; " passes this check, while "SELECT 1; SELECT 2" or a trailing "-- note" is
    // rejected at its first other character.
    for (; tail != nullptr && *tail != '\0'; ++tail) {
      if (*tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n' && *tail != ';') {
        sqlite3_finalize(stmt);
        error_ = "Only one statement may be run at a time";
        return nullptr;
      }
    }
    return stmt;
  }

  void fail(sqlite3_stmt* stmt) {
    // Extended result codes are turned off in openSqlite, so the base SQLITE_INTERRUPT code
    // matches here. timedOut_ tells an interrupt caused by the timeout apart from any other
    // interrupt.
    error_ = sqlite3_errcode(db_) == SQLITE_INTERRUPT && timedOut_ ? "The statement was cancelled: it ran longer than " + std::to_string(statementTimeout_) + " seconds"
                                                                    : sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
  }

  void startClock() {
    // Cleared on each run so that an earlier timeout cannot relabel a later failure.
    timedOut_ = false;
    deadline_ = Clock::now() + std::chrono::seconds(statementTimeout_);
  }

  static int onProgress(void* self) {
    auto* c = static_cast<SqliteConnection*>(self);
    // Returning nonzero makes SQLite abort the running step with SQLITE_INTERRUPT.
    if (Clock::now() < c->deadline_) return 0;
    c->timedOut_ = true;
    return 1;
  }

  sqlite3* db_;
  std::string connectString_;
  std::string error_;
  int statementTimeout_;
  Clock::time_point deadline_{};
  bool timedOut_ = false;
};

bool truthy(const std::string* value) {
  // A missing attribute is false. Matches "1", and "yes" or "true" in any case: CREATE=Yes gives
  // true, CREATE=on gives false.
  return value != nullptr && (*value == "1" || equalsNoCase(*value, "yes") || equalsNoCase(*value, "true"));
}

}  // namespace

DacConnection* openSqlite(const ConnectParams& params, std::string* error) {
  const std::string* file = params.attributes.findAny({"DATABASE", "DB"});
  if (file == nullptr || file->empty()) {
    *error = "A SQLite connect string needs DATABASE, the database file";
    return nullptr;
  }
  // Without CREATE, a missing file fails to open instead of being created.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (truthy(params.attributes.find("CREATE"))) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file->c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    *error = "Cannot open SQLite database '" + *file + "': " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 0);
  // Sets how long a locked database is retried, in milliseconds: a connect timeout of 5 seconds
  // becomes 5000 ms of retrying.
  sqlite3_busy_timeout(db, params.connectTimeoutSeconds * 1000);
  return new SqliteConnection(db, params.storedString, params.statementTimeoutSeconds);
}

}  // namespace zndac
