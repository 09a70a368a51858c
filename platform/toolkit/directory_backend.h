// The user directory behind the toolkit's subject and administration calls.
//
// A back end serves one kind of location ("sqlite://...", later "ldap://").
// The subject layer (subject.cc and the list calls) and the administration
// calls speak only to DirectoryBackend, so a new back end plugs in by
// registering a factory for its scheme.
//
// Conventions: every call returns true on success; on failure it returns
// false with a complete, user-readable text in *error (never holding a
// password). A backend object may be used by many threads at once.
// Identifiers are texts the back end chooses; names are UTF-8.

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hvtk_admin.h"
#include "secret.h"

namespace hvtk {

// A user as the subject layer needs it.
struct UserRecord {
  std::string id;
  std::string name;  // as stored
  std::string description;
  std::string domain;  // "" when none
  bool upn = false;    // the user's domain asks for "name@domain" as resolved name
  bool admin = false;  // member of the administrators group, directly or nested
};

// A user or a group.
struct EntityRow {
  std::string id;
  std::string name;
  std::string description;
  bool isGroup = false;
};

struct GroupRow {
  std::string id;
  std::string name;
  std::string description;
  int depth = 0;
};

struct DomainRow {
  std::string name;
  std::string description;
  bool partOfLogin = false;
  bool caseSensitive = false;
  bool upn = false;
};

struct PmapRow {
  std::string id;
  std::string name;
  std::string description;
};

// Stored credentials for one domain, password decoded.
struct PrincipalRow {
  std::string domain;
  std::string user;
  Secret password;
};

// Why an authentication failed: the subject layer turns each into its one
// text, so an unknown user and a wrong password read the same.
enum class AuthFailure { kNone, kBadCredentials, kLocked, kUnavailable };

class DirectoryBackend {
 public:
  virtual ~DirectoryBackend() = default;

  // The location without any password, for asSubjectGetURI and tokens.
  virtual std::string location() const = 0;

  // ---- Authentication
  // Checks `password` for `user` (the name as typed, maybe "name@domain"
  // when a domain is part of the login). Wrong password and unknown user
  // both give kBadCredentials and take the same time. kLocked when the
  // account is locked (*error then says until when); kUnavailable when the
  // directory cannot be read (*error says why).
  virtual AuthFailure authenticate(const std::string& user, const Secret& password, UserRecord* out,
                                   std::string* error) = 0;
  // The user named `osAccount` when the directory marks it trusted;
  // kBadCredentials otherwise.
  virtual AuthFailure authenticateTrusted(const std::string& osAccount, UserRecord* out, std::string* error) = 0;
  // The user with identifier `id`, when it exists and is not locked (refresh
  // and reanimation).
  virtual AuthFailure findActiveUser(const std::string& id, UserRecord* out, std::string* error) = 0;
  // Checks the directory can be read.
  virtual bool ping(std::string* error) = 0;

  // ---- Queries
  virtual bool domains(std::vector<DomainRow>* rows, std::string* error) = 0;
  virtual bool allGroups(std::vector<GroupRow>* rows, std::string* error) = 0;
  virtual bool publicGroup(GroupRow* row, std::string* error) = 0;
  // The groups `principalId` (user or group) belongs to, depth = distance,
  // each once at its smallest depth, ordered by depth then name. Without the
  // public group.
  virtual bool groupsOf(const std::string& principalId, bool nested, std::vector<GroupRow>* rows,
                        std::string* error) = 0;
  virtual bool membersOf(const std::string& groupId, bool nested, std::vector<EntityRow>* rows,
                         std::string* error) = 0;
  // False with *error when there is no such entity.
  virtual bool lookupById(const std::string& id, bool includeGroups, EntityRow* row, std::string* error) = 0;
  virtual bool lookupByName(const std::string& name, bool includeGroups, EntityRow* row, std::string* error) = 0;
  virtual bool definedSubjects(std::vector<EntityRow>* rows, std::string* error) = 0;

  // Principal maps consumed by the user or group `consumerId`.
  virtual bool pmapsOf(const std::string& consumerId, std::vector<PmapRow>* rows, std::string* error) = 0;
  virtual bool pmapConsumers(const std::string& pmapName, std::vector<EntityRow>* rows, std::string* error) = 0;
  // Every credential available to user `userId`, its own maps first, then
  // those of its groups by depth.
  virtual bool principals(const std::string& userId, std::vector<PrincipalRow>* rows, std::string* error) = 0;

  virtual bool servers(const std::string& type, std::vector<DkServerRecord>* rows, std::string* error) = 0;
  // `type` empty: any type.
  virtual bool server(const std::string& name, const std::string& type, DkServerRecord* row, std::string* error) = 0;
  // `serverName` empty: the first server by name that deploys `path`.
  virtual bool deployedJob(const std::string& serverName, const std::string& path, DkServerRecord* server,
                           std::string* deployedFile, std::string* error) = 0;

  // ---- Administration (the dkDirectory... calls)
  virtual bool getSettings(DkDirectorySettings* settings, std::string* error) = 0;
  virtual bool setSettings(const DkDirectorySettings& settings, std::string* error) = 0;
  virtual bool addUser(const std::string& name, const Secret& password, const std::string& description,
                       const std::string& domain, std::string* error) = 0;
  virtual bool setPassword(const std::string& name, const Secret& password, std::string* error) = 0;
  virtual bool unlockUser(const std::string& name, std::string* error) = 0;
  virtual bool setTrusted(const std::string& name, bool trusted, std::string* error) = 0;
  virtual bool addGroup(const std::string& name, const std::string& description, std::string* error) = 0;
  virtual bool addMember(const std::string& group, const std::string& member, std::string* error) = 0;
  virtual bool addDomain(const DomainRow& domain, std::string* error) = 0;
  virtual bool addLogin(const std::string& name, const std::string& description, std::string* error) = 0;
  virtual bool setLoginCredentials(const std::string& login, const std::string& domain, const std::string& user,
                                   const Secret& password, std::string* error) = 0;
  virtual bool addLoginConsumer(const std::string& login, const std::string& consumer, std::string* error) = 0;
  virtual bool addSubject(const std::string& name, const std::string& description, std::string* error) = 0;
  virtual bool addServer(const DkServerRecord& server, std::string* error) = 0;
  virtual bool addDeployedJob(const std::string& server, const std::string& path, const std::string& deployedFile,
                              std::string* error) = 0;
  virtual bool list(const std::string& what, std::vector<std::vector<std::string>>* rows, std::string* error) = 0;
};

// The four calls below are exported for the toolkit's tests and tools.
//
// Opens the directory at `location` (already resolved: it holds "://").
// `create` makes a new one (failing when one exists) with `settings`.
// Opened directories are shared: two opens of one location return the same
// backend while it is alive.
HVTK_API bool openDirectory(const std::string& location, std::shared_ptr<DirectoryBackend>* backend, std::string* error);
HVTK_API bool createDirectory(const std::string& location, const DkDirectorySettings& settings,
                     std::shared_ptr<DirectoryBackend>* backend, std::string* error);

// The location an empty location stands for: the one kept by
// dkSetAuthServerLoc when it holds "://", else the installation's default
// "sqlite://$ZNEXEC_HOME/etc/directory.db".
HVTK_API std::string defaultLocation();

// A back end's factory, registered per scheme ("sqlite").
using BackendFactory = bool (*)(const std::string& location, bool create, const DkDirectorySettings& settings,
                                std::shared_ptr<DirectoryBackend>* backend, std::string* error);
HVTK_API void registerBackend(const std::string& scheme, BackendFactory factory);

}  // namespace hvtk
