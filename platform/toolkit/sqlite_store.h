// The SQLite plumbing under the embedded directory: one connection, its
// cached prepared statements, and texts for SQLite's failures.

#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace hvtk::sqlite {

// One connection, used by one thread at a time. Keeps a failure's text
// until the next failure.
class Connection {
 public:
  // Opens the existing database file `path` for reading and writing, with
  // foreign keys and secure deletion on and a busy wait of `busyMilliseconds`.
  static std::unique_ptr<Connection> open(const std::string& path, int busyMilliseconds, std::string* error);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The prepared statement for `sql`, made once per connection. `sql` must
  // be a string literal: statements are cached by its address.
  sqlite3_stmt* statement(const char* sql);
  // Runs `sql` (one or more statements without results).
  bool exec(const char* sql);

  // Records the connection's current failure (`code` from SQLite) as text.
  void noteFailure(int code);
  // Sets *error to the last failure's text and returns false.
  bool fail(std::string* error) const;
  const std::string& lastError() const { return lastError_; }
  int lastCode() const { return lastCode_; }

  int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  // True while a transaction is open (one whose rollback failed, too).
  bool inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

 private:
  Connection(sqlite3* db, std::string path, int busyMilliseconds)
      : db_(db), path_(std::move(path)), busyMilliseconds_(busyMilliseconds) {}

  sqlite3* db_;
  std::string path_;
  int busyMilliseconds_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  std::string lastError_;
  int lastCode_ = SQLITE_OK;
};

// The text for SQLite result `code` (with SQLite's own `message`) on the
// directory file `path`.
std::string describeFailure(int code, const std::string& message, const std::string& path, int busyMilliseconds);

// One use of a cached statement: parameters are bound in order, and the
// statement is reset when the use ends.
class Query {
 public:
  Query(Connection& connection, const char* sql);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(const std::string& value);
  Query& bind(int64_t value);
  Query& bindNull();
  // `value`, or NULL when it is empty.
  Query& bindOrNull(const std::string& value);

  // 1: a row is ready; 0: done; -1: failed (the connection has the text).
  int step();
  // Runs a statement without rows.
  bool run() { return step() == 0; }

  std::string text(int column) const;
  int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  Connection& connection_;
  sqlite3_stmt* statement_;
  int next_ = 1;
};

// A write transaction (BEGIN IMMEDIATE, so a writer waits for the lock up
// front instead of failing half-way), or a read snapshot (BEGIN). Rolled
// back unless committed.
class Transaction {
 public:
  Transaction(Connection& connection, bool write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool begun() const { return begun_; }
  bool commit();

 private:
  Connection& connection_;
  bool begun_ = false;
  bool done_ = false;
};

}  // namespace hvtk::sqlite
