// znb sql: runs one statement through the connection share and prints its
// rows, or (--explain) shows how a connect string goes through the
// connection cache. Connect strings are only ever shown in the database
// access library's display form, without passwords.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "connect_string.h"
#include "hvtk.h"
#include "tools/znb/command_args.h"
#include "tools/znb/commands.h"
#include "tools/znb/secret_input.h"
#include "tools/znb/host_session.h"
#include "zndac.h"
#include "znb/sings/conn_cache.h"
#include "znb/sings/conn_share.h"
#include "znb/sings/module_holder.h"
#include "znb/subject.h"

namespace znb::tool {
namespace {

constexpr char kUsage[] =
    "Usage: znb sql [OPTIONS] CONNECT-STRING STATEMENT\n"
    "       znb sql --explain [OPTIONS] CONNECT-STRING\n"
    "Options: [--kind 1|2] [--user USER] [--location LOC]\n"
    "\n"
    "CONNECT-STRING is a full connect string (\"DBTYPE=SQLITE;DATABASE=/data/a.db\",\n"
    "\"DSN=sales\" for an ODBC data source, ...), a data source name without '=',\n"
    "or '-' to read it from the first line of standard input. A password is never\n"
    "taken from the command line, where every user could read it: give it on\n"
    "standard input, or name an AUTHDOMAIN whose stored credentials the subject\n"
    "of --user (signed on first) supplies.\n"
    "  --kind     1 (odbc) or 2 (tkts, native: SQLite, PostgreSQL); for a full\n"
    "             string taken from it when left out, for a name 2\n"
    "  --explain  connect twice through the cache and show the storable connect\n"
    "             string and whether the second connect was served from the cache\n"
    "Rows print as tab-separated lines, the first naming the columns; SQL NULL\n"
    "prints as an empty cell.\n";

// Status 2 is for a wrong command line; failure() gives 1.
int usageError(const std::string& what) {
  std::fprintf(stderr, "znb sql: %s\n%s", what.c_str(), kUsage);
  return 2;
}

// An empty reason, which text() makes of a null message, prints as 'failed'.
int failure(const std::string& reason) {
  std::fprintf(stderr, "znb sql: %s\n", reason.empty() ? "failed" : reason.c_str());
  return 1;
}

// A null ZnbString becomes an empty string, so its asCstr() is never read.
std::string text(const ZnbString& s) { return s.isNull() ? std::string() : std::string(s.asCstr()); }

// A data source of the database access library, released on scope exit.
class DataSource {
 public:
  DataSource() {
    // The creator is looked up by name in the zndac114 module; when the module or function is
    // missing, ds_ stays null and the object tests false.
    auto create = reinterpret_cast<DacCreateDataSourceFn>(znbGetModuleFunction("zndac114", "dacCreateDataSource"));
    ds_ = create != nullptr ? create(0) : nullptr;
  }
  ~DataSource() {
    // Released only when created; copying is deleted so it is never released twice.
    if (ds_ != nullptr) ds_->release();
  }
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;
  DacDataSource* operator->() const { return ds_; }
  explicit operator bool() const { return ds_ != nullptr; }

 private:
  DacDataSource* ds_;
};

int printRows(DacConnection* connection, const std::string& statement) {
  // A null cursor means the statement failed, and the connection holds the reason.
  ZnbStringCursor* cursor = connection->execute(ZnbString(statement.c_str(), true));
  if (cursor == nullptr) return failure(text(connection->getErrorMessage()));
  const int columns = cursor->getColumnCount();
  for (int i = 0; i < columns; ++i) {
    if (i > 0) std::fputc('\t', stdout);
    printCell(text(cursor->getColumnName(i)));
  }
  // The header line is ended only when there are columns, so a statement without any prints
  // nothing here.
  if (columns > 0) std::fputc('\n', stdout);
  int step;
  // next() gives 1 for each row; the loop ends on any other value, and only 0 counts as a clean
  // end.
  while ((step = cursor->next()) == 1) {
    for (int i = 0; i < columns; ++i) {
      if (i > 0) std::fputc('\t', stdout);
      printCell(text(cursor->getValue(i)));
    }
    std::fputc('\n', stdout);
  }
  // Read before release(), after which the cursor is not used.
  const std::string reason = text(cursor->getErrorMessage());
  cursor->release();
  return step == 0 ? 0 : failure(reason);
}

// Connects twice through the cache and reports what happened.
int explain(DacDataSource* ds, const std::string& connectString, bool isName, int kind) {
  const ZnbString cs(connectString.c_str(), true);
  ConnCacheSingleton cache;
  if (!cache.initialize(nullptr)) return failure("the connection cache is not available");
  // The cache is looked up by the name itself, or for a full string by its dsn attribute; an empty
  // key makes both rounds report a miss.
  const ZnbString key = isName ? cs : ds->getAttribute(cs, ZnbString("dsn", true));
  int status = 0;
  for (int round = 1; round <= 2 && status == 0; ++round) {
    // Looked up before connecting, so round one shows whether an earlier connect left an entry,
    // and round two whether round one did.
    const bool hit = key.length() > 0 && !cache.getCached(key, kind).isNull();
    // A name goes through connect(), a full string through connectFullDSN(); each round releases
    // its connection before the next.
    DacConnection* c = isName ? cache.connect(cs, kind) : cache.connectFullDSN(cs, kind);
    if (c == nullptr) {
      // The break leaves the loop with status 1, and the cache is still terminated below.
      status = failure(text(cache.getErrorMessage()));
      break;
    }
    if (round == 1) {
      ZnbDatavar product;
      c->getInfo(2, &product);
      // Every connect string shown goes through displayConnectString(), the library's form without
      // passwords.
      std::printf("Connect string: %s\n", text(ds->displayConnectString(c->getConnectString())).c_str());
      std::printf("Kind: %d (%s)\n", kind, kind == 1 ? "odbc" : kind == 2 ? "tkts" : "not cached");
      std::printf("Product: %s\n", text(product.asString()).c_str());
      const ZnbString storable = cache.getStorableConnectString(c);
      std::printf("Storable connect string: %s\n",
                  storable.isNull() ? "(none)" : text(ds->displayConnectString(storable)).c_str());
      std::printf("First connect: %s\n", hit ? "cache hit" : "cache miss");
    } else {
      std::printf("Second connect: %s\n", hit ? "cache hit" : "cache miss");
    }
    c->release();
  }
  cache.terminate();
  return status;
}

// True when a connect string holds a password-like value.
bool carriesSecret(const std::string& connectString) {
  zndac::ConnectString parsed;
  std::string ignored;
  // A string that cannot be parsed counts as carrying nothing, so it is not refused here.
  if (!zndac::ConnectString::parse(connectString, &parsed, &ignored)) return false;
  for (const zndac::ConnectAttribute& a : parsed.attributes()) {
    // A secret key with an empty value carries nothing and is let through.
    if (zndac::isSecretKey(a.key) && !a.value.empty()) return true;
  }
  return false;
}

}  // namespace

int runSqlCommand(int argc, char** argv) {
  // Help is recognised only as the first argument.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  ParsedArgs args;
  std::string error;
  const std::vector<OptionSpec> specs{
      {"--explain", 0, false}, {"--kind", 1, false}, {"--user", 1, false}, {"--location", 1, false}};
  if (!parseArgs(argc, argv, 1, specs, &args, &error)) return usageError(error);
  const bool explaining = args.has("--explain");
  // With --explain there is one positional argument, the connect string; without it there are two,
  // the connect string and the statement.
  if (args.positional.size() != (explaining ? 1u : 2u)) {
    return usageError(explaining ? "--explain takes a connect string alone" : "give a connect string and a statement");
  }
  long kindArg = 0;
  // kindArg stays 0 when --kind is left out, and is resolved once the data source exists.
  if (args.has("--kind") && !parseNumber(args.value("--kind"), 1, 2, &kindArg)) {
    return usageError("--kind is 1 (odbc) or 2 (tkts)");
  }

  std::string connectString = args.positional[0];
  // The connect string is taken from standard input before any password is asked for.
  if (connectString == "-") {
    if (!std::getline(std::cin, connectString)) return failure("no connect string on standard input");
    if (!connectString.empty() && connectString.back() == '\r') connectString.pop_back();
  }
  hvtk::Secret password;
  // A password is asked for only when --user is given, and before start-up.
  if (args.has("--user") && !readSecret("Password: ", false, kMaxPassword, &password, &error)) {
    return failure("no password: " + error);
  }

  HostSession session("sql");
  if (!session.ok()) return 1;
  DataSource ds;
  if (!ds) return failure("the database access library could not be loaded (see the log \"ZN.Base.Modules\")");
  const ZnbString cs(connectString.c_str(), true);
  // A string without '=' is a data source name, e.g. 'sales', while 'DSN=sales' is a full connect
  // string.
  const bool isName = connectString.find('=') == std::string::npos;
  // Only a connect string typed on the command line is refused for carrying a password; the same
  // string given through '-' is accepted.
  if (args.positional[0] != "-" && carriesSecret(connectString)) {
    return usageError("the connect string carries a password: give it on standard input ('-') instead");
  }
  int kind = static_cast<int>(kindArg);
  // Without --kind, a name is kind 2 and a full string takes the kind the library parses from it.
  if (kind == 0) kind = isName ? 2 : ds->parseConnectString(cs).kind;

  if (args.has("--user")) {
    ASSubject* subject = nullptr;
    ZnbString err;
    const std::string location = directoryLocation(args.value("--location"));
    const std::string user = args.value("--user");
    const bool signedOn = znbSubjectAuthenticate(ZnbString(location.c_str(), true), ZnbString(user.c_str(), true),
                                                 ZnbString(password.c_str(), true), &subject, &err);
    // The password is wiped right after the sign-on, whether it succeeded or not.
    password.wipe();
    if (!signedOn) return failure(text(err));
    if (!znbSubjectSet(subject, &err)) {
      // A subject that cannot be made current is destroyed here; after a success, only
      // znbSubjectRelease() at the end is called.
      znbSubjectDestroy(subject);
      return failure(text(err));
    }
  }

  int status;
  if (explaining) {
    status = explain(ds.operator->(), connectString, isName, kind);
  } else {
    ConnShareSingleton share;
    if (!share.initialize(nullptr)) return failure("the connection share is not available");
    ZnbString full = cs;
    // A name is first expanded to a full connect string of the chosen kind; on a null result, the
    // reason comes from the data source and no connection is tried.
    if (isName) full = ds->makeConnectString(cs, kind);
    ZnbString err;
    // The share is keyed by the label 'znb sql', the same one disconnect() uses below.
    DacConnection* c = full.isNull() ? nullptr : share.getConnection(ZnbString("znb sql", true), full, &err, nullptr, kind);
    if (full.isNull()) err = ds->getErrorMessage();
    status = c != nullptr ? printRows(c, args.positional[1]) : failure(text(err));
    if (c != nullptr) share.disconnect(ZnbString("znb sql", true));
    share.terminate();
  }
  if (args.has("--user")) znbSubjectRelease();
  // Rows go through stdio, so a failed final flush is a failure even when the statement ran.
  if (std::fflush(stdout) != 0) return failure(std::string("cannot write: ") + std::strerror(errno));
  return status;
}

}  // namespace znb::tool
