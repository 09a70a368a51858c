// The data source: connect strings, data-source files, credentials, and the
// choice of back end.

#include <sql.h>
#include <odbcinst.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "backend.h"
#include "connect_string.h"
#include "znb/options.h"
#include "znb/subject.h"
#include "znlog.h"

namespace zndac {

// The stores go through a volatile pointer so that they are kept even though the string is
// destroyed right after.
ConnectParams::~ConnectParams() {
  volatile char* p = password.data();
  for (size_t i = 0; i < password.size(); ++i) p[i] = '\0';
}

namespace {

// Shown in place of a string that does not parse, so none of its raw text, which may hold a
// password, is displayed.
constexpr char kMalformed[] = "<malformed connect string>";

std::string text(const ZnbString& s) { return std::string(s.asCstr()); }

// The presence of DBTYPE, whatever its value, selects the native kind; without it the string is
// taken as ODBC.
int kindOf(const ConnectString& cs) { return cs.find("DBTYPE") != nullptr ? kDacKindTkts : kDacKindOdbc; }

// Only "1", "yes" or "true" (any case) count as true; a missing key counts as false.
bool truthy(const std::string* value) {
  return value != nullptr && (*value == "1" || equalsNoCase(*value, "yes") || equalsNoCase(*value, "true"));
}

// A whole number of seconds from 0 to one day, or `fallback` when absent.
bool seconds(const ConnectString& cs, std::string_view key, int fallback, int* out, std::string* error) {
  const std::string* v = cs.find(key);
  if (v == nullptr || v->empty()) {
    *out = fallback;
    return true;
  }
  char* end = nullptr;
  const long n = std::strtol(v->c_str(), &end, 10);
  // The whole value must be digits: "30s" and "-1" are refused, and a number too large for long is
  // clamped by strtol and then refused by the upper bound.
  if (*end != '\0' || n < 0 || n > 86400) {
    *error = std::string(key) + " must be a number of seconds from 0 to 86400, not '" + *v + "'";
    return false;
  }
  *out = static_cast<int>(n);
  return true;
}

// Where our own data sources are described.
std::string dataSourceFile() {
  char buffer[4096] = "";
  // The DAC/DSN_FILE option comes first, then $ZNEXEC_HOME/etc/dac_dsn.ini; with neither, the
  // result is empty and the callers report it.
  if (znbGetOption("", "DAC/DSN_FILE", buffer, sizeof buffer) == 0 && buffer[0] != '\0') return buffer;
  const char* home = std::getenv("ZNEXEC_HOME");
  return home != nullptr && *home != '\0' ? std::string(home) + "/etc/dac_dsn.ini" : std::string();
}

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

class DataSource final : public DacDataSource {
 public:
  DataSource() : log_(znlogGetLogger("ZN.DAC")) {}

  void release() override { delete this; }
  ZnbString getErrorMessage() override { return owned(error_); }

  DacConnectInfo parseConnectString(const ZnbString& connectString) override {
    DacConnectInfo info;
    ConnectString cs;
    std::string error;
    // On a parse failure only info.error is set, and every other field keeps its default.
    if (!ConnectString::parse(connectString.asCstr(), &cs, &error)) {
      info.error = owned(error);
      error_ = error;
      return info;
    }
    auto get = [&](std::initializer_list<std::string_view> keys) {
      const std::string* v = cs.findAny(keys);
      return v != nullptr ? owned(*v) : ZnbString();
    };
    info.kind = kindOf(cs);
    info.driver = info.kind == kDacKindTkts ? get({"DBTYPE"}) : get({"DRIVER"});
    info.server = get({"SERVER", "HOST"});
    // No check on the digits here: "5432x" gives 5432 and "abc" gives 0. The same holds for the
    // connect timeout below.
    if (const std::string* port = cs.find("PORT")) info.port = std::strtoll(port->c_str(), nullptr, 10);
    info.dsn = get({"DSN"});
    info.database = get({"DATABASE", "DB"});
    if (const std::string* t = cs.find("CONNECTTIMEOUT")) info.connectTimeout = std::atoi(t->c_str());
    info.user = get({"UID", "USER"});
    info.nativeDsn = get({"NATIVEDSN"});
    info.authDomain = get({"AUTHDOMAIN"});
    info.prompt = get({"PROMPT"});
    info.statementTimeout = get({"STATEMENTTIMEOUT"});
    return info;
  }

  ZnbString setAttribute(const ZnbString& connectString, const ZnbString& key, const ZnbString& value) override {
    ConnectString cs;
    if (!parse(connectString, &cs)) return ZnbString();
    // A key holding '=', ';' or a brace could not be parsed back from the formatted string.
    if (key.length() == 0 || std::string_view(key.asCstr()).find_first_of("=;{}") != std::string_view::npos) {
      error_ = "Invalid attribute name '" + text(key) + "'";
      return ZnbString();
    }
    // A null value removes the key, while an empty one keeps it with an empty value.
    if (value.isNull()) {
      cs.erase(key.asCstr());
    } else {
      cs.set(key.asCstr(), value.asCstr());
    }
    return owned(cs.format());
  }

  ZnbString makeConnectString(const ZnbString& name, int kind) override {
    ZN_LOG(log_, kZnLogProgress, "Make connect string for data source '%s' (kind %d)", name.asCstr(), kind);
    if (name.length() == 0) return fail("The data source name is empty");
    if (kind == kDacKindOdbc) return makeOdbc(text(name));
    if (kind == kDacKindTkts) return makeNative(text(name));
    return fail("Unknown connection kind " + std::to_string(kind));
  }

  ZnbStringCursor* listDataSources(int kind) override {
    std::vector<std::string> names;
    if (kind == kDacKindTkts) {
      std::ifstream in(dataSourceFile());
      for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        // A section header "[name]" gives name; "[]" is skipped by the length test.
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') names.push_back(line.substr(1, line.size() - 2));
      }
    } else if (kind == kDacKindOdbc) {
      std::vector<char> buffer(65536);
      const int n = SQLGetPrivateProfileString(nullptr, nullptr, "", buffer.data(), static_cast<int>(buffer.size()), "odbc.ini");
      // With a null section, the call fills the buffer with NUL-terminated section names ended by
      // an empty one; the walk stops there or at n bytes, and skips the section called ODBC.
      for (int i = 0; i < n && buffer[i] != '\0'; i += static_cast<int>(std::strlen(&buffer[i])) + 1) {
        if (std::string_view(&buffer[i]) != "ODBC") names.emplace_back(&buffer[i]);
      }
    } else {
      error_ = "Unknown connection kind " + std::to_string(kind);
      return nullptr;
    }
    ZnbStringCursorCreater* cursor = createStringResidentCursor();
    if (cursor == nullptr) {
      error_ = "Out of memory";
      return nullptr;
    }
    cursor->addColumn(ZnbString("Name", true));
    cursor->endColumns();
    for (const std::string& n : names) {
      cursor->addRow();
      cursor->setValue(0, owned(n));
      cursor->endRow();
    }
    // On failure the cursor is released here, so the caller gets either a rewound cursor or null.
    if (!cursor->finish() || !cursor->rewind()) {
      error_ = text(cursor->getErrorMessage());
      cursor->release();
      return nullptr;
    }
    return cursor;
  }

  bool prepareConnectString(const ZnbString& in, ZnbString* out, int flags, void* reserved) override {
    ConnectString cs;
    if (!parse(in, &cs)) return false;
    ZN_LOG(log_, kZnLogProgress, "Prepare connect string '%s'", cs.display().c_str());
    if (flags != 0 || reserved != nullptr) return failed("prepareConnectString takes no flags");
    if (!checkDriver(cs)) return false;
    int ignored = 0;
    // Both timeouts are read only to refuse bad values; the numbers themselves are not kept.
    if (!seconds(cs, "CONNECTTIMEOUT", 30, &ignored, &error_) || !seconds(cs, "STATEMENTTIMEOUT", 0, &ignored, &error_)) {
      return false;
    }
    const std::string* domain = cs.find("AUTHDOMAIN");
    // The stored credentials are looked up only to prove that they exist; probe goes out of scope
    // at once and its destructor wipes the password.
    if (cs.findAny({"PWD", "PASSWORD"}) == nullptr && domain != nullptr && !domain->empty()) {
      ConnectParams probe;
      if (!storedCredentials(*domain, &probe)) return false;
    }
    *out = owned(cs.format());
    return true;
  }

  ZnbString reduceConnectString(const ZnbString& connectString, int mode, ZnbString* user, ZnbString* password) override {
    ConnectString cs;
    if (!parse(connectString, &cs)) return ZnbString();
    if (mode != 2) return fail("Unknown reduction mode " + std::to_string(mode));
    ConnectString reduced;
    // UID or USER goes to *user and PWD or PASSWORD to *password, with the later key winning when
    // both appear; every other secret key is dropped, and the remaining pairs keep their order.
    for (const ConnectAttribute& a : cs.attributes()) {
      if (equalsNoCase(a.key, "UID") || equalsNoCase(a.key, "USER")) {
        if (user != nullptr) *user = owned(a.value);
      } else if (isSecretKey(a.key)) {
        if (password != nullptr && (equalsNoCase(a.key, "PWD") || equalsNoCase(a.key, "PASSWORD"))) *password = owned(a.value);
      } else {
        reduced.set(a.key, a.value);
      }
    }
    return owned(reduced.format());
  }

  ZnbString displayConnectString(const ZnbString& connectString) override {
    ConnectString cs;
    std::string ignored;
    // Unlike the other methods, a parse failure here does not set error_.
    if (!ConnectString::parse(connectString.asCstr(), &cs, &ignored)) return ZnbString(kMalformed, true);
    return owned(cs.display());
  }

  ZnbString getAttribute(const ZnbString& connectString, const ZnbString& name) override {
    ConnectString cs;
    if (!parse(connectString, &cs)) return ZnbString("", true);
    const std::string* v = cs.find(name.asCstr());
    return v != nullptr ? owned(*v) : ZnbString("", true);
  }

  DacConnection* connect(const ZnbString& connectString, bool allowUI, void*) override {
    ConnectParams params;
    if (!parse(connectString, &params.attributes)) return nullptr;
    const ConnectString& cs = params.attributes;
    ZN_LOG(log_, kZnLogProgress, "Connect '%s'%s", cs.display().c_str(), allowUI ? " (UI allowed)" : "");
    // Any true PROMPT value fails the connection, whatever allowUI says.
    if (truthy(cs.find("PROMPT"))) {
      failed("The connect string asks for a prompt, and no dialog can be shown here");
      return nullptr;
    }
    if (!checkDriver(cs)) return nullptr;
    if (!seconds(cs, "CONNECTTIMEOUT", 30, &params.connectTimeoutSeconds, &error_) ||
        !seconds(cs, "STATEMENTTIMEOUT", 0, &params.statementTimeoutSeconds, &error_)) {
      return nullptr;
    }
    if (const std::string* u = cs.findAny({"UID", "USER"})) params.user = *u;
    // An explicit password wins over AUTHDOMAIN. Stored credentials replace the user as well, so a
    // UID given beside AUTHDOMAIN is overwritten.
    if (const std::string* p = cs.findAny({"PWD", "PASSWORD"})) {
      params.password = *p;
    } else if (const std::string* domain = cs.find("AUTHDOMAIN"); domain != nullptr && !domain->empty()) {
      if (!storedCredentials(*domain, &params)) return nullptr;
    }
    // The attributes as given are formatted, so the stored string holds a PWD written in them but
    // never a password fetched for AUTHDOMAIN.
    params.storedString = cs.format();

    std::string error;
    DacConnection* connection = nullptr;
    if (kindOf(cs) == kDacKindOdbc) {
      connection = openOdbc(params, &error);
    } else if (equalsNoCase(*cs.find("DBTYPE"), "SQLITE")) {
      connection = openSqlite(params, &error);
    } else {
      connection = openPostgres(params, &error);
    }
    if (connection == nullptr) {
      // A driver may quote what it was given; the password never goes on.
      if (!params.password.empty()) {
        // Every occurrence is masked: password pw turns "bad pw for pw" into "bad **** for ****".
        for (size_t at; (at = error.find(params.password)) != std::string::npos;) error.replace(at, params.password.size(), "****");
      }
      error_ = error;
      ZN_LOG(log_, kZnLogWarning, "Connect '%s' failed: %s", cs.display().c_str(), error_.c_str());
    }
    return connection;
  }

  bool checkConnectString(const ZnbString& connectString) override {
    ConnectString cs;
    std::string ignored;
    // True when the string asks for a prompt or carries a password; a string that does not parse
    // also gives true.
    if (!ConnectString::parse(connectString.asCstr(), &cs, &ignored)) return true;
    return truthy(cs.find("PROMPT")) || cs.findAny({"PWD", "PASSWORD"}) != nullptr;
  }

 private:
  // Private, so the object is deleted only through release().
  ~DataSource() = default;

  ZnbString fail(const std::string& message) {
    error_ = message;
    return ZnbString();
  }
  bool failed(const std::string& message) {
    error_ = message;
    return false;
  }

  bool parse(const ZnbString& text, ConnectString* cs) {
    std::string error;
    if (ConnectString::parse(text.asCstr(), cs, &error)) return true;
    error_ = error;
    return false;
  }

  bool checkDriver(const ConnectString& cs) {
    if (kindOf(cs) == kDacKindTkts) {
      // kindOf returns the native kind only when DBTYPE is present, so this dereference has a
      // value.
      const std::string& type = *cs.find("DBTYPE");
      if (equalsNoCase(type, "SQLITE") || equalsNoCase(type, "POSTGRESQL")) return true;
      return failed("Unknown database type '" + type + "' (known: SQLITE, POSTGRESQL)");
    }
    // An ODBC string needs DSN, DRIVER or FILEDSN; their values are not checked.
    if (cs.findAny({"DSN", "DRIVER", "FILEDSN"}) == nullptr) {
      return failed("An ODBC connect string needs DSN or DRIVER");
    }
    return true;
  }

  // The process-wide subject's stored user and password for `domain`.
  bool storedCredentials(const std::string& domain, ConnectParams* params) {
    ZnbString user;
    ZnbString password;
    ZnbString err;
    if (!znbSubjectCredentials(owned(domain), user, password, &err)) {
      return failed("No stored credentials for authentication domain '" + domain + "': " +
                    (err.isNull() ? std::string("no reason given") : text(err)));
    }
    params->user = text(user);
    params->password = text(password);
    password.setNull(true);
    return true;
  }

  // Reads the data-source file as INI sections: the pairs under the [name] header, matched in any
  // case, are added after DSN=name.
  ZnbString makeNative(const std::string& name) {
    const std::string path = dataSourceFile();
    if (path.empty()) return fail("No data-source file: set DAC/DSN_FILE or ZNEXEC_HOME");
    std::ifstream in(path);
    if (!in) return fail("Cannot read the data-source file '" + path + "'");
    ConnectString cs;
    cs.set("DSN", name);
    bool inSection = false;
    bool found = false;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
      ++lineNumber;
      line = trimmed(line);
      // Lines starting with '#' or ';' are comments.
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line.front() == '[') {
        // A header for another name, or a line that starts with '[' but does not end with ']',
        // ends the section. Sections of the same name merge, and a key repeated across them is
        // refused below.
        inSection = line.back() == ']' && equalsNoCase(line.substr(1, line.size() - 2), name);
        found = found || inSection;
        continue;
      }
      if (!inSection) continue;
      const size_t eq = line.find('=');
      const std::string key = eq == std::string::npos ? "" : trimmed(line.substr(0, eq));
      // DSN is refused because it is already set from the name.
      if (key.empty() || key.find_first_of(";{}") != std::string::npos || equalsNoCase(key, "DSN")) {
        return fail("Invalid line " + std::to_string(lineNumber) + " in the data-source file '" + path + "'");
      }
      if (cs.find(key) != nullptr) {
        return fail("Attribute '" + key + "' appears twice for data source '" + name + "' in '" + path + "'");
      }
      // The value is stored as written, trimmed; format braces it later where needed.
      cs.set(key, trimmed(line.substr(eq + 1)));
    }
    if (!found) return fail("Data source '" + name + "' is not defined in '" + path + "'");
    // Without DBTYPE the result would be read back as an ODBC string.
    if (cs.find("DBTYPE") == nullptr) return fail("Data source '" + name + "' has no DBTYPE in '" + path + "'");
    return owned(cs.format());
  }

  ZnbString makeOdbc(const std::string& name) {
    char buffer[1024] = "";
    // A data source counts as defined only when odbc.ini gives it a non-empty Driver; just
    // AuthDomain and NativeDSN are carried over, under those spellings.
    if (SQLGetPrivateProfileString(name.c_str(), "Driver", "", buffer, sizeof buffer, "odbc.ini") <= 0 || buffer[0] == '\0') {
      return fail("ODBC data source '" + name + "' is not defined");
    }
    ConnectString cs;
    cs.set("DSN", name);
    for (const char* key : {"AuthDomain", "NativeDSN"}) {
      buffer[0] = '\0';
      if (SQLGetPrivateProfileString(name.c_str(), key, "", buffer, sizeof buffer, "odbc.ini") > 0 && buffer[0] != '\0') {
        cs.set(key, buffer);
      }
    }
    return owned(cs.format());
  }

  ZnLogger* log_;
  std::string error_;
};

}  // namespace

}  // namespace zndac

extern "C" __attribute__((visibility("default"))) DacDataSource* dacCreateDataSource(int flags) {
  if (flags != 0) return nullptr;
  // Any non-zero flags, or a failed allocation, give null.
  return new (std::nothrow) zndac::DataSource();
}
