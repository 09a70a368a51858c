// ODBC connections through the unixODBC driver manager.

#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <vector>

#include "backend.h"

namespace zndac {

namespace {

// Keys of ours that the driver must not see.
constexpr std::string_view kOwnKeys[] = {"AUTHDOMAIN", "CONNECTTIMEOUT", "STATEMENTTIMEOUT", "PROMPT", "NATIVEDSN"};

// Joins the texts of up to five diagnostic records of the handle with "; ", stopping at the first
// record that cannot be read, then drops trailing newlines and spaces; with no text at all it
// returns `fallback`, so every failure has a message.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
  std::string out;
  SQLCHAR state[6];
  SQLCHAR text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT i = 1; i <= 5; ++i) {
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length))) break;
    if (!out.empty()) out += "; ";
    out += reinterpret_cast<const char*>(text);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.empty() ? fallback : out;
}

// A forward-only cursor over an executed statement handle, which it owns and frees in release();
// each next() fetches one row and copies every column into values_ as text.
class OdbcCursor final : public ZnbStringCursor {
 public:
  // A statement without a result set reports zero columns, so names_ stays empty and next()
  // returns 0 at once: this is the cursor without columns that row-less statements give.
  explicit OdbcCursor(SQLHSTMT stmt) : stmt_(stmt) {
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt_, &count);
    for (SQLSMALLINT i = 1; i <= count; ++i) {
      SQLCHAR name[256] = "";
      SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(stmt_, i, name, sizeof name, &length, &type, &size, &digits, &nullable);
      names_.emplace_back(reinterpret_cast<const char*>(name));
    }
    // values_ and nulls_ hold the current row and are indexed like names_, from 0, while ODBC
    // numbers columns from 1.
    values_.resize(names_.size());
    nulls_.resize(names_.size());
  }

  bool isResident() override { return false; }
  ZnbString getColumnName(int column) override {
    return inRange(column) ? owned(names_[column]) : ZnbString();
  }
  int getColumnCount() override { return static_cast<int>(names_.size()); }
  ZnbString getValue(int column) override {
    // Outside a row (before the first next(), after the end or after a failure) every value is the
    // null string, just as an SQL NULL is.
    if (!onRow_ || !inRange(column) || nulls_[column]) return ZnbString();
    return owned(values_[column]);
  }
  ZnbString getErrorMessage() override { return owned(error_); }
  // Rows arrive one fetch at a time, so no count exists up front.
  bool getRowCount(int64_t*) override {
    error_ = "The row count of a statement is known only after its last row";
    return false;
  }
  // Returns 1 with a row, 0 at the end and 2 on failure; both 0 and 2 set done_, so later calls
  // return 0 without touching the handle.
  int next() override {
    if (names_.empty() || done_) return 0;
    const SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) return finish(0);
    if (!SQL_SUCCEEDED(rc)) return fail();
    for (size_t i = 0; i < names_.size(); ++i) {
      // Columns are read in ascending order, the only order ODBC lets every driver accept for
      // SQLGetData within a row.
      if (!readColumn(static_cast<SQLUSMALLINT>(i + 1), &values_[i], &nulls_[i])) return fail();
    }
    onRow_ = true;
    return 1;
  }
  void release() override {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    delete this;
  }
  bool rewind() override {
    error_ = "A statement's rows can be read once";
    return false;
  }

 private:
  ~OdbcCursor() = default;
  bool inRange(int column) const { return column >= 0 && column < static_cast<int>(names_.size()); }
  // Leaving the row makes getValue return null from now on.
  int finish(int result) {
    onRow_ = false;
    done_ = true;
    return result;
  }
  int fail() {
    error_ = diagnostics(SQL_HANDLE_STMT, stmt_, "Fetching a row failed");
    return finish(2);
  }
  // Reads a whole value of any length, in pieces.
  bool readColumn(SQLUSMALLINT column, std::string* value, char* isNull) {
    // With SQL_C_CHAR each piece ends with a terminator, so a full piece carries 4095 bytes: a
    // 10000-byte value comes as 4095 (indicator 10000), 4095 (indicator 5905) and a last piece
    // whose indicator, 1810, is its exact length.
    value->clear();
    *isNull = false;
    char buffer[4096];
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN rc = SQLGetData(stmt_, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
      // SQL_NO_DATA means earlier pieces already held the whole value.
      if (rc == SQL_NO_DATA) return true;
      if (!SQL_SUCCEEDED(rc)) return false;
      if (indicator == SQL_NULL_DATA) {
        *isNull = true;
        return true;
      }
      // SQL_NO_TOTAL means the driver cannot tell how much is left, so the piece is taken as full.
      const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer));
      value->append(buffer, more ? sizeof buffer - 1 : static_cast<size_t>(indicator));
      if (!more) return true;
    }
  }

  SQLHSTMT stmt_;
  std::vector<std::string> names_;
  std::vector<std::string> values_;
  std::vector<char> nulls_;
  std::string error_;
  bool onRow_ = false;
  bool done_ = false;
};

// Owns its own ODBC environment and connection handle, both freed in release(); connectString_ is
// the stored string, not the text that was sent to the driver.
class OdbcConnection final : public DacConnection {
 public:
  OdbcConnection(SQLHENV env, SQLHDBC dbc, std::string connectString, int statementTimeout)
      : env_(env), dbc_(dbc), connectString_(std::move(connectString)), statementTimeout_(statementTimeout) {}

  void release() override {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    delete this;
  }
  ZnbString getErrorMessage() override { return owned(error_); }
  ZnbString getConnectString() override { return owned(connectString_); }

  ZnbStringCursor* execute(const ZnbString& statement) override {
    SQLHSTMT stmt = run(statement);
    return stmt == SQL_NULL_HSTMT ? nullptr : new OdbcCursor(stmt);
  }

  int64_t executeUpdate(const ZnbString& statement) override {
    SQLHSTMT stmt = run(statement);
    if (stmt == SQL_NULL_HSTMT) return -1;
    SQLLEN changed = 0;
    // A count the driver cannot give (a failed call, or -1) shows as 0, leaving -1 to mean
    // failure.
    if (!SQL_SUCCEEDED(SQLRowCount(stmt, &changed))) changed = 0;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return changed < 0 ? 0 : changed;
  }

  bool isAlive() override {
    // Starts as dead, so only a successful call that answers "not dead" counts as alive.
    SQLUINTEGER dead = SQL_CD_TRUE;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) return false;
    return dead == SQL_CD_FALSE;
  }

  bool getInfo(int item, ZnbDatavar* value) override {
    SQLCHAR text[256] = "";
    SQLSMALLINT length = 0;
    switch (item) {
      case 1: value->assign(static_cast<int>(kDacKindOdbc)); return true;
      case 2:
      case 3:
        if (!SQL_SUCCEEDED(SQLGetInfo(dbc_, item == 2 ? SQL_DBMS_NAME : SQL_DBMS_VER, text, sizeof text, &length))) {
          error_ = diagnostics(SQL_HANDLE_DBC, dbc_, "The driver does not tell its product");
          return false;
        }
        // Only the product name is put in capitals, e.g. "PostgreSQL" becomes "POSTGRESQL"; the
        // version text is returned as the driver gives it.
        if (item == 2) {
          for (SQLCHAR* c = text; *c != '\0'; ++c) *c = static_cast<SQLCHAR>(std::toupper(*c));
        }
        value->assign(reinterpret_cast<const char*>(text));
        return true;
      default: error_ = "Unknown information item " + std::to_string(item); return false;
    }
  }

 private:
  ~OdbcConnection() = default;

  // Makes a statement, applies the timeout and runs the text; on success the caller owns the
  // handle, which the cursor or executeUpdate frees.
  SQLHSTMT run(const ZnbString& statement) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
      error_ = diagnostics(SQL_HANDLE_DBC, dbc_, "Cannot make an ODBC statement");
      return SQL_NULL_HSTMT;
    }
    // Only a positive timeout is set; 0 leaves the statement without a limit.
    if (statementTimeout_ > 0) {
      SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(statementTimeout_)), 0);
    }
    const SQLRETURN rc = SQLExecDirect(stmt, const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(statement.asCstr())), SQL_NTS);
    // SQL_NO_DATA counts as success: ODBC 3 returns it for a searched UPDATE or DELETE that
    // touches no rows.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      error_ = diagnostics(SQL_HANDLE_STMT, stmt, "The statement failed");
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      return SQL_NULL_HSTMT;
    }
    return stmt;
  }

  SQLHENV env_;
  SQLHDBC dbc_;
  std::string connectString_;
  std::string error_;
  int statementTimeout_;
};

}  // namespace

DacConnection* openOdbc(const ConnectParams& params, std::string* error) {
  ConnectString driverString = params.attributes;
  // Our own keys and any USER or PASSWORD are removed, so credentials reach the driver only as UID
  // and PWD taken from params, which may come from the authentication domain.
  for (std::string_view key : kOwnKeys) driverString.erase(key);
  driverString.erase("USER");
  driverString.erase("PASSWORD");
  if (!params.user.empty()) driverString.set("UID", params.user);
  if (!params.password.empty()) driverString.set("PWD", params.password);
  std::string text = driverString.format();

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    *error = "Cannot make an ODBC environment";
    return nullptr;
  }
  // ODBC 3 behaviour has to be set on the environment before a connection handle can be made from
  // it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    *error = diagnostics(SQL_HANDLE_ENV, env, "Cannot make an ODBC connection handle");
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return nullptr;
  }
  // The login timeout only takes effect when set before connecting.
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(params.connectTimeoutSeconds)), 0);
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  // SQL_DRIVER_NOPROMPT with no window means no dialog ever opens; a string that lacks values
  // simply fails.
  const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out, sizeof out,
                                        &outLength, SQL_DRIVER_NOPROMPT);
  // The completed string may echo the password: wipe both copies.
  std::fill(text.begin(), text.end(), '\0');
  std::fill(std::begin(out), std::end(out), 0);
  // On failure both handles are freed, connection before environment.
  if (!SQL_SUCCEEDED(rc)) {
    *error = diagnostics(SQL_HANDLE_DBC, dbc, "The ODBC connection failed");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return nullptr;
  }
  // The connection keeps params.storedString, so getConnectString never shows the UID and PWD
  // added above.
  return new OdbcConnection(env, dbc, params.storedString, params.statementTimeoutSeconds);
}

}  // namespace zndac
