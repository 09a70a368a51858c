// Native PostgreSQL connections through libpq.

#include <libpq-fe.h>

#include <cstring>
#include <vector>

#include "backend.h"

namespace zndac {

namespace {

// libpq's texts end with a newline; ours do not.
std::string pqText(const char* text) {
  // A null text is treated as empty, and an empty result becomes the fixed fallback text that
  // run() checks for.
  std::string out = text != nullptr ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "PostgreSQL gave no reason" : out;
}

// The whole result of a statement, read row by row.
class PostgresCursor final : public ZnbStringCursor {
 public:
  // Holds the whole PGresult in memory, which makes row counting and rewinding possible; row_ is
  // -1 before the first next().
  explicit PostgresCursor(PGresult* result) : result_(result), rows_(PQntuples(result)), columns_(PQnfields(result)) {}

  bool isResident() override { return true; }
  ZnbString getColumnName(int column) override {
    if (column < 0 || column >= columns_) return ZnbString();
    return ZnbString(PQfname(result_, column), false);
  }
  int getColumnCount() override { return columns_; }
  ZnbString getValue(int column) override {
    if (row_ < 0 || row_ >= rows_ || column < 0 || column >= columns_) return ZnbString();
    if (PQgetisnull(result_, row_, column)) return ZnbString();
    return ZnbString(PQgetvalue(result_, row_, column), false);
  }
  // Reading a resident result cannot fail, so there is never an error text.
  ZnbString getErrorMessage() override { return ZnbString(); }
  bool getRowCount(int64_t* count) override {
    *count = rows_;
    return true;
  }
  // With rows_ 2: the first call moves to row 0 and returns 1, the second to row 1 and returns 1,
  // the third to 2 and returns 0; row_ then stays at 2.
  int next() override {
    if (row_ < rows_) ++row_;
    return row_ < rows_ ? 1 : 0;
  }
  void release() override {
    PQclear(result_);
    delete this;
  }
  bool rewind() override {
    row_ = -1;
    return true;
  }

 private:
  ~PostgresCursor() = default;
  PGresult* result_;
  int row_ = -1;
  const int rows_;
  const int columns_;
};

class PostgresConnection final : public DacConnection {
 public:
  PostgresConnection(PGconn* conn, std::string connectString)
      : conn_(conn), connectString_(std::move(connectString)) {}

  void release() override {
    PQfinish(conn_);
    delete this;
  }
  ZnbString getErrorMessage() override { return owned(error_); }
  ZnbString getConnectString() override { return owned(connectString_); }

  ZnbStringCursor* execute(const ZnbString& statement) override {
    PGresult* result = run(statement);
    return result == nullptr ? nullptr : new PostgresCursor(result);
  }

  int64_t executeUpdate(const ZnbString& statement) override {
    PGresult* result = run(statement);
    if (result == nullptr) return -1;
    const char* changed = PQcmdTuples(result);
    // PQcmdTuples gives the count of an INSERT, UPDATE or DELETE (e.g. "3") and an empty text for
    // other commands, which gives 0.
    const int64_t n = changed != nullptr && *changed != '\0' ? std::strtoll(changed, nullptr, 10) : 0;
    PQclear(result);
    return n;
  }

  bool isAlive() override {
    if (PQstatus(conn_) == CONNECTION_BAD) return false;
    // A real round trip to the server, made only when libpq does not already know the connection
    // is bad.
    PGresult* result = PQexec(conn_, "SELECT 1");
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    return ok;
  }

  bool getInfo(int item, ZnbDatavar* value) override {
    switch (item) {
      case 1: value->assign(static_cast<int>(kDacKindTkts)); return true;
      case 2: value->assign("POSTGRESQL"); return true;
      case 3: {
        // The version the server reported when the connection was made; empty when it reported
        // none.
        const char* version = PQparameterStatus(conn_, "server_version");
        value->assign(version != nullptr ? version : "");
        return true;
      }
      default: error_ = "Unknown information item " + std::to_string(item); return false;
    }
  }

 private:
  ~PostgresConnection() = default;

  // The result of a statement that succeeded, or null with error_ set. A
  // connection the server dropped is opened again before the next statement,
  // so that statements work again once the server is back.
  PGresult* run(const ZnbString& statement) {
    // PQreset reconnects with the parameters the connection was opened with; only if that also
    // fails does the statement fail.
    if (PQstatus(conn_) == CONNECTION_BAD) {
      PQreset(conn_);
      if (PQstatus(conn_) == CONNECTION_BAD) {
        error_ = "The connection to the server is lost: " + pqText(PQerrorMessage(conn_));
        return nullptr;
      }
    }
    PGresult* result = PQexec(conn_, statement.asCstr());
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return result;
    error_ = pqText(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
    // When the result itself carries no reason, the connection's message is tried instead.
    if (error_ == "PostgreSQL gave no reason") error_ = pqText(PQerrorMessage(conn_));
    PQclear(result);
    return nullptr;
  }

  PGconn* conn_;
  std::string connectString_;
  std::string error_;
};

}  // namespace

DacConnection* openPostgres(const ConnectParams& params, std::string* error) {
  const ConnectString& a = params.attributes;
  std::vector<const char*> keys;
  std::vector<const char*> values;
  // Null or empty values are skipped, so libpq applies its own defaults for them.
  auto add = [&](const char* key, const std::string* value) {
    if (value != nullptr && !value->empty()) {
      keys.push_back(key);
      values.push_back(value->c_str());
    }
  };
  const std::string timeout = std::to_string(params.connectTimeoutSeconds);
  // libpq's statement_timeout is in milliseconds: 5 seconds becomes "-c statement_timeout=5000"; 0
  // gives no option at all.
  const std::string options =
      params.statementTimeoutSeconds > 0 ? "-c statement_timeout=" + std::to_string(params.statementTimeoutSeconds * 1000) : "";
  const std::string encoding = "UTF8";
  add("host", a.findAny({"SERVER", "HOST"}));
  add("port", a.find("PORT"));
  add("dbname", a.findAny({"DATABASE", "DB"}));
  add("user", &params.user);
  add("password", &params.password);
  add("connect_timeout", &timeout);
  add("options", &options);
  add("client_encoding", &encoding);
  // PQconnectdbParams reads both arrays up to a null key.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 0 keeps the database name from being read as a connection string.
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (conn == nullptr) {
    *error = "Out of memory connecting to PostgreSQL";
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    *error = pqText(PQerrorMessage(conn));
    // A failed PGconn still has to be freed with PQfinish.
    PQfinish(conn);
    return nullptr;
  }
  // Like ODBC connections, it keeps the stored string, never the password that was passed to
  // libpq.
  return new PostgresConnection(conn, params.storedString);
}

}  // namespace zndac
