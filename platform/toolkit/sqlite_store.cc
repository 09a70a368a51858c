/*
 * Wraps one SQLite connection to the directory database. Connection::open opens an existing file
 * and turns on extended result codes, a busy wait, foreign keys and secure deletion. It then hands
 * out prepared statements, cached by the address of their SQL text. A Query borrows one cached
 * statement, binds parameters in order, steps it and resets it when it goes out of scope. A
 * Transaction pairs BEGIN with COMMIT and rolls back if it is not committed. Each failure passes
 * through noteFailure, which turns the SQLite code into a directory-specific text that the
 * connection keeps until the next failure.
 */
#include "sqlite_store.h"

namespace hvtk::sqlite {

std::unique_ptr<Connection> Connection::open(const std::string& path, int busyMilliseconds, std::string* error) {
  sqlite3* db = nullptr;
  // Each connection is used by one thread at a time, so SQLite's own
  // per-connection mutex is not needed.
  const int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // sqlite3_open_v2 can return a handle even when it fails. That handle's message is more specific
  // than the generic sqlite3_errstr text, and the handle still has to be closed; sqlite3_close on
  // a null handle does nothing.
  if (code != SQLITE_OK) {
    *error = describeFailure(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code), path, busyMilliseconds);
    sqlite3_close(db);
    return nullptr;
  }
  // With extended codes on, a failure carries a subcode such as SQLITE_BUSY_SNAPSHOT, which
  // describeFailure masks back to its primary code.
  sqlite3_extended_result_codes(db, 1);
  // SQLite waits up to this many milliseconds for a lock before it returns SQLITE_BUSY. The same
  // number is quoted in the busy failure text.
  sqlite3_busy_timeout(db, busyMilliseconds);
  std::unique_ptr<Connection> connection(new Connection(db, path, busyMilliseconds));
  // secure_delete: a replaced hash or credential is overwritten with zeros,
  // not left behind in a free page.
  if (!connection->exec("PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON")) {
    *error = connection->lastError();
    return nullptr;
  }
  return connection;
}

Connection::~Connection() {
  // Every cached statement has to be finalized before sqlite3_close. If one is still open, close
  // returns SQLITE_BUSY and the handle stays open.
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  sqlite3_close(db_);
}

sqlite3_stmt* Connection::statement(const char* sql) {
  // The key is the pointer, not the text, so two equal SQL strings at different addresses are
  // prepared twice.
  const auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  sqlite3_stmt* prepared = nullptr;
  // A failed prepare is not cached, so the next call with the same SQL tries again.
  const int code = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
  if (code != SQLITE_OK) {
    noteFailure(code);
    return nullptr;
  }
  statements_.emplace(sql, prepared);
  return prepared;
}

bool Connection::exec(const char* sql) {
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) return true;
  noteFailure(code);
  return false;
}

// This must run right after the failing call, before another call on db_ replaces what
// sqlite3_errmsg reports.
void Connection::noteFailure(int code) {
  lastCode_ = code;
  lastError_ = describeFailure(code, sqlite3_errmsg(db_), path_, busyMilliseconds_);
}

bool Connection::fail(std::string* error) const {
  *error = lastError_.empty() ? "The directory '" + path_ + "' failed." : lastError_;
  return false;
}

std::string describeFailure(int code, const std::string& message, const std::string& path, int busyMilliseconds) {
  const std::string where = "The directory '" + path + "'";
  // The low byte of an extended code is its primary code. For example, SQLITE_BUSY_SNAPSHOT (517)
  // masks to SQLITE_BUSY (5), so it gets the lock text.
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return where + " is locked by another connection; gave up after waiting " + std::to_string(busyMilliseconds) +
             " ms (" + message + ").";
    case SQLITE_NOTADB:
      return "The file '" + path + "' is not a directory database (" + message + ").";
    case SQLITE_CORRUPT:
      return where + " is damaged (" + message + ").";
    case SQLITE_READONLY:
      return where + " cannot be changed (" + message + ").";
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return where + " cannot be opened (" + message + ").";
    case SQLITE_FULL:
      return where + " cannot grow: the disk is full.";
    case SQLITE_NOMEM:
      return "Not enough memory to read the directory '" + path + "'.";
    default:
      return where + " failed (" + message + ").";
  }
}

Query::Query(Connection& connection, const char* sql)
    : connection_(connection), statement_(connection.statement(sql)) {}

Query::~Query() {
  // If the statement failed to prepare, there is nothing to reset.
  if (statement_ == nullptr) return;
  // The statement is shared through the connection's cache, so it is reset and its bindings
  // cleared before another Query on the same SQL uses it.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Query& Query::bind(const std::string& value) {
  if (statement_ != nullptr) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` may go away before step().
    sqlite3_bind_text(statement_, next_, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  // The index advances even without a statement, so positions stay matched to the order of the
  // bind calls.
  ++next_;
  return *this;
}

Query& Query::bind(int64_t value) {
  if (statement_ != nullptr) sqlite3_bind_int64(statement_, next_, value);
  ++next_;
  return *this;
}

Query& Query::bindNull() {
  if (statement_ != nullptr) sqlite3_bind_null(statement_, next_);
  ++next_;
  return *this;
}

// An empty string becomes SQL NULL, so no empty text is ever stored through this call.
Query& Query::bindOrNull(const std::string& value) { return value.empty() ? bindNull() : bind(value); }

int Query::step() {
  if (statement_ == nullptr) return -1;
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return 1;
  if (code == SQLITE_DONE) return 0;
  // Busy, constraint and other errors all become -1. Their text is recorded on the connection.
  connection_.noteFailure(code);
  return -1;
}

std::string Query::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_, column);
  // A NULL column gives an empty string, the same as an empty text; isNull tells the two apart.
  if (bytes == nullptr) return std::string();
  // The length comes from sqlite3_column_bytes, read after column_text, so bytes after an embedded
  // NUL are kept.
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

Transaction::Transaction(Connection& connection, bool write) : connection_(connection) {
  // If BEGIN fails, begun_ stays false: commit() then returns false and the destructor issues no
  // ROLLBACK.
  begun_ = connection_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  // A failed COMMIT leaves the transaction open: roll it back too.
  if (begun_ && !done_) connection_.exec("ROLLBACK");
}

bool Transaction::commit() {
  if (!begun_) return false;
  // done_ becomes true only when COMMIT succeeds. Otherwise the destructor still rolls back.
  done_ = connection_.exec("COMMIT");
  return done_;
}

}  // namespace hvtk::sqlite
