// The embedded SQLite directory: its file and schema, the connection pool,
// settings and authentication.

#include "sqlite_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "directory_text.h"
#include "hvtk.h"
#include "password_hash.h"
#include "settings_private.h"
#include "sqlite_directory_impl.h"

namespace hvtk::sqlite {

namespace {

// Schema version that createNew writes and openExisting demands exactly. openExisting refuses an
// older file as damaged and a newer one as written by a newer version.
constexpr int kSchemaVersion = 1;
constexpr int32_t kApplicationId = 0x5A4E4431;  // "ZND1": marks a directory file
// Upper bound on pooled idle connections: giveBack drops any connection returned while eight are
// already idle.
constexpr size_t kIdleConnections = 8;

// Both are process-wide and atomic, so the test hooks at the end of the file can change them while
// directories are in use. A null clock means the system time, and busyTimeout (milliseconds) is
// read only when a connection is opened.
std::atomic<int64_t (*)()> testClock{nullptr};
std::atomic<int> busyTimeout{5000};

// Seconds since the epoch for lockout decisions, taken from the test clock when one is installed.
int64_t now() {
  if (auto clock = testClock.load()) return clock();
  return static_cast<int64_t>(std::time(nullptr));
}

// Renders a lock's expiry for messages in the same format the users listing produces with SQLite's
// strftime, so both show the same text for a locked_until value.
std::string utcText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// Run once by createNew, inside the transaction that also stamps application_id and user_version
// and writes the settings rows. A user is a principals row plus a users row with the same num. The
// two seeded groups are the only principals the schema itself inserts; addMember and isAdmin find
// them by name.
const char kSchema[] = R"sql(
-- The DkDirectorySettings values, and unknown_user_failures: how many
-- sign-ins named no user with a password.
CREATE TABLE settings (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE domains (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT '',
  part_of_login INTEGER NOT NULL DEFAULT 0,
  case_sensitive INTEGER NOT NULL DEFAULT 0,
  upn INTEGER NOT NULL DEFAULT 0
);
-- Users and groups share one numbering: identifiers are kind || num.
CREATE TABLE principals (
  num INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK (kind IN ('U', 'G')),
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX group_names ON principals (name COLLATE NOCASE) WHERE kind = 'G';
-- name_key: the name as compared under the domain's case rule.
CREATE TABLE users (
  num INTEGER PRIMARY KEY REFERENCES principals (num) ON DELETE CASCADE,
  name_key TEXT NOT NULL,
  domain TEXT REFERENCES domains (name),
  hash TEXT,
  failed_count INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER,
  trusted INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX user_names ON users (ifnull(domain, ''), name_key);
CREATE INDEX user_keys ON users (name_key);
CREATE TABLE members (
  group_num INTEGER NOT NULL REFERENCES principals (num) ON DELETE CASCADE,
  member_num INTEGER NOT NULL REFERENCES principals (num) ON DELETE CASCADE,
  PRIMARY KEY (group_num, member_num)
) WITHOUT ROWID;
CREATE INDEX members_by_member ON members (member_num);
CREATE TABLE logins (
  num INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT ''
);
-- password: encoded with asEncodePW, never the plain text.
CREATE TABLE login_credentials (
  login_num INTEGER NOT NULL REFERENCES logins (num) ON DELETE CASCADE,
  domain TEXT NOT NULL COLLATE NOCASE,
  user_name TEXT NOT NULL,
  password TEXT NOT NULL,
  PRIMARY KEY (login_num, domain)
) WITHOUT ROWID;
CREATE TABLE login_consumers (
  login_num INTEGER NOT NULL REFERENCES logins (num) ON DELETE CASCADE,
  principal_num INTEGER NOT NULL REFERENCES principals (num) ON DELETE CASCADE,
  PRIMARY KEY (login_num, principal_num)
) WITHOUT ROWID;
CREATE INDEX login_consumers_by_principal ON login_consumers (principal_num);
CREATE TABLE subjects (
  num INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT ''
);
CREATE TABLE servers (
  num INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  protocol TEXT NOT NULL DEFAULT '',
  host TEXT NOT NULL DEFAULT '',
  port TEXT NOT NULL DEFAULT '',
  auth_domain TEXT NOT NULL DEFAULT '',
  auth_type TEXT NOT NULL DEFAULT '',
  proxy_url TEXT NOT NULL DEFAULT '',
  UNIQUE (type, name COLLATE NOCASE)
);
CREATE TABLE jobs (
  server_num INTEGER NOT NULL REFERENCES servers (num) ON DELETE CASCADE,
  path TEXT NOT NULL,
  deployed_file TEXT NOT NULL,
  PRIMARY KEY (server_num, path)
) WITHOUT ROWID;
INSERT INTO principals (kind, name, description) VALUES
  ('G', 'PUBLIC', 'Every user'),
  ('G', 'ADMINISTRATORS', 'Administrators of the installation');
)sql";

// The setting keys, in DkDirectorySettings order.
struct SettingField {
  const char* key;
  // Pointer to the int member this key maps to, so readSettings, setSettings and createNew each
  // handle every setting with one loop over kSettingFields.
  int DkDirectorySettings::*field;
};
// Only these keys are read into DkDirectorySettings; other rows of the settings table, such as
// unknown_user_failures, are skipped by readSettings.
constexpr SettingField kSettingFields[] = {
    {"scrypt_logn", &DkDirectorySettings::scryptLogN},
    {"scrypt_r", &DkDirectorySettings::scryptR},
    {"scrypt_p", &DkDirectorySettings::scryptP},
    {"lockout_threshold", &DkDirectorySettings::lockoutThreshold},
    {"lockout_seconds", &DkDirectorySettings::lockoutSeconds},
};

// Validates before anything is written, for both createNew and setSettings. The threshold runs
// from 0 to 1000000, and 0 turns lockout off because authenticate only locks when the threshold is
// above 0. The lockout time runs from 0 to 10 * 366 * 86400 = 316224000 seconds, the figure in the
// message.
bool checkSettings(const DkDirectorySettings& settings, std::string* error) {
  if (!checkScryptCost(ScryptCost{settings.scryptLogN, settings.scryptR, settings.scryptP}, error)) return false;
  if (settings.lockoutThreshold < 0 || settings.lockoutThreshold > 1000000) {
    *error = "The lockout threshold must be 0 (never lock) to 1000000 failures.";
    return false;
  }
  if (settings.lockoutSeconds < 0 || settings.lockoutSeconds > 10 * 366 * 86400) {
    *error = "The lockout time must be 0 to 316224000 seconds.";
    return false;
  }
  return true;
}

// A cost from a toolkit key, when it is set to a decimal number.
void overrideFromKey(const char* name, int* value) {
  std::optional<std::string> text;
  // Unset keys, keys kept without a value and empty values leave *value unchanged. At most nine
  // digits keeps std::stoi within int: the largest accepted text, 999999999, is below 2147483647.
  if (!hvtkKeyValue(name, &text) || !text || text->empty() || text->size() > 9) return;
  for (char c : *text) {
    // Any non-digit, including a sign or a space, rejects the whole value, so "-1" or " 14" keep
    // the stored cost.
    if (c < '0' || c > '9') return;
  }
  *value = std::stoi(*text);
}

}  // namespace

// Reuses the most recently returned idle connection. Only when the pool is empty does it open a
// new one, outside the pool lock so a slow open does not hold up other callers.
std::unique_ptr<Connection> SqliteDirectory::take(std::string* error) {
  {
    std::lock_guard<std::mutex> hold(poolMutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  return Connection::open(path_, busyTimeout.load(), error);
}

void SqliteDirectory::giveBack(std::unique_ptr<Connection> connection) {
  // A connection stuck in a transaction would hold the lock for everyone.
  if (connection->inTransaction()) return;
  std::lock_guard<std::mutex> hold(poolMutex_);
  // Once eight connections are idle, the returned one is not kept and ends with its unique_ptr.
  if (idle_.size() < kIdleConnections) idle_.push_back(std::move(connection));
}

// Runs work inside one transaction on a pooled connection and commits only if work returns true.
// Writers in this process also take writeMutex_ one at a time; readers skip it. The lease is
// declared first and the transaction last, so by C++ destruction order the transaction ends before
// the write lock is released.
bool SqliteDirectory::run(bool write, std::string* error, const Work& work) {
  Lease lease(*this, take(error));
  Connection* c = lease.get();
  if (c == nullptr) return false;
  std::unique_lock<std::mutex> writing(writeMutex_, std::defer_lock);
  if (write) writing.lock();
  Transaction transaction(*c, write);
  if (!transaction.begun()) return c->fail(error);
  // A failing work has already filled *error; the transaction is left without a commit.
  if (!work(*c, error)) return false;
  if (!transaction.commit()) return c->fail(error);
  return true;
}

bool SqliteDirectory::openExisting(std::string* error) {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    // errno is copied at once because building the message calls functions that may change it.
    const int err = errno;
    *error = err == ENOENT ? "The directory file '" + path_ + "' does not exist."
                           : "The directory file '" + path_ + "' cannot be reached: " + std::strerror(err) + ".";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "The directory location '" + path_ + "' is not a regular file.";
    return false;
  }
  // SQLite falls back to read-only or reports a vague failure on a file it
  // may not read; say plainly why.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "The directory file '" + path_ + "' cannot be read: " + std::strerror(errno) + ".";
    return false;
  }
  ::close(fd);
  return read(error, [&](Connection& c, std::string* error) {
    int64_t applicationId = 0;
    int64_t version = 0;
    {
      Query q(c, "PRAGMA application_id");
      if (q.step() < 0) return c.fail(error);
      applicationId = q.integer(0);
    }
    {
      Query q(c, "PRAGMA user_version");
      if (q.step() < 0) return c.fail(error);
      version = q.integer(0);
    }
    if (applicationId != kApplicationId) {
      *error = "The file '" + path_ + "' is not a directory database.";
      return false;
    }
    if (version > kSchemaVersion) {
      *error = "The directory '" + path_ + "' was written by a newer version (schema " + std::to_string(version) +
               "); this toolkit reads schema " + std::to_string(kSchemaVersion) + ".";
      return false;
    }
    // With the id matching, a version below 1 (for example 0, the initial user_version) means the
    // stamping was never completed.
    if (version < kSchemaVersion) {
      *error = "The directory '" + path_ + "' has no schema version; it is damaged.";
      return false;
    }
    return true;
  });
}

// Creates the file itself and sets it to WAL. It writes the schema, the stamps and the settings in
// one transaction, then hands the working connection to the pool. Any failure after the file
// exists removes it and its sidecar files.
bool SqliteDirectory::createNew(const DkDirectorySettings& settings, std::string* error) {
  if (!checkSettings(settings, error)) return false;
  const size_t slash = path_.rfind('/');
  // path_ always starts with '/' (makeSqliteDirectory insists on it), so rfind finds a slash.
  // "/var/db/d.db" gives the parent "/var/db", and "/d.db" gives slash 0 and the parent "/".
  const std::string parent = slash == 0 ? "/" : path_.substr(0, slash);
  struct stat info {};
  if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = "The folder '" + parent + "' for the new directory does not exist.";
    return false;
  }
  // O_EXCL: never take over an existing file. Made 0600 and then set to
  // exactly 0600 whatever the umask: the file holds password hashes.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    *error = err == EEXIST ? "The file '" + path_ + "' already exists; a new directory is not made over it."
                           : "The directory file '" + path_ + "' cannot be created: " + std::strerror(err) + ".";
    return false;
  }
  // open's mode is reduced by the umask; fchmod sets the bits without it. errno is saved before
  // close can overwrite it and is used only when fchmod failed.
  const bool modeSet = ::fchmod(fd, 0600) == 0;
  const int modeError = errno;
  ::close(fd);
  bool made = modeSet;
  if (!modeSet) {
    *error = "The directory file '" + path_ + "' cannot be given mode 0600: " + std::strerror(modeError) + ".";
  }
  if (made) {
    std::string openError;
    std::unique_ptr<Connection> c = Connection::open(path_, busyTimeout.load(), &openError);
    made = c != nullptr;
    if (!made) *error = openError;
    // WAL mode is kept in the file; it cannot change inside a transaction.
    if (made && !c->exec("PRAGMA journal_mode = WAL")) made = c->fail(error);
    if (made) {
      Transaction transaction(*c, true);
      made = transaction.begun() && c->exec(kSchema) &&
             c->exec("PRAGMA application_id = 1515078705; PRAGMA user_version = 1");
      static_assert(kApplicationId == 1515078705, "the pragma above repeats the application id");
      // Each settings row gets its own statement; the loop stops at the first failure, and made
      // then skips the commit.
      for (const SettingField& field : kSettingFields) {
        if (!made) break;
        Query q(*c, "INSERT INTO settings (name, value) VALUES (?, ?)");
        made = q.bind(std::string(field.key)).bind(int64_t{settings.*field.field}).run();
      }
      if (made) made = transaction.commit();
      if (!made) c->fail(error);
    }
    // The creating connection becomes the first pooled one, so the next take reuses it.
    if (made) giveBack(std::move(c));
  }
  // Reached only after this call created the file (O_EXCL failures return earlier), so the unlinks
  // remove only what was made here. SQLite may have created the sidecar files next to it.
  if (!made) {
    // Nothing half made stays behind.
    idle_.clear();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path_ + suffix).c_str());
  }
  return made;
}

// ---- Settings and hashes -----------------------------------------------------

bool SqliteDirectory::readSettings(Connection& c, DkDirectorySettings* settings, std::string* error) {
  // Fields without a row keep whatever *settings held before; values are narrowed from int64 to
  // int.
  Query q(c, "SELECT name, value FROM settings");
  int rc;
  while ((rc = q.step()) > 0) {
    const std::string key = q.text(0);
    for (const SettingField& field : kSettingFields) {
      if (key == field.key) settings->*field.field = static_cast<int>(q.integer(1));
    }
  }
  // step returns 0 when the rows run out and below 0 on error, so only a clean end counts as
  // success.
  return rc == 0 || c.fail(error);
}

// Each key may override its own part, and the combined cost must then pass checkScryptCost, or all
// overrides are dropped together. Example: with a stored logN of 15 and TKN/SCRYPT_LOGN set to 16,
// the cost uses 16 if the result checks out; otherwise the whole stored cost applies.
ScryptCost SqliteDirectory::currentCost(const DkDirectorySettings& settings) const {
  ScryptCost cost{settings.scryptLogN, settings.scryptR, settings.scryptP};
  ScryptCost overridden = cost;
  overrideFromKey("TKN/SCRYPT_LOGN", &overridden.logN);
  overrideFromKey("TKN/SCRYPT_R", &overridden.r);
  overrideFromKey("TKN/SCRYPT_P", &overridden.p);
  std::string ignored;
  return checkScryptCost(overridden, &ignored) ? overridden : cost;
}

// Reads the settings in their own read transaction and hashes afterwards, so no transaction or
// lock is held during the slow derivation.
bool SqliteDirectory::newHash(const Secret& password, std::string* hash, std::string* error) {
  DkDirectorySettings settings;
  if (!read(error, [&](Connection& c, std::string* error) { return readSettings(c, &settings, error); })) return false;
  return hashPassword(password, currentCost(settings), hash, error);
}

// Fills a local copy first, so *settings is untouched when the read fails.
bool SqliteDirectory::getSettings(DkDirectorySettings* settings, std::string* error) {
  DkDirectorySettings kept;
  if (!read(error, [&](Connection& c, std::string* error) { return readSettings(c, &kept, error); })) return false;
  *settings = kept;
  return true;
}

// INSERT OR REPLACE writes every key in one write transaction and also creates rows the file
// lacks.
bool SqliteDirectory::setSettings(const DkDirectorySettings& settings, std::string* error) {
  if (!checkSettings(settings, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    for (const SettingField& field : kSettingFields) {
      Query q(c, "INSERT OR REPLACE INTO settings (name, value) VALUES (?, ?)");
      if (!q.bind(std::string(field.key)).bind(int64_t{settings.*field.field}).run()) return c.fail(error);
    }
    return true;
  });
}

// ---- Users --------------------------------------------------------------------

bool SqliteDirectory::resolveUser(Connection& c, const std::string& typed, std::optional<UserRow>* user,
                                  std::string* error) {
  // Cleared first, so a caller sees no stale row when nothing matches.
  user->reset();
  const size_t at = typed.rfind('@');
  // The qualified form needs at least one character on each side of the last '@': "bob@Corp"
  // qualifies, while "@Corp" and "bob@" do not. Text that does not qualify, or that names no
  // domain in the login, is looked up whole as a plain name, '@' included.
  if (at != std::string::npos && at > 0 && at + 1 < typed.size()) {
    // domains.name is NOCASE, so "corp" finds "Corp"; text(0) gives the stored spelling, which is
    // what users.domain holds.
    Query domain(c, "SELECT name, case_sensitive FROM domains WHERE name = ? AND part_of_login <> 0");
    domain.bind(typed.substr(at + 1));
    const int found = domain.step();
    if (found < 0) return c.fail(error);
    if (found > 0) {
      const std::string name = typed.substr(0, at);
      Query q(c,
              HVTK_USER_SELECT "WHERE u.domain = ? AND u.name_key = ?");
      // name_key was lowercased when stored unless the domain is case-sensitive, so the typed name
      // is lowercased the same way.
      q.bind(domain.text(0)).bind(domain.integer(1) != 0 ? name : asciiLower(name));
      const int rc = q.step();
      if (rc < 0) return c.fail(error);
      if (rc > 0) *user = readUser(q);
      return true;
    }
  }
  // A plain name: users without a domain (names compare ignoring ASCII
  // case) and users of domains that are not part of the login; domainless
  // users first.
  Query q(c,
          HVTK_USER_SELECT
          "WHERE (u.domain IS NULL AND u.name_key = ?1) "
          "OR (d.part_of_login = 0 AND u.name_key = CASE WHEN d.case_sensitive <> 0 THEN ?2 ELSE ?1 END) "
          "ORDER BY u.domain IS NOT NULL, u.domain, p.num LIMIT 1");
  // ?1 is the lowercased name, used for domainless users and case-insensitive domains; ?2 is the
  // name as typed, used for case-sensitive domains. When several rows match, the ORDER BY picks
  // the domainless user, then the lowest domain name, then the oldest principal.
  q.bind(asciiLower(typed)).bind(typed);
  const int rc = q.step();
  if (rc < 0) return c.fail(error);
  if (rc > 0) *user = readUser(q);
  return true;
}

bool SqliteDirectory::requireUser(Connection& c, const std::string& name, std::optional<UserRow>* user,
                                  std::string* error) {
  if (!resolveUser(c, name, user, error)) return false;
  if (*user) return true;
  *error = "There is no user named '" + name + "'.";
  return false;
}

// A user wins over a group of the same name because users are looked up first; num receives the
// principal number either way.
bool SqliteDirectory::requireEntity(Connection& c, const std::string& name, EntityRow* entity, int64_t* num,
                                    std::string* error) {
  std::optional<UserRow> user;
  if (!resolveUser(c, name, &user, error)) return false;
  if (user) {
    *num = user->num;
    *entity = EntityRow{makeId('U', user->num), user->name, user->description, false};
    return true;
  }
  std::optional<EntityRow> group;
  if (!resolveGroup(c, name, &group, num, error)) return false;
  if (!group) {
    *error = "There is no user or group named '" + name + "'.";
    return false;
  }
  *entity = std::move(*group);
  return true;
}

// Walks upward from the principal through members, one level per step up to HVTK_MAX_DEPTH, and
// reports whether any group reached is named exactly ADMINISTRATORS. The start rows are the groups
// that directly hold num, so direct and nested memberships both count.
bool SqliteDirectory::isAdmin(Connection& c, int64_t num, bool* admin, std::string* error) {
  Query q(c,
          "WITH RECURSIVE up(num, depth) AS (SELECT group_num, 1 FROM members WHERE member_num = ?1 "
          "UNION SELECT m.group_num, up.depth + 1 FROM members m JOIN up ON m.member_num = up.num "
          "WHERE up.depth < " HVTK_MAX_DEPTH ") "
          "SELECT EXISTS (SELECT 1 FROM up JOIN principals p ON p.num = up.num "
          "WHERE p.kind = 'G' AND p.name = 'ADMINISTRATORS')");
  q.bind(num);
  // SELECT EXISTS always yields one row, so no row at all is treated as a failure.
  if (q.step() <= 0) return c.fail(error);
  *admin = q.integer(0) != 0;
  return true;
}

// Builds into a local record, so *out is untouched when the admin lookup fails.
bool SqliteDirectory::fillRecord(Connection& c, const UserRow& user, UserRecord* out, std::string* error) {
  UserRecord record;
  record.id = makeId('U', user.num);
  record.name = user.name;
  record.description = user.description;
  record.domain = user.domain;
  record.upn = user.upn;
  if (!isAdmin(c, user.num, &record.admin, error)) return false;
  *out = std::move(record);
  return true;
}

// An account is locked only while the expiry lies strictly after at. With locked_until 1000, the
// account is locked at 999 and not at 1000.
bool SqliteDirectory::lockedText(const UserRow& user, int64_t at, std::string* text) {
  if (!user.lockedUntil || *user.lockedUntil <= at) return false;
  *text = "The account '" + user.name + "' is locked after " + std::to_string(user.failedCount) +
          " failed sign-ins until " + utcText(*user.lockedUntil) + ".";
  return true;
}

// One read transaction gathers the settings, the user and the record, and the password is then
// checked with no transaction open. A write transaction records the outcome unless the sign-in was
// a clean success. Unknown users, users without a hash and locked users each still run one
// password derivation.
AuthFailure SqliteDirectory::authenticate(const std::string& typed, const Secret& password, UserRecord* out,
                                          std::string* error) {
  static const char kBad[] = "The user name or password is wrong.";
  DkDirectorySettings settings;
  std::optional<UserRow> user;
  UserRecord record;
  if (!read(error, [&](Connection& c, std::string* error) {
        if (!readSettings(c, &settings, error) || !resolveUser(c, typed, &user, error)) return false;
        return !user || fillRecord(c, *user, &record, error);
      })) {
    return AuthFailure::kUnavailable;
  }
  const ScryptCost cost = currentCost(settings);
  const int64_t at = now();
  // A user with no hash takes the unknown-user path: the same derivation, the same counter and the
  // same message.
  if (!user || !user->hash) {
    burnPasswordCheck(password, cost);
    // A wrong password commits its failure count; count this one too (a
    // real change: SQLite skips rewriting an unchanged row), so neither the
    // time nor the outcome on a read-only file tells that the user does not
    // exist.
    if (!write(error, [](Connection& c, std::string* error) {
          Query q(c,
                  "INSERT INTO settings (name, value) VALUES ('unknown_user_failures', 1) "
                  "ON CONFLICT (name) DO UPDATE SET value = value + 1");
          return q.run() || c.fail(error);
        })) {
      return AuthFailure::kUnavailable;
    }
    *error = kBad;
    return AuthFailure::kBadCredentials;
  }
  // A locked account is not checked against its hash, and its failure count does not change.
  if (lockedText(*user, at, error)) {
    burnPasswordCheck(password, cost);
    return AuthFailure::kLocked;
  }
  const bool match = verifyPassword(password, *user->hash, cost);
  // Fast path: the right password on an account with no failures and no lock writes nothing.
  if (match && user->failedCount == 0 && !user->lockedUntil) {
    *out = std::move(record);
    return AuthFailure::kNone;
  }
  // Record the outcome against the row as it is now: another thread may
  // have counted a failure or locked the account meanwhile.
  AuthFailure outcome = AuthFailure::kNone;
  std::string text;
  const int64_t num = user->num;
  if (!write(error, [&](Connection& c, std::string* error) {
        Query q(c, "SELECT failed_count, locked_until FROM users WHERE num = ?");
        q.bind(num);
        const int rc = q.step();
        if (rc < 0) return c.fail(error);
        if (rc == 0) {  // removed meanwhile
          outcome = AuthFailure::kBadCredentials;
          text = kBad;
          return true;
        }
        UserRow current = *user;
        current.failedCount = q.integer(0);
        current.lockedUntil = q.isNull(1) ? std::nullopt : std::optional<int64_t>(q.integer(1));
        if (lockedText(current, at, &text)) {
          outcome = AuthFailure::kLocked;
          return true;
        }
        if (match) {
          Query reset(c, "UPDATE users SET failed_count = 0, locked_until = NULL WHERE num = ?");
          return reset.bind(num).run() || c.fail(error);
        }
        // A lock that ran out starts a new count.
        current.failedCount = (current.lockedUntil ? 0 : current.failedCount) + 1;
        current.lockedUntil.reset();
        outcome = AuthFailure::kBadCredentials;
        text = kBad;
        // With lockoutSeconds 0 the expiry equals at, so lockedText reports no lock and the result
        // stays kBadCredentials. locked_until is still stored, so the next failure restarts the
        // count at 1.
        if (settings.lockoutThreshold > 0 && current.failedCount >= settings.lockoutThreshold) {
          current.lockedUntil = at + settings.lockoutSeconds;
          if (lockedText(current, at, &text)) outcome = AuthFailure::kLocked;
        }
        Query count(c, "UPDATE users SET failed_count = ?, locked_until = ? WHERE num = ?");
        count.bind(current.failedCount);
        if (current.lockedUntil) {
          count.bind(*current.lockedUntil);
        } else {
          count.bindNull();
        }
        return count.bind(num).run() || c.fail(error);
      })) {
    // A failure that cannot be counted lets nobody in. The right password
    // for an account that was not locked when read still signs in: a reset
    // that cannot be written (a read-only file) keeps the count, not the user.
    if (!match) return AuthFailure::kUnavailable;
    outcome = AuthFailure::kNone;
  }
  // text was filled inside the transaction; *error is set only here, after the write succeeded.
  if (outcome != AuthFailure::kNone) {
    *error = text;
    return outcome;
  }
  *out = std::move(record);
  return AuthFailure::kNone;
}

// Takes no password and counts no failures. The account must exist under the usual name lookup and
// have its trusted flag set, and a current lock still refuses it.
AuthFailure SqliteDirectory::authenticateTrusted(const std::string& osAccount, UserRecord* out, std::string* error) {
  std::optional<UserRow> user;
  UserRecord record;
  if (!read(error, [&](Connection& c, std::string* error) {
        if (!resolveUser(c, osAccount, &user, error)) return false;
        return !user || fillRecord(c, *user, &record, error);
      })) {
    return AuthFailure::kUnavailable;
  }
  if (!user || !user->trusted) {
    *error = "The account '" + osAccount + "' is not a trusted account of the directory.";
    return AuthFailure::kBadCredentials;
  }
  if (lockedText(*user, now(), error)) return AuthFailure::kLocked;
  *out = std::move(record);
  return AuthFailure::kNone;
}

AuthFailure SqliteDirectory::findActiveUser(const std::string& id, UserRecord* out, std::string* error) {
  char kind = 0;
  int64_t num = 0;
  std::optional<UserRow> user;
  UserRecord record;
  // A malformed id, or one not of kind 'U', skips the read entirely, leaves user empty, and ends
  // in the same kBadCredentials as an unknown number.
  if (parseId(id, &kind, &num) && kind == 'U' &&
      !read(error, [&](Connection& c, std::string* error) {
        Query q(c,
                HVTK_USER_SELECT "WHERE u.num = ?");
        const int rc = q.bind(num).step();
        if (rc < 0) return c.fail(error);
        if (rc > 0) user = readUser(q);
        return !user || fillRecord(c, *user, &record, error);
      })) {
    return AuthFailure::kUnavailable;
  }
  if (!user) {
    *error = "There is no user with the identifier '" + id + "'.";
    return AuthFailure::kBadCredentials;
  }
  if (lockedText(*user, now(), error)) return AuthFailure::kLocked;
  *out = std::move(record);
  return AuthFailure::kNone;
}

// count(*) always returns one row, so step > 0 shows that the file and its settings table can be
// read.
bool SqliteDirectory::ping(std::string* error) {
  return read(error, [](Connection& c, std::string* error) {
    Query q(c, "SELECT count(*) FROM settings");
    return q.step() > 0 || c.fail(error);
  });
}

}  // namespace hvtk::sqlite

namespace hvtk {

bool makeSqliteDirectory(const std::string& location, bool create, const DkDirectorySettings& settings,
                         std::shared_ptr<DirectoryBackend>* backend, std::string* error) {
  const std::string path = location.substr(location.find("://") + 3);
  if (path.empty() || path[0] != '/') {
    *error = "The directory location '" + location +
             "' does not name an absolute file path; write it as sqlite:///absolute/path/directory.db.";
    return false;
  }
  auto directory = std::make_shared<sqlite::SqliteDirectory>(location, path);
  // create chooses between making a new file, which fails if one exists, and opening one that must
  // already exist. The backend is handed out only after that succeeds.
  if (!(create ? directory->createNew(settings, error) : directory->openExisting(error))) return false;
  *backend = std::move(directory);
  return true;
}

}  // namespace hvtk

// Takes effect at the next now() call in every directory of the process.
void hvtkTestSetDirectoryClock(int64_t (*clock)()) { hvtk::sqlite::testClock.store(clock); }

// Pooled connections keep their old timeout; only take and createNew read this value when opening.
void hvtkTestSetDirectoryBusyTimeout(int milliseconds) { hvtk::sqlite::busyTimeout.store(milliseconds); }

uint64_t hvtkTestPasswordDerivations() { return hvtk::passwordDerivations(); }
