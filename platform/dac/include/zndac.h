// The database access library: data sources and connections over SQLite and
// PostgreSQL (native clients, kind 2 "tkts") and over the unixODBC driver
// manager (kind 1 "odbc").
//
// The library is a plug-in: it is loaded at run time and reached only through
// its one C entry point, "dacCreateDataSource", whose type is
// DacCreateDataSourceFn. Everything else is reached through the virtual
// tables of the objects it returns, so the order of the operations in each
// class is part of the contract: new operations go at the end.
//
// Connect strings follow the ODBC style: "KEY=VALUE;" pairs, keys compared
// without regard to case, values in braces when they hold ';', '{' or '}'
// ("}}" inside braces is one '}'). A key may appear once. Keys the library
// reads:
//   DBTYPE            native product: "SQLITE" or "POSTGRESQL" (makes the string kind 2;
//                     without it the string is for the ODBC driver manager, kind 1)
//   DSN               the data source name the string was made from
//   DRIVER            an ODBC driver (kind 1)
//   DATABASE          the SQLite file, or the PostgreSQL database
//   SERVER, PORT      the PostgreSQL server
//   UID, PWD          user and password
//   AUTHDOMAIN        authentication domain whose stored credentials (of the
//                     process-wide subject) supply UID and PWD when the
//                     string has none; they are looked up when connecting,
//                     so that strings kept for later hold no password
//   CONNECTTIMEOUT    seconds to wait for the server (default 30)
//   STATEMENTTIMEOUT  seconds a statement may run (default 0, no limit)
//   PROMPT            "1"/"yes": the user is to be asked (never cached)
//   NATIVEDSN         for an ODBC data source, the native data source that
//                     reaches the same database
// Any other key is passed on to the ODBC driver (kind 1) unchanged.
//
// Data sources named by makeConnectString: kind 1 from the driver manager's
// odbc.ini (ODBCINI / ODBCSYSINI as unixODBC reads them); kind 2 from our own
// file, the option "DAC/DSN_FILE" when set, else "$ZNEXEC_HOME/etc/dac_dsn.ini":
// sections "[name]" with "KEY = VALUE" lines (lines starting with '#' or ';'
// are comments).
//
// Errors never carry a password: every text that shows a connect string
// shows it through displayConnectString.
//
// Ownership: a data source and every connection and cursor belong to the
// caller, who ends them with release(). A connection outlives the data source
// that made it; a cursor must be released before its connection.
//
// Threads: one object is used by one thread at a time; distinct objects are
// independent.

#ifndef ZNB_PLATFORM_ZNDAC_H_
#define ZNB_PLATFORM_ZNDAC_H_

#include <cstdint>

#include "znb/cursor.h"
#include "znb/datavar.h"
#include "znb/string.h"

// Connection kinds.
enum DacKind : int32_t {
  kDacKindOdbc = 1,
  kDacKindTkts = 2,
};

// A connect string taken apart (parseConnectString). Texts not present in
// the string are null.
struct DacConnectInfo {
  ZnbString driver;      // text 1: DBTYPE for kind 2, DRIVER for kind 1
  ZnbString server;      // text 2
  int64_t port = 0;
  ZnbString dsn;         // text 3
  ZnbString database;    // text 4
  int32_t kind = 0;      // 1 or 2; 0 for a string that does not parse
  int32_t connectTimeout = 0;
  ZnbString user;        // text 5
  ZnbString nativeDsn;   // text 6
  ZnbString authDomain;  // text 7
  ZnbString prompt;      // text 8
  ZnbString statementTimeout;  // text 9
  ZnbString error;       // text 10: why the string does not parse, else null
};

class DacConnection {
 public:
  // closes and frees the connection.
  virtual void release() = 0;
  // the text of the last failure.
  virtual ZnbString getErrorMessage() = 0;
  // the connect string the connection was opened with (never with a
  // password that came from stored credentials).
  virtual ZnbString getConnectString() = 0;
  // runs a statement and returns its rows as a read-only cursor of the
  // caller's (every value as text, SQL NULL as the null string), or null
  // with getErrorMessage set. A statement without rows gives a cursor
  // without columns.
  virtual ZnbStringCursor* execute(const ZnbString& statement) = 0;
  // runs a statement that returns no rows; the rows it changed, or -1 on
  // failure.
  virtual int64_t executeUpdate(const ZnbString& statement) = 0;
  // true while the server still answers (a cheap round trip).
  virtual bool isAlive() = 0;
  // item 2 is the database product in capitals ("SQLITE", "POSTGRESQL"),
  // item 1 the kind (1 or 2), item 3 the product's version. False for other
  // items.
  virtual bool getInfo(int item, ZnbDatavar* value) = 0;

 protected:
  ~DacConnection() = default;
};

class DacDataSource {
 public:
  virtual void release() = 0;
  // the text of the last failure.
  virtual ZnbString getErrorMessage() = 0;
  // the parts of a connect string; kind 0 and `error` set when it does
  // not parse.
  virtual DacConnectInfo parseConnectString(const ZnbString& connectString) = 0;
  // the connect string with `key` set to `value` (null value: removed);
  // null when the string does not parse.
  virtual ZnbString setAttribute(const ZnbString& connectString, const ZnbString& key,
                                 const ZnbString& value) = 0;
  // the full connect string of data source `name` of `kind`; null when
  // there is no such data source.
  virtual ZnbString makeConnectString(const ZnbString& name, int kind) = 0;
  // the names of the data sources of `kind`, one per row in column "Name".
  virtual ZnbStringCursor* listDataSources(int kind) = 0;
  // makes `in` ready for connecting into *out: checks its syntax and
  // driver, and that stored credentials exist for its AUTHDOMAIN when it has
  // no password. `flags` and `reserved` must be 0.
  virtual bool prepareConnectString(const ZnbString& in, ZnbString* out, int flags, void* reserved) = 0;
  // the connect string without credentials (UID, PWD and every
  // password-like key). `mode` 2 keeps the rest; *user and *password (either
  // may be null) receive what was dropped.
  virtual ZnbString reduceConnectString(const ZnbString& connectString, int mode, ZnbString* user,
                                        ZnbString* password) = 0;
  // the connect string with every password-like value hidden, safe for
  // logs; a string that does not parse shows as "<malformed connect string>".
  virtual ZnbString displayConnectString(const ZnbString& connectString) = 0;
  // the value of `name` (any case) or the empty string.
  virtual ZnbString getAttribute(const ZnbString& connectString, const ZnbString& name) = 0;
  // opens a connection, or returns null with getErrorMessage set. No
  // dialog is ever shown: with allowUI a PROMPT string fails with a text.
  virtual DacConnection* connect(const ZnbString& connectString, bool allowUI, void* window) = 0;
  // true when a connection's string must not be kept for later: it asks
  // for a prompt or carries a password the user gave.
  virtual bool checkConnectString(const ZnbString& connectString) = 0;

 protected:
  ~DacDataSource() = default;
};

// The entry point; `flags` must be 0. Null only when memory runs out.
extern "C" typedef DacDataSource* (*DacCreateDataSourceFn)(int flags);

#endif  // ZNB_PLATFORM_ZNDAC_H_
