// Authentication toolkit: administration of a user directory.
//
// These calls create and edit a directory; the subject calls of
// hvtk_subject.h read it. Every change is one transaction: a failed call
// leaves the directory as it was. Names are UTF-8 texts of 1 to 256 bytes
// without control characters; anything else is refused with a clear text.
// Passwords are never stored: users get a salted hash from a memory-hard key
// derivation, and stored credentials (principal maps) are kept encoded with
// asEncodePW.
//
// Results: 0 on success, non-zero on failure with the handle's text
// (dkDirectoryGetErrorMessage; for a failed create or open, the handle
// written back carries the text when one could be made, else the call
// returns a text through dkDirectoryLastOpenError).
// A DkDirectory is used by one thread at a time.

#ifndef ZNB_PLATFORM_HVTK_ADMIN_H_
#define ZNB_PLATFORM_HVTK_ADMIN_H_

#include <functional>
#include <string>
#include <vector>

#ifndef HVTK_API
#define HVTK_API __attribute__((visibility("default")))
#endif

struct DkDirectory;

// Cost of the password hash and the lockout rule of a directory, fixed at
// creation and changeable later (dkDirectorySetSettings). Each stored hash
// records its own cost, so raising it applies to passwords set afterwards.
// The toolkit keys "TKN/SCRYPT_LOGN", "TKN/SCRYPT_R" and "TKN/SCRYPT_P"
// (dkSetKeyValue), when set to a value in range, override the directory's
// cost for new hashes.
struct DkDirectorySettings {
  // scrypt: N = 2^scryptLogN, r, p. The default costs 32 MiB and about 0.1 s
  // per authentication on a current machine.
  int scryptLogN = 15;
  int scryptR = 8;
  int scryptP = 1;
  // Consecutive failures that lock an account (0: never), and for how long.
  int lockoutThreshold = 5;
  int lockoutSeconds = 900;
};

struct DkServerRecord {
  std::string type;  // kept upper-cased
  std::string name;
  std::string description;
  std::string protocol;
  std::string host;
  std::string port;
  std::string authDomain;
  std::string authType;
  std::string proxyUrl;
};

// Creates a new directory at `location` ("sqlite:///abs/path.db"); fails when
// one exists there. The new directory holds the public group "PUBLIC" and the
// administrators group "ADMINISTRATORS". *directory is the open directory.
HVTK_API int dkDirectoryCreate(const char* location, const DkDirectorySettings* settings, DkDirectory** directory);
// Opens an existing directory for administration.
HVTK_API int dkDirectoryOpen(const char* location, DkDirectory** directory);
// The text of the last failure on `directory`; "" after a success.
HVTK_API const char* dkDirectoryGetErrorMessage(DkDirectory* directory);
// The text of this thread's last failed create or open that returned no handle.
HVTK_API const char* dkDirectoryLastOpenError();
HVTK_API void dkDirectoryClose(DkDirectory* directory);

HVTK_API int dkDirectoryGetSettings(DkDirectory* directory, DkDirectorySettings* settings);
HVTK_API int dkDirectorySetSettings(DkDirectory* directory, const DkDirectorySettings* settings);

// Users. `domain` may be null or empty (no domain); a named domain must exist.
HVTK_API int dkDirectoryAddUser(DkDirectory* directory, const char* name, const char* password,
                                const char* description, const char* domain);
HVTK_API int dkDirectorySetPassword(DkDirectory* directory, const char* name, const char* password);
// Clears a lock and the failure count.
HVTK_API int dkDirectoryUnlockUser(DkDirectory* directory, const char* name);
// Marks the user as a trusted operating-system account: a process running
// under an account of that name may authenticate as it without a password.
HVTK_API int dkDirectorySetTrusted(DkDirectory* directory, const char* name, int trusted);

// Groups and members. A member is a user or a group, by name; a membership
// that would make a group contain itself is refused.
HVTK_API int dkDirectoryAddGroup(DkDirectory* directory, const char* name, const char* description);
HVTK_API int dkDirectoryAddMember(DkDirectory* directory, const char* group, const char* member);

HVTK_API int dkDirectoryAddDomain(DkDirectory* directory, const char* name, const char* description,
                                  int partOfLogin, int caseSensitive, int upn);

// Principal maps (logins): credentials per domain, consumed by users and groups.
HVTK_API int dkDirectoryAddLogin(DkDirectory* directory, const char* name, const char* description);
HVTK_API int dkDirectorySetLoginCredentials(DkDirectory* directory, const char* login, const char* domain,
                                            const char* user, const char* password);
HVTK_API int dkDirectoryAddLoginConsumer(DkDirectory* directory, const char* login, const char* consumer);

HVTK_API int dkDirectoryAddSubject(DkDirectory* directory, const char* name, const char* description);

HVTK_API int dkDirectoryAddServer(DkDirectory* directory, const DkServerRecord* server);
HVTK_API int dkDirectoryAddDeployedJob(DkDirectory* directory, const char* server, const char* path,
                                       const char* deployedFile);

// Rows of one table for display: "users", "groups", "members", "domains",
// "logins", "subjects", "servers", "jobs". The first row names the columns.
// Never includes a password or a hash.
HVTK_API int dkDirectoryList(DkDirectory* directory, const char* what, std::vector<std::vector<std::string>>* rows);

#endif  // ZNB_PLATFORM_HVTK_ADMIN_H_
