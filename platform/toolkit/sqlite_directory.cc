// The embedded SQLite directory.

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
#include "sqlite_store.h"

namespace hvtk {

namespace {

using sqlite::Connection;
using sqlite::Query;
using sqlite::Transaction;

constexpr int kSchemaVersion = 1;
constexpr int32_t kApplicationId = 0x5A4E4431;  // "ZND1": marks a directory file
constexpr char kPublicGroup[] = "PUBLIC";
constexpr size_t kIdleConnections = 8;
// Bound on nesting walks: cycles are refused when made, but a file edited by
// hand must not make a query run forever.
#define HVTK_MAX_DEPTH "1000"

std::atomic<int64_t (*)()> testClock{nullptr};
std::atomic<int> busyTimeout{5000};

int64_t now() {
  if (auto clock = testClock.load()) return clock();
  return static_cast<int64_t>(std::time(nullptr));
}

std::string utcText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

const char kSchema[] = R"sql(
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
  int DkDirectorySettings::*field;
};
constexpr SettingField kSettingFields[] = {
    {"scrypt_logn", &DkDirectorySettings::scryptLogN},
    {"scrypt_r", &DkDirectorySettings::scryptR},
    {"scrypt_p", &DkDirectorySettings::scryptP},
    {"lockout_threshold", &DkDirectorySettings::lockoutThreshold},
    {"lockout_seconds", &DkDirectorySettings::lockoutSeconds},
};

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
  if (!hvtkKeyValue(name, &text) || !text || text->empty() || text->size() > 9) return;
  for (char c : *text) {
    if (c < '0' || c > '9') return;
  }
  *value = std::stoi(*text);
}

// A user row as authentication reads it.
struct UserRow {
  int64_t num = 0;
  std::string name;
  std::string description;
  std::string domain;
  bool upn = false;
  std::optional<std::string> hash;
  int64_t failedCount = 0;
  std::optional<int64_t> lockedUntil;
  bool trusted = false;
};

// Statements are cached by the address of their text, so they are built
// from literals and macros only.
#define HVTK_USER_SELECT                                                                                  \
  "SELECT p.num, p.name, p.description, ifnull(u.domain, ''), ifnull(d.upn, 0), u.hash, u.failed_count, " \
  "u.locked_until, u.trusted FROM users u JOIN principals p ON p.num = u.num "                          \
  "LEFT JOIN domains d ON d.name = u.domain "

UserRow readUser(const Query& q) {
  UserRow row;
  row.num = q.integer(0);
  row.name = q.text(1);
  row.description = q.text(2);
  row.domain = q.text(3);
  row.upn = q.integer(4) != 0;
  if (!q.isNull(5)) row.hash = q.text(5);
  row.failedCount = q.integer(6);
  if (!q.isNull(7)) row.lockedUntil = q.integer(7);
  row.trusted = q.integer(8) != 0;
  return row;
}

// Identifiers: a kind letter and a positive decimal number without leading
// zeros.
bool parseId(const std::string& id, char* kind, int64_t* num) {
  if (id.size() < 2 || id.size() > 19 || id[1] == '0') return false;
  int64_t value = 0;
  for (size_t i = 1; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
    value = value * 10 + (id[i] - '0');
  }
  *kind = id[0];
  *num = value;
  return true;
}

std::string makeId(char kind, int64_t num) { return std::string(1, kind) + std::to_string(num); }

class SqliteDirectory : public DirectoryBackend {
 public:
  SqliteDirectory(std::string location, std::string path) : location_(std::move(location)), path_(std::move(path)) {}

  // Checks the file is a directory this toolkit reads; keeps the connection.
  bool openExisting(std::string* error);
  // Makes the file, its schema and settings.
  bool createNew(const DkDirectorySettings& settings, std::string* error);

  std::string location() const override { return location_; }

  AuthFailure authenticate(const std::string& user, const Secret& password, UserRecord* out,
                           std::string* error) override;
  AuthFailure authenticateTrusted(const std::string& osAccount, UserRecord* out, std::string* error) override;
  AuthFailure findActiveUser(const std::string& id, UserRecord* out, std::string* error) override;
  bool ping(std::string* error) override;

  bool domains(std::vector<DomainRow>* rows, std::string* error) override;
  bool allGroups(std::vector<GroupRow>* rows, std::string* error) override;
  bool publicGroup(GroupRow* row, std::string* error) override;
  bool groupsOf(const std::string& principalId, bool nested, std::vector<GroupRow>* rows,
                std::string* error) override;
  bool membersOf(const std::string& groupId, bool nested, std::vector<EntityRow>* rows, std::string* error) override;
  bool lookupById(const std::string& id, bool includeGroups, EntityRow* row, std::string* error) override;
  bool lookupByName(const std::string& name, bool includeGroups, EntityRow* row, std::string* error) override;
  bool definedSubjects(std::vector<EntityRow>* rows, std::string* error) override;
  bool pmapsOf(const std::string& consumerId, std::vector<PmapRow>* rows, std::string* error) override;
  bool pmapConsumers(const std::string& pmapName, std::vector<EntityRow>* rows, std::string* error) override;
  bool principals(const std::string& userId, std::vector<PrincipalRow>* rows, std::string* error) override;
  bool servers(const std::string& type, std::vector<DkServerRecord>* rows, std::string* error) override;
  bool server(const std::string& name, const std::string& type, DkServerRecord* row, std::string* error) override;
  bool deployedJob(const std::string& serverName, const std::string& path, DkServerRecord* server,
                   std::string* deployedFile, std::string* error) override;

  bool getSettings(DkDirectorySettings* settings, std::string* error) override;
  bool setSettings(const DkDirectorySettings& settings, std::string* error) override;
  bool addUser(const std::string& name, const Secret& password, const std::string& description,
               const std::string& domain, std::string* error) override;
  bool setPassword(const std::string& name, const Secret& password, std::string* error) override;
  bool unlockUser(const std::string& name, std::string* error) override;
  bool setTrusted(const std::string& name, bool trusted, std::string* error) override;
  bool addGroup(const std::string& name, const std::string& description, std::string* error) override;
  bool addMember(const std::string& group, const std::string& member, std::string* error) override;
  bool addDomain(const DomainRow& domain, std::string* error) override;
  bool addLogin(const std::string& name, const std::string& description, std::string* error) override;
  bool setLoginCredentials(const std::string& login, const std::string& domain, const std::string& user,
                           const Secret& password, std::string* error) override;
  bool addLoginConsumer(const std::string& login, const std::string& consumer, std::string* error) override;
  bool addSubject(const std::string& name, const std::string& description, std::string* error) override;
  bool addServer(const DkServerRecord& server, std::string* error) override;
  bool addDeployedJob(const std::string& server, const std::string& path, const std::string& deployedFile,
                      std::string* error) override;
  bool list(const std::string& what, std::vector<std::vector<std::string>>* rows, std::string* error) override;

 private:
  using Work = std::function<bool(Connection&, std::string*)>;

  // A pooled connection, given back when the lease ends. Readers on
  // different threads use different connections, so they run in parallel.
  class Lease {
   public:
    Lease(SqliteDirectory& owner, std::unique_ptr<Connection> connection)
        : owner_(owner), connection_(std::move(connection)) {}
    ~Lease() {
      if (connection_) owner_.giveBack(std::move(connection_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection* get() const { return connection_.get(); }

   private:
    SqliteDirectory& owner_;
    std::unique_ptr<Connection> connection_;
  };

  std::unique_ptr<Connection> take(std::string* error);
  void giveBack(std::unique_ptr<Connection> connection);

  // Runs `work` in one read snapshot or one write transaction.
  bool read(std::string* error, const Work& work) { return run(false, error, work); }
  bool write(std::string* error, const Work& work) { return run(true, error, work); }
  bool run(bool write, std::string* error, const Work& work);

  bool readSettings(Connection& c, DkDirectorySettings* settings, std::string* error);
  // The cost new hashes (and the dummy check) use now.
  ScryptCost currentCost(const DkDirectorySettings& settings) const;
  bool newHash(const Secret& password, std::string* hash, std::string* error);

  // The user a typed name stands for ("name", or "name@domain" when that
  // domain is part of the login). *found false when none.
  bool resolveUser(Connection& c, const std::string& typed, std::optional<UserRow>* user, std::string* error);
  bool resolveGroup(Connection& c, const std::string& name, std::optional<EntityRow>* group, int64_t* num,
                    std::string* error);
  // The user named `name`, or false with a "no such user" text.
  bool requireUser(Connection& c, const std::string& name, std::optional<UserRow>* user, std::string* error);
  // The user named `name`, else the group of that name, or false with a text.
  bool requireEntity(Connection& c, const std::string& name, EntityRow* entity, int64_t* num, std::string* error);
  bool isAdmin(Connection& c, int64_t num, bool* admin, std::string* error);
  bool fillRecord(Connection& c, const UserRow& user, UserRecord* out, std::string* error);
  // The locked text, when `user` is locked at `at`.
  static bool lockedText(const UserRow& user, int64_t at, std::string* text);

  bool groupRows(Connection& c, const char* sql, int64_t num, std::vector<GroupRow>* rows, std::string* error);
  bool entityRows(Connection& c, const char* sql, int64_t num, std::vector<EntityRow>* rows, std::string* error);
  bool textRows(Connection& c, const char* sql, size_t columns, std::vector<std::vector<std::string>>* rows,
                std::string* error);

  const std::string location_;
  const std::string path_;
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  // Writers of this process queue here rather than in SQLite's busy
  // handler, which polls and lets a busy writer starve the others.
  std::mutex writeMutex_;
};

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
  if (idle_.size() < kIdleConnections) idle_.push_back(std::move(connection));
}

bool SqliteDirectory::run(bool write, std::string* error, const Work& work) {
  Lease lease(*this, take(error));
  Connection* c = lease.get();
  if (c == nullptr) return false;
  std::unique_lock<std::mutex> writing(writeMutex_, std::defer_lock);
  if (write) writing.lock();
  Transaction transaction(*c, write);
  if (!transaction.begun()) return c->fail(error);
  if (!work(*c, error)) return false;
  if (!transaction.commit()) return c->fail(error);
  return true;
}

bool SqliteDirectory::openExisting(std::string* error) {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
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
    if (version < kSchemaVersion) {
      *error = "The directory '" + path_ + "' has no schema version; it is damaged.";
      return false;
    }
    return true;
  });
}

bool SqliteDirectory::createNew(const DkDirectorySettings& settings, std::string* error) {
  if (!checkSettings(settings, error)) return false;
  const size_t slash = path_.rfind('/');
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
      for (const SettingField& field : kSettingFields) {
        if (!made) break;
        Query q(*c, "INSERT INTO settings (name, value) VALUES (?, ?)");
        made = q.bind(std::string(field.key)).bind(int64_t{settings.*field.field}).run();
      }
      if (made) made = transaction.commit();
      if (!made) c->fail(error);
    }
    if (made) giveBack(std::move(c));
  }
  if (!made) {
    // Nothing half made stays behind.
    idle_.clear();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path_ + suffix).c_str());
  }
  return made;
}

// ---- Settings and hashes -----------------------------------------------------

bool SqliteDirectory::readSettings(Connection& c, DkDirectorySettings* settings, std::string* error) {
  Query q(c, "SELECT name, value FROM settings");
  int rc;
  while ((rc = q.step()) > 0) {
    const std::string key = q.text(0);
    for (const SettingField& field : kSettingFields) {
      if (key == field.key) settings->*field.field = static_cast<int>(q.integer(1));
    }
  }
  return rc == 0 || c.fail(error);
}

ScryptCost SqliteDirectory::currentCost(const DkDirectorySettings& settings) const {
  ScryptCost cost{settings.scryptLogN, settings.scryptR, settings.scryptP};
  ScryptCost overridden = cost;
  overrideFromKey("TKN/SCRYPT_LOGN", &overridden.logN);
  overrideFromKey("TKN/SCRYPT_R", &overridden.r);
  overrideFromKey("TKN/SCRYPT_P", &overridden.p);
  std::string ignored;
  return checkScryptCost(overridden, &ignored) ? overridden : cost;
}

bool SqliteDirectory::newHash(const Secret& password, std::string* hash, std::string* error) {
  DkDirectorySettings settings;
  if (!read(error, [&](Connection& c, std::string* error) { return readSettings(c, &settings, error); })) return false;
  return hashPassword(password, currentCost(settings), hash, error);
}

bool SqliteDirectory::getSettings(DkDirectorySettings* settings, std::string* error) {
  DkDirectorySettings kept;
  if (!read(error, [&](Connection& c, std::string* error) { return readSettings(c, &kept, error); })) return false;
  *settings = kept;
  return true;
}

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
  user->reset();
  const size_t at = typed.rfind('@');
  if (at != std::string::npos && at > 0 && at + 1 < typed.size()) {
    Query domain(c, "SELECT name, case_sensitive FROM domains WHERE name = ? AND part_of_login <> 0");
    domain.bind(typed.substr(at + 1));
    const int found = domain.step();
    if (found < 0) return c.fail(error);
    if (found > 0) {
      const std::string name = typed.substr(0, at);
      Query q(c,
              HVTK_USER_SELECT "WHERE u.domain = ? AND u.name_key = ?");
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

bool SqliteDirectory::isAdmin(Connection& c, int64_t num, bool* admin, std::string* error) {
  Query q(c,
          "WITH RECURSIVE up(num, depth) AS (SELECT group_num, 1 FROM members WHERE member_num = ?1 "
          "UNION SELECT m.group_num, up.depth + 1 FROM members m JOIN up ON m.member_num = up.num "
          "WHERE up.depth < " HVTK_MAX_DEPTH ") "
          "SELECT EXISTS (SELECT 1 FROM up JOIN principals p ON p.num = up.num "
          "WHERE p.kind = 'G' AND p.name = 'ADMINISTRATORS')");
  q.bind(num);
  if (q.step() <= 0) return c.fail(error);
  *admin = q.integer(0) != 0;
  return true;
}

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

bool SqliteDirectory::lockedText(const UserRow& user, int64_t at, std::string* text) {
  if (!user.lockedUntil || *user.lockedUntil <= at) return false;
  *text = "The account '" + user.name + "' is locked after " + std::to_string(user.failedCount) +
          " failed sign-ins until " + utcText(*user.lockedUntil) + ".";
  return true;
}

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
  if (!user || !user->hash) {
    burnPasswordCheck(password, cost);
    *error = kBad;
    return AuthFailure::kBadCredentials;
  }
  if (lockedText(*user, at, error)) {
    burnPasswordCheck(password, cost);
    return AuthFailure::kLocked;
  }
  const bool match = verifyPassword(password, *user->hash, cost);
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
    return AuthFailure::kUnavailable;
  }
  if (outcome != AuthFailure::kNone) {
    *error = text;
    return outcome;
  }
  *out = std::move(record);
  return AuthFailure::kNone;
}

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

bool SqliteDirectory::ping(std::string* error) {
  return read(error, [](Connection& c, std::string* error) {
    Query q(c, "SELECT count(*) FROM settings");
    return q.step() > 0 || c.fail(error);
  });
}

// ---- Queries -------------------------------------------------------------------

bool SqliteDirectory::domains(std::vector<DomainRow>* rows, std::string* error) {
  std::vector<DomainRow> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        Query q(c,
                "SELECT name, description, part_of_login, case_sensitive, upn FROM domains "
                "ORDER BY name COLLATE NOCASE, name");
        int rc;
        while ((rc = q.step()) > 0) {
          result.push_back(DomainRow{q.text(0), q.text(1), q.integer(2) != 0, q.integer(3) != 0, q.integer(4) != 0});
        }
        return rc == 0 || c.fail(error);
      })) {
    return false;
  }
  *rows = std::move(result);
  return true;
}

bool SqliteDirectory::groupRows(Connection& c, const char* sql, int64_t num, std::vector<GroupRow>* rows,
                                std::string* error) {
  Query q(c, sql);
  if (num != 0) q.bind(num);
  int rc;
  while ((rc = q.step()) > 0) {
    rows->push_back(GroupRow{makeId('G', q.integer(0)), q.text(1), q.text(2), static_cast<int>(q.integer(3))});
  }
  return rc == 0 || c.fail(error);
}

bool SqliteDirectory::entityRows(Connection& c, const char* sql, int64_t num, std::vector<EntityRow>* rows,
                                 std::string* error) {
  Query q(c, sql);
  if (num != 0) q.bind(num);
  int rc;
  while ((rc = q.step()) > 0) {
    const std::string kind = q.text(1);
    rows->push_back(EntityRow{makeId(kind[0], q.integer(0)), q.text(2), q.text(3), kind == "G"});
  }
  return rc == 0 || c.fail(error);
}

bool SqliteDirectory::allGroups(std::vector<GroupRow>* rows, std::string* error) {
  std::vector<GroupRow> result;
  // A group's depth: its longest chain of containing groups, so a group is
  // always deeper than every group that holds it.
  if (!read(error, [&](Connection& c, std::string* error) {
        return groupRows(c,
                         "WITH RECURSIVE down(num, depth) AS (SELECT num, 0 FROM principals WHERE kind = 'G' "
                         "UNION SELECT m.member_num, down.depth + 1 FROM members m JOIN down ON m.group_num = down.num "
                         "JOIN principals g ON g.num = m.member_num AND g.kind = 'G' "
                         "WHERE down.depth < " HVTK_MAX_DEPTH ") "
                         "SELECT p.num, p.name, p.description, max(down.depth) FROM down "
                         "JOIN principals p ON p.num = down.num GROUP BY p.num "
                         "ORDER BY p.name COLLATE NOCASE, p.name, p.num",
                         0, &result, error);
      })) {
    return false;
  }
  *rows = std::move(result);
  return true;
}

bool SqliteDirectory::publicGroup(GroupRow* row, std::string* error) {
  std::vector<GroupRow> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        return groupRows(c,
                         "SELECT num, name, description, 0 FROM principals WHERE kind = 'G' AND name = 'PUBLIC'", 0,
                         &result, error);
      })) {
    return false;
  }
  if (result.empty()) {
    *error = "The directory '" + path_ + "' has no public group.";
    return false;
  }
  *row = std::move(result.front());
  return true;
}

bool SqliteDirectory::groupsOf(const std::string& principalId, bool nested, std::vector<GroupRow>* rows,
                               std::string* error) {
  char kind = 0;
  int64_t num = 0;
  if (!parseId(principalId, &kind, &num) || (kind != 'U' && kind != 'G')) {
    *error = "There is no user or group with the identifier '" + principalId + "'.";
    return false;
  }
  std::vector<GroupRow> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        Query exists(c, "SELECT 1 FROM principals WHERE num = ? AND kind = ?");
        const int rc = exists.bind(num).bind(std::string(1, kind)).step();
        if (rc < 0) return c.fail(error);
        if (rc == 0) {
          *error = "There is no user or group with the identifier '" + principalId + "'.";
          return false;
        }
        if (!nested) {
          return groupRows(c,
                           "SELECT p.num, p.name, p.description, 1 FROM members m JOIN principals p "
                           "ON p.num = m.group_num WHERE m.member_num = ? "
                           "ORDER BY p.name COLLATE NOCASE, p.name, p.num",
                           num, &result, error);
        }
        return groupRows(c,
                         "WITH RECURSIVE up(num, depth) AS (SELECT group_num, 1 FROM members WHERE member_num = ?1 "
                         "UNION SELECT m.group_num, up.depth + 1 FROM members m JOIN up ON m.member_num = up.num "
                         "WHERE up.depth < " HVTK_MAX_DEPTH ") "
                         "SELECT p.num, p.name, p.description, min(up.depth) AS depth FROM up "
                         "JOIN principals p ON p.num = up.num GROUP BY p.num "
                         "ORDER BY depth, p.name COLLATE NOCASE, p.name, p.num",
                         num, &result, error);
      })) {
    return false;
  }
  *rows = std::move(result);
  return true;
}

bool SqliteDirectory::membersOf(const std::string& groupId, bool nested, std::vector<EntityRow>* rows,
                                std::string* error) {
  char kind = 0;
  int64_t num = 0;
  if (!parseId(groupId, &kind, &num) || kind != 'G') {
    *error = "There is no group with the identifier '" + groupId + "'.";
    return false;
  }
  std::vector<EntityRow> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        Query g(c, "SELECT name FROM principals WHERE num = ? AND kind = 'G'");
        const int found = g.bind(num).step();
        if (found < 0) return c.fail(error);
        if (found == 0) {
          *error = "There is no group with the identifier '" + groupId + "'.";
          return false;
        }
        // Every user belongs to the public group without being listed.
        if (g.text(0) == kPublicGroup) {
          return entityRows(c,
                            "SELECT num, kind, name, description FROM principals WHERE kind = 'U' "
                            "ORDER BY name COLLATE NOCASE, name, num",
                            0, &result, error);
        }
        if (!nested) {
          return entityRows(c,
                            "SELECT p.num, p.kind, p.name, p.description FROM members m JOIN principals p "
                            "ON p.num = m.member_num WHERE m.group_num = ? "
                            "ORDER BY p.name COLLATE NOCASE, p.name, p.num",
                            num, &result, error);
        }
        return entityRows(c,
                          "WITH RECURSIVE down(num) AS (SELECT member_num FROM members WHERE group_num = ?1 "
                          "UNION SELECT m.member_num FROM members m JOIN down ON m.group_num = down.num) "
                          "SELECT p.num, p.kind, p.name, p.description FROM down JOIN principals p "
                          "ON p.num = down.num ORDER BY p.name COLLATE NOCASE, p.name, p.num",
                          num, &result, error);
      })) {
    return false;
  }
  *rows = std::move(result);
  return true;
}

bool SqliteDirectory::lookupById(const std::string& id, bool includeGroups, EntityRow* row, std::string* error) {
  char kind = 0;
  int64_t num = 0;
  std::optional<EntityRow> found;
  if (parseId(id, &kind, &num) && (kind == 'U' || (includeGroups && kind == 'G')) &&
      !read(error, [&](Connection& c, std::string* error) {
        Query q(c, "SELECT name, description FROM principals WHERE num = ? AND kind = ?");
        const int rc = q.bind(num).bind(std::string(1, kind)).step();
        if (rc < 0) return c.fail(error);
        if (rc > 0) found = EntityRow{id, q.text(0), q.text(1), kind == 'G'};
        return true;
      })) {
    return false;
  }
  if (!found) {
    *error = std::string("There is no user") + (includeGroups ? " or group" : "") + " with the identifier '" + id +
             "'.";
    return false;
  }
  *row = std::move(*found);
  return true;
}

bool SqliteDirectory::resolveGroup(Connection& c, const std::string& name, std::optional<EntityRow>* group,
                                   int64_t* num, std::string* error) {
  group->reset();
  Query q(c, "SELECT num, name, description FROM principals WHERE kind = 'G' AND name = ? COLLATE NOCASE");
  const int rc = q.bind(name).step();
  if (rc < 0) return c.fail(error);
  if (rc > 0) {
    *num = q.integer(0);
    *group = EntityRow{makeId('G', *num), q.text(1), q.text(2), true};
  }
  return true;
}

bool SqliteDirectory::lookupByName(const std::string& name, bool includeGroups, EntityRow* row, std::string* error) {
  std::optional<EntityRow> found;
  if (!read(error, [&](Connection& c, std::string* error) {
        std::optional<UserRow> user;
        if (!resolveUser(c, name, &user, error)) return false;
        if (user) {
          found = EntityRow{makeId('U', user->num), user->name, user->description, false};
          return true;
        }
        int64_t num = 0;
        return !includeGroups || resolveGroup(c, name, &found, &num, error);
      })) {
    return false;
  }
  if (!found) {
    *error = std::string("There is no user") + (includeGroups ? " or group" : "") + " named '" + name + "'.";
    return false;
  }
  *row = std::move(*found);
  return true;
}

bool SqliteDirectory::definedSubjects(std::vector<EntityRow>* rows, std::string* error) {
  std::vector<EntityRow> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        return entityRows(c,
                          "SELECT num, 'S', name, description FROM subjects ORDER BY name COLLATE NOCASE, name, num",
                          0, &result, error);
      })) {
    return false;
  }
  *rows = std::move(result);
  return true;
}

bool SqliteDirectory::pmapsOf(const std::string& consumerId, std::vector<PmapRow>* rows, std::string* error) {
  char kind = 0;
  int64_t num = 0;
  if (!parseId(consumerId, &kind, &num) || (kind != 'U' && kind != 'G')) {
    *error = "There is no user or group with the identifier '" + consumerId + "'.";
    return false;
  }
  std::vector<PmapRow> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        Query q(c,
                "SELECT l.num, l.name, l.description FROM login_consumers lc JOIN logins l ON l.num = lc.login_num "
                "WHERE lc.principal_num = ? ORDER BY l.name COLLATE NOCASE, l.name, l.num");
        q.bind(num);
        int rc;
        while ((rc = q.step()) > 0) result.push_back(PmapRow{makeId('L', q.integer(0)), q.text(1), q.text(2)});
        return rc == 0 || c.fail(error);
      })) {
    return false;
  }
  *rows = std::move(result);
  return true;
}

bool SqliteDirectory::pmapConsumers(const std::string& pmapName, std::vector<EntityRow>* rows, std::string* error) {
  std::vector<EntityRow> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        Query l(c, "SELECT num FROM logins WHERE name = ?");
        const int found = l.bind(pmapName).step();
        if (found < 0) return c.fail(error);
        if (found == 0) {
          *error = "There is no principal map named '" + pmapName + "'.";
          return false;
        }
        return entityRows(c,
                          "SELECT p.num, p.kind, p.name, p.description FROM login_consumers lc "
                          "JOIN principals p ON p.num = lc.principal_num WHERE lc.login_num = ? "
                          "ORDER BY p.name COLLATE NOCASE, p.name, p.num",
                          l.integer(0), &result, error);
      })) {
    return false;
  }
  *rows = std::move(result);
  return true;
}

bool SqliteDirectory::principals(const std::string& userId, std::vector<PrincipalRow>* rows, std::string* error) {
  char kind = 0;
  int64_t num = 0;
  if (!parseId(userId, &kind, &num) || kind != 'U') {
    *error = "There is no user with the identifier '" + userId + "'.";
    return false;
  }
  struct Encoded {
    std::string domain;
    std::string user;
    Secret password;  // encoded, but still kept out of memory once used
  };
  std::vector<Encoded> encoded;
  if (!read(error, [&](Connection& c, std::string* error) {
        // Maps of the user itself (depth 0), then of its groups nearest
        // first, then of the public group that holds everyone.
        Query q(c,
                "WITH RECURSIVE up(num, depth) AS (SELECT ?1, 0 "
                "UNION SELECT m.group_num, up.depth + 1 FROM members m JOIN up ON m.member_num = up.num "
                "WHERE up.depth < " HVTK_MAX_DEPTH "), "
                "near(num, depth) AS (SELECT num, min(depth) FROM up GROUP BY num "
                "UNION ALL SELECT num, 1000000 FROM principals WHERE kind = 'G' AND name = 'PUBLIC') "
                "SELECT c.domain, c.user_name, c.password FROM near "
                "JOIN login_consumers lc ON lc.principal_num = near.num JOIN logins l ON l.num = lc.login_num "
                "JOIN login_credentials c ON c.login_num = l.num "
                "ORDER BY near.depth, l.name COLLATE NOCASE, l.num, c.domain COLLATE NOCASE");
        q.bind(num);
        int rc;
        while ((rc = q.step()) > 0) encoded.push_back(Encoded{q.text(0), q.text(1), Secret(q.text(2))});
        return rc == 0 || c.fail(error);
      })) {
    return false;
  }
  std::vector<PrincipalRow> result;
  for (const Encoded& row : encoded) {
    std::vector<char> plain(row.password.size() + 1);
    const int rc = asDecodePW(row.password.c_str(), plain.data(), static_cast<int>(row.password.size()));
    Secret decoded(plain.data());
    OPENSSL_cleanse(plain.data(), plain.size());
    if (rc != 0) {
      *error = "The stored password for domain '" + row.domain + "' cannot be decoded: " + asPWLastError();
      return false;
    }
    result.push_back(PrincipalRow{row.domain, row.user, std::move(decoded)});
  }
  *rows = std::move(result);
  return true;
}

DkServerRecord readServer(const Query& q) {
  DkServerRecord record;
  std::string* fields[] = {&record.type, &record.name, &record.description, &record.protocol, &record.host,
                           &record.port, &record.authDomain, &record.authType, &record.proxyUrl};
  for (int i = 0; i < 9; ++i) *fields[i] = q.text(i);
  return record;
}

#define HVTK_SERVER_COLUMNS "s.type, s.name, s.description, s.protocol, s.host, s.port, s.auth_domain, s.auth_type, s.proxy_url"

bool SqliteDirectory::servers(const std::string& type, std::vector<DkServerRecord>* rows, std::string* error) {
  std::vector<DkServerRecord> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        Query q(c,
                "SELECT " HVTK_SERVER_COLUMNS " FROM servers s WHERE ?1 = '' OR s.type = ?1 "
                "ORDER BY s.name COLLATE NOCASE, s.name, s.type");
        q.bind(type);
        int rc;
        while ((rc = q.step()) > 0) result.push_back(readServer(q));
        return rc == 0 || c.fail(error);
      })) {
    return false;
  }
  *rows = std::move(result);
  return true;
}

bool SqliteDirectory::server(const std::string& name, const std::string& type, DkServerRecord* row,
                             std::string* error) {
  std::optional<DkServerRecord> found;
  if (!read(error, [&](Connection& c, std::string* error) {
        Query q(c,
                "SELECT " HVTK_SERVER_COLUMNS " FROM servers s WHERE s.name = ?1 COLLATE NOCASE "
                "AND (?2 = '' OR s.type = ?2) ORDER BY s.type LIMIT 1");
        const int rc = q.bind(name).bind(type).step();
        if (rc < 0) return c.fail(error);
        if (rc > 0) found = readServer(q);
        return true;
      })) {
    return false;
  }
  if (!found) {
    *error = "There is no server named '" + name + "'" + (type.empty() ? "" : " of type '" + type + "'") + ".";
    return false;
  }
  *row = std::move(*found);
  return true;
}

bool SqliteDirectory::deployedJob(const std::string& serverName, const std::string& path, DkServerRecord* server,
                                  std::string* deployedFile, std::string* error) {
  std::optional<DkServerRecord> found;
  std::string file;
  if (!read(error, [&](Connection& c, std::string* error) {
        Query q(c,
                "SELECT " HVTK_SERVER_COLUMNS ", j.deployed_file FROM jobs j JOIN servers s ON s.num = j.server_num "
                "WHERE j.path = ?2 AND (?1 = '' OR s.name = ?1 COLLATE NOCASE) "
                "ORDER BY s.name COLLATE NOCASE, s.name, s.type LIMIT 1");
        const int rc = q.bind(serverName).bind(path).step();
        if (rc < 0) return c.fail(error);
        if (rc > 0) {
          found = readServer(q);
          file = q.text(9);
        }
        return true;
      })) {
    return false;
  }
  if (!found) {
    *error = "No server" + (serverName.empty() ? std::string() : " named '" + serverName + "'") +
             " deploys the job '" + path + "'.";
    return false;
  }
  *server = std::move(*found);
  *deployedFile = std::move(file);
  return true;
}

// ---- Administration ---------------------------------------------------------------

bool SqliteDirectory::addUser(const std::string& name, const Secret& password, const std::string& description,
                              const std::string& domain, std::string* error) {
  if (!checkName("user name", name, error) || !checkText("description", description, error) ||
      (!domain.empty() && !checkName("domain name", domain, error))) {
    return false;
  }
  // The slow hash runs before the write lock is taken.
  std::string hash;
  if (!password.empty() && !newHash(password, &hash, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    std::string canonicalDomain;
    bool caseSensitive = false;
    if (!domain.empty()) {
      Query d(c, "SELECT name, case_sensitive FROM domains WHERE name = ?");
      const int rc = d.bind(domain).step();
      if (rc < 0) return c.fail(error);
      if (rc == 0) {
        *error = "There is no domain named '" + domain + "'.";
        return false;
      }
      canonicalDomain = d.text(0);
      caseSensitive = d.integer(1) != 0;
    }
    const std::string key = caseSensitive ? name : asciiLower(name);
    Query exists(c, "SELECT 1 FROM users WHERE ifnull(domain, '') = ? AND name_key = ?");
    const int rc = exists.bind(canonicalDomain).bind(key).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "A user named '" + name + "' already exists" +
               (canonicalDomain.empty() ? std::string() : " in the domain '" + canonicalDomain + "'") + ".";
      return false;
    }
    Query p(c, "INSERT INTO principals (kind, name, description) VALUES ('U', ?, ?)");
    if (!p.bind(name).bind(description).run()) return c.fail(error);
    Query u(c, "INSERT INTO users (num, name_key, domain, hash) VALUES (?, ?, ?, ?)");
    return u.bind(c.lastInsertId()).bind(key).bindOrNull(canonicalDomain).bindOrNull(hash).run() || c.fail(error);
  });
}

bool SqliteDirectory::setPassword(const std::string& name, const Secret& password, std::string* error) {
  std::string hash;
  if (!password.empty() && !newHash(password, &hash, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    std::optional<UserRow> user;
    if (!requireUser(c, name, &user, error)) return false;
    Query q(c, "UPDATE users SET hash = ? WHERE num = ?");
    return q.bindOrNull(hash).bind(user->num).run() || c.fail(error);
  });
}

bool SqliteDirectory::unlockUser(const std::string& name, std::string* error) {
  return write(error, [&](Connection& c, std::string* error) {
    std::optional<UserRow> user;
    if (!requireUser(c, name, &user, error)) return false;
    Query q(c, "UPDATE users SET failed_count = 0, locked_until = NULL WHERE num = ?");
    return q.bind(user->num).run() || c.fail(error);
  });
}

bool SqliteDirectory::setTrusted(const std::string& name, bool trusted, std::string* error) {
  return write(error, [&](Connection& c, std::string* error) {
    std::optional<UserRow> user;
    if (!requireUser(c, name, &user, error)) return false;
    Query q(c, "UPDATE users SET trusted = ? WHERE num = ?");
    return q.bind(int64_t{trusted ? 1 : 0}).bind(user->num).run() || c.fail(error);
  });
}

bool SqliteDirectory::addGroup(const std::string& name, const std::string& description, std::string* error) {
  if (!checkName("group name", name, error) || !checkText("description", description, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    std::optional<EntityRow> existing;
    int64_t num = 0;
    if (!resolveGroup(c, name, &existing, &num, error)) return false;
    if (existing) {
      *error = "A group named '" + existing->name + "' already exists.";
      return false;
    }
    Query q(c, "INSERT INTO principals (kind, name, description) VALUES ('G', ?, ?)");
    return q.bind(name).bind(description).run() || c.fail(error);
  });
}

bool SqliteDirectory::addMember(const std::string& group, const std::string& member, std::string* error) {
  if (!checkName("group name", group, error) || !checkName("member name", member, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    std::optional<EntityRow> target;
    int64_t groupNum = 0;
    if (!resolveGroup(c, group, &target, &groupNum, error)) return false;
    if (!target) {
      *error = "There is no group named '" + group + "'.";
      return false;
    }
    if (target->name == kPublicGroup) {
      *error = "Every user belongs to the public group 'PUBLIC'; it takes no members.";
      return false;
    }
    int64_t memberNum = 0;
    EntityRow entity;
    if (!requireEntity(c, member, &entity, &memberNum, error)) return false;
    const std::string& memberName = entity.name;
    if (entity.isGroup) {
      if (memberName == kPublicGroup) {
        *error = "The public group 'PUBLIC' cannot be a member of another group.";
        return false;
      }
      Query cycle(c,
                  "WITH RECURSIVE down(num) AS (SELECT ?1 UNION SELECT m.member_num FROM members m "
                  "JOIN down ON m.group_num = down.num) SELECT EXISTS (SELECT 1 FROM down WHERE num = ?2)");
      if (cycle.bind(memberNum).bind(groupNum).step() <= 0) return c.fail(error);
      if (cycle.integer(0) != 0) {
        *error = "Adding the group '" + memberName + "' to '" + target->name + "' would make '" + target->name +
                 "' contain itself.";
        return false;
      }
    }
    Query exists(c, "SELECT 1 FROM members WHERE group_num = ? AND member_num = ?");
    const int rc = exists.bind(groupNum).bind(memberNum).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "'" + memberName + "' is already a member of '" + target->name + "'.";
      return false;
    }
    Query q(c, "INSERT INTO members (group_num, member_num) VALUES (?, ?)");
    return q.bind(groupNum).bind(memberNum).run() || c.fail(error);
  });
}

bool SqliteDirectory::addDomain(const DomainRow& domain, std::string* error) {
  if (!checkName("domain name", domain.name, error) || !checkText("description", domain.description, error)) {
    return false;
  }
  return write(error, [&](Connection& c, std::string* error) {
    Query exists(c, "SELECT name FROM domains WHERE name = ?");
    const int rc = exists.bind(domain.name).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "A domain named '" + exists.text(0) + "' already exists.";
      return false;
    }
    Query q(c,
            "INSERT INTO domains (name, description, part_of_login, case_sensitive, upn) VALUES (?, ?, ?, ?, ?)");
    return q.bind(domain.name)
               .bind(domain.description)
               .bind(int64_t{domain.partOfLogin})
               .bind(int64_t{domain.caseSensitive})
               .bind(int64_t{domain.upn})
               .run() ||
           c.fail(error);
  });
}

bool SqliteDirectory::addLogin(const std::string& name, const std::string& description, std::string* error) {
  if (!checkName("login name", name, error) || !checkText("description", description, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    Query exists(c, "SELECT name FROM logins WHERE name = ?");
    const int rc = exists.bind(name).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "A login named '" + exists.text(0) + "' already exists.";
      return false;
    }
    Query q(c, "INSERT INTO logins (name, description) VALUES (?, ?)");
    return q.bind(name).bind(description).run() || c.fail(error);
  });
}

bool SqliteDirectory::setLoginCredentials(const std::string& login, const std::string& domain,
                                          const std::string& user, const Secret& password, std::string* error) {
  if (!checkName("login name", login, error) || !checkName("credential domain", domain, error) ||
      !checkName("credential user name", user, error)) {
    return false;
  }
  if (password.text().find('\0') != std::string::npos) {
    *error = "The credential password holds a NUL character.";
    return false;
  }
  // Encoded before the write lock: the first use may read or make the key file.
  std::vector<char> out(64 + password.size() * 2);
  const int rc = asEncodePW(password.c_str(), kAsPWMethodAesGcm, out.data(), static_cast<int>(out.size() - 1));
  if (rc != 0) {
    *error = std::string("The password cannot be encoded: ") + asPWLastError();
    return false;
  }
  const std::string encoded(out.data());
  return write(error, [&](Connection& c, std::string* error) {
    Query l(c, "SELECT num FROM logins WHERE name = ?");
    const int found = l.bind(login).step();
    if (found < 0) return c.fail(error);
    if (found == 0) {
      *error = "There is no login named '" + login + "'.";
      return false;
    }
    Query q(c,
            "INSERT OR REPLACE INTO login_credentials (login_num, domain, user_name, password) VALUES (?, ?, ?, ?)");
    return q.bind(l.integer(0)).bind(domain).bind(user).bind(encoded).run() || c.fail(error);
  });
}

bool SqliteDirectory::addLoginConsumer(const std::string& login, const std::string& consumer, std::string* error) {
  if (!checkName("login name", login, error) || !checkName("consumer name", consumer, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    Query l(c, "SELECT num, name FROM logins WHERE name = ?");
    const int found = l.bind(login).step();
    if (found < 0) return c.fail(error);
    if (found == 0) {
      *error = "There is no login named '" + login + "'.";
      return false;
    }
    int64_t num = 0;
    EntityRow entity;
    if (!requireEntity(c, consumer, &entity, &num, error)) return false;
    const std::string& consumerName = entity.name;
    Query exists(c, "SELECT 1 FROM login_consumers WHERE login_num = ? AND principal_num = ?");
    const int rc = exists.bind(l.integer(0)).bind(num).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "'" + consumerName + "' already consumes the login '" + l.text(1) + "'.";
      return false;
    }
    Query q(c, "INSERT INTO login_consumers (login_num, principal_num) VALUES (?, ?)");
    return q.bind(l.integer(0)).bind(num).run() || c.fail(error);
  });
}

bool SqliteDirectory::addSubject(const std::string& name, const std::string& description, std::string* error) {
  if (!checkName("subject name", name, error) || !checkText("description", description, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    Query exists(c, "SELECT name FROM subjects WHERE name = ?");
    const int rc = exists.bind(name).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "A subject named '" + exists.text(0) + "' already exists.";
      return false;
    }
    Query q(c, "INSERT INTO subjects (name, description) VALUES (?, ?)");
    return q.bind(name).bind(description).run() || c.fail(error);
  });
}

bool SqliteDirectory::addServer(const DkServerRecord& server, std::string* error) {
  const std::string type = asciiUpper(server.type);
  if (!checkName("server type", type, error) || !checkName("server name", server.name, error) ||
      !checkText("description", server.description, error) || !checkText("protocol", server.protocol, error) ||
      !checkText("host", server.host, error) || !checkText("port", server.port, error) ||
      !checkText("authentication domain", server.authDomain, error) ||
      !checkText("authentication type", server.authType, error) || !checkText("proxy URL", server.proxyUrl, error)) {
    return false;
  }
  return write(error, [&](Connection& c, std::string* error) {
    Query exists(c, "SELECT name FROM servers WHERE type = ? AND name = ? COLLATE NOCASE");
    const int rc = exists.bind(type).bind(server.name).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "A server of type '" + type + "' named '" + exists.text(0) + "' already exists.";
      return false;
    }
    Query q(c,
            "INSERT INTO servers (type, name, description, protocol, host, port, auth_domain, auth_type, proxy_url) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    return q.bind(type)
               .bind(server.name)
               .bind(server.description)
               .bind(server.protocol)
               .bind(server.host)
               .bind(server.port)
               .bind(server.authDomain)
               .bind(server.authType)
               .bind(server.proxyUrl)
               .run() ||
           c.fail(error);
  });
}

bool SqliteDirectory::addDeployedJob(const std::string& server, const std::string& path,
                                     const std::string& deployedFile, std::string* error) {
  if (!checkName("server name", server, error) || !checkText("job path", path, error) ||
      !checkText("deployed file", deployedFile, error)) {
    return false;
  }
  if (path.empty() || deployedFile.empty()) {
    *error = path.empty() ? "The job path is empty." : "The deployed file is empty.";
    return false;
  }
  return write(error, [&](Connection& c, std::string* error) {
    Query s(c, "SELECT num, name FROM servers WHERE name = ? COLLATE NOCASE ORDER BY type LIMIT 1");
    const int found = s.bind(server).step();
    if (found < 0) return c.fail(error);
    if (found == 0) {
      *error = "There is no server named '" + server + "'.";
      return false;
    }
    Query exists(c, "SELECT 1 FROM jobs WHERE server_num = ? AND path = ?");
    const int rc = exists.bind(s.integer(0)).bind(path).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "The server '" + s.text(1) + "' already deploys the job '" + path + "'.";
      return false;
    }
    Query q(c, "INSERT INTO jobs (server_num, path, deployed_file) VALUES (?, ?, ?)");
    return q.bind(s.integer(0)).bind(path).bind(deployedFile).run() || c.fail(error);
  });
}

// ---- Display ------------------------------------------------------------------------

bool SqliteDirectory::textRows(Connection& c, const char* sql, size_t columns,
                               std::vector<std::vector<std::string>>* rows, std::string* error) {
  Query q(c, sql);
  int rc;
  while ((rc = q.step()) > 0) {
    std::vector<std::string> row;
    for (size_t i = 0; i < columns; ++i) row.push_back(q.text(static_cast<int>(i)));
    rows->push_back(std::move(row));
  }
  return rc == 0 || c.fail(error);
}

struct Listing {
  const char* what;
  std::vector<std::string> columns;
  const char* sql;
};

// Never a hash or a password: only what an administrator may read.
const Listing kListings[] = {
    {"users",
     {"ID", "Name", "Domain", "Description", "Trusted", "Failed", "Locked Until", "Has Password"},
     "SELECT 'U' || p.num, p.name, ifnull(u.domain, ''), p.description, "
     "CASE WHEN u.trusted <> 0 THEN 'true' ELSE 'false' END, u.failed_count, "
     "ifnull(strftime('%Y-%m-%d %H:%M:%S UTC', u.locked_until, 'unixepoch'), ''), "
     "CASE WHEN u.hash IS NULL THEN 'false' ELSE 'true' END "
     "FROM users u JOIN principals p ON p.num = u.num ORDER BY p.name COLLATE NOCASE, p.name, p.num"},
    {"groups",
     {"ID", "Name", "Description"},
     "SELECT 'G' || num, name, description FROM principals WHERE kind = 'G' ORDER BY name COLLATE NOCASE, name, num"},
    {"members",
     {"Group", "Member", "Member ID", "Is Group"},
     "SELECT g.name, p.name, p.kind || p.num, CASE WHEN p.kind = 'G' THEN 'true' ELSE 'false' END "
     "FROM members m JOIN principals g ON g.num = m.group_num JOIN principals p ON p.num = m.member_num "
     "ORDER BY g.name COLLATE NOCASE, g.num, p.name COLLATE NOCASE, p.num"},
    {"domains",
     {"Name", "Description", "Part Of Login", "Case Sensitive", "UPN"},
     "SELECT name, description, CASE WHEN part_of_login <> 0 THEN 'true' ELSE 'false' END, "
     "CASE WHEN case_sensitive <> 0 THEN 'true' ELSE 'false' END, CASE WHEN upn <> 0 THEN 'true' ELSE 'false' END "
     "FROM domains ORDER BY name COLLATE NOCASE, name"},
    {"logins",
     {"ID", "Name", "Description", "Domain", "User", "Consumers"},
     "SELECT 'L' || l.num, l.name, l.description, ifnull(c.domain, ''), ifnull(c.user_name, ''), "
     "ifnull((SELECT group_concat(name, ', ') FROM (SELECT p.name FROM login_consumers lc "
     "JOIN principals p ON p.num = lc.principal_num WHERE lc.login_num = l.num "
     "ORDER BY p.name COLLATE NOCASE, p.num)), '') "
     "FROM logins l LEFT JOIN login_credentials c ON c.login_num = l.num "
     "ORDER BY l.name COLLATE NOCASE, l.num, c.domain COLLATE NOCASE"},
    {"subjects",
     {"ID", "Name", "Description"},
     "SELECT 'S' || num, name, description FROM subjects ORDER BY name COLLATE NOCASE, name, num"},
    {"servers",
     {"Type", "Name", "Description", "Protocol", "Host", "Port", "Authentication Domain", "Authentication Type",
      "Proxy URL"},
     "SELECT " HVTK_SERVER_COLUMNS " FROM servers s ORDER BY s.type, s.name COLLATE NOCASE, s.name"},
    {"jobs",
     {"Server", "Type", "Path", "Deployed File"},
     "SELECT s.name, s.type, j.path, j.deployed_file FROM jobs j JOIN servers s ON s.num = j.server_num "
     "ORDER BY s.name COLLATE NOCASE, s.type, j.path"},
};

bool SqliteDirectory::list(const std::string& what, std::vector<std::vector<std::string>>* rows, std::string* error) {
  for (const Listing& listing : kListings) {
    if (asciiLower(what) != listing.what) continue;
    std::vector<std::vector<std::string>> result{listing.columns};
    if (!read(error, [&](Connection& c, std::string* error) {
          return textRows(c, listing.sql, listing.columns.size(), &result, error);
        })) {
      return false;
    }
    *rows = std::move(result);
    return true;
  }
  *error = "There is no list named '" + what +
           "'; the lists are users, groups, members, domains, logins, subjects, servers and jobs.";
  return false;
}

}  // namespace

bool makeSqliteDirectory(const std::string& location, bool create, const DkDirectorySettings& settings,
                         std::shared_ptr<DirectoryBackend>* backend, std::string* error) {
  const std::string path = location.substr(location.find("://") + 3);
  if (path.empty() || path[0] != '/') {
    *error = "The directory location '" + location +
             "' does not name an absolute file path; write it as sqlite:///absolute/path/directory.db.";
    return false;
  }
  auto directory = std::make_shared<SqliteDirectory>(location, path);
  if (!(create ? directory->createNew(settings, error) : directory->openExisting(error))) return false;
  *backend = std::move(directory);
  return true;
}

}  // namespace hvtk

void hvtkTestSetDirectoryClock(int64_t (*clock)()) { hvtk::testClock.store(clock); }

void hvtkTestSetDirectoryBusyTimeout(int milliseconds) { hvtk::busyTimeout.store(milliseconds); }

uint64_t hvtkTestPasswordDerivations() { return hvtk::passwordDerivations(); }
