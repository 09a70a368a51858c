// The embedded SQLite directory's class, shared by its source files:
// sqlite_directory.cc (files, connections, settings, authentication),
// sqlite_directory_queries.cc and sqlite_directory_admin.cc.

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "directory_backend.h"
#include "password_hash.h"
#include "sqlite_store.h"

namespace hvtk::sqlite {

constexpr char kPublicGroup[] = "PUBLIC";
// Bound on nesting walks: cycles are refused when made, but a file edited by
// hand must not make a query run forever.
#define HVTK_MAX_DEPTH "1000"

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

inline UserRow readUser(const Query& q) {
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
inline bool parseId(const std::string& id, char* kind, int64_t* num) {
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

// Built by appending: g++ 12 at -O3 reports a false overlap in operator+ of
// two temporaries.
inline std::string makeId(char kind, int64_t num) {
  std::string id(1, kind);
  id.append(std::to_string(num));
  return id;
}

// The nine columns of a server, in DkServerRecord order, from table alias s.
#define HVTK_SERVER_COLUMNS "s.type, s.name, s.description, s.protocol, s.host, s.port, s.auth_domain, s.auth_type, s.proxy_url"

inline DkServerRecord readServer(const Query& q) {
  DkServerRecord record;
  std::string* fields[] = {&record.type, &record.name, &record.description, &record.protocol, &record.host,
                           &record.port, &record.authDomain, &record.authType, &record.proxyUrl};
  for (int i = 0; i < 9; ++i) *fields[i] = q.text(i);
  return record;
}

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

}  // namespace hvtk::sqlite
