// Authentication toolkit: subjects, the user directory behind them, and the
// lists and lookups a subject answers.
//
// A subject (ASSubject) is an authenticated identity: a user of a directory,
// or the operating-system account running the process when the directory
// trusts that account. It keeps the directory it came from open, so every
// query below goes to that directory.
//
// Directories. A location is "<scheme>://<rest>"; the scheme picks the back
// end ("sqlite:///abs/path/directory.db" is the embedded directory). An empty
// location means the location kept by dkSetAuthServerLoc when it holds
// "://", else the installation's default "sqlite://$ZNEXEC_HOME/etc/directory.db".
//
// Conventions.
// - Results: 0 is success; any other value is a failure, and the handle that
//   the call returns or was given carries a text (…GetErrorMessage). Texts
//   are UTF-8 and NUL-terminated; lengths are byte lengths without the NUL.
//   A length of -1 means "up to the NUL".
// - Texts returned through `const char**` are owned by the handle they came
//   from and stay valid until that handle is destroyed. Texts returned
//   through `char**` are the caller's and are freed with asFreeText (which
//   wipes them first: they may hold a password).
// - Thread safety: a subject may be used by any number of threads at once
//   (the process-wide subject is). Its error text is kept per thread: a
//   thread reads the text of its own last failed call on that subject. A
//   list handle is used by one thread at a time.
// - Flags ("nested", "includeGroups") are 0 or non-zero.
//
// Date-times are the core library's date numbers (doubles) as given by the
// caller; the toolkit only keeps and returns them. Expiry of serialized
// subjects uses the system clock.

#ifndef ZNB_PLATFORM_HVTK_SUBJECT_H_
#define ZNB_PLATFORM_HVTK_SUBJECT_H_

#ifndef HVTK_API
#define HVTK_API __attribute__((visibility("default")))
#endif

struct ASSubject;
struct ASPrincipals;
struct ASDomains;
struct ASGroups;
struct ASSubjects;
struct ASPmaps;
struct ASServers;
// Members of a group are subjects (users and groups): a member list is a
// subject list with its own accessors.
typedef ASSubjects ASMembers;

extern "C" {

// ---- Authentication and the subject ----------------------------------------

// Authenticates `user` with `password` against the directory at `location`
// (see above) and makes a new subject at date-time `now`. 0 on success, with
// *subject the new subject (the caller destroys it). On failure returns
// non-zero; *subject is then null or a subject that only carries the error
// text (the caller destroys it too).
//
// An empty user means the operating-system account running the process; it
// is accepted only when the directory marks that account trusted, and the
// password is then not checked. A wrong password and an unknown (or
// untrusted) user give the same text and take the same time. After the
// directory's number of consecutive failures the account is locked for the
// directory's lock time, with a text that says so.
HVTK_API int asAuthenticate(const char* location, int locationLength, const char* user, int userLength,
                            const char* password, int passwordLength, double now, ASSubject** subject);

// The last error text of this thread's calls on `subject`; "" when none.
// Null for a null subject.
HVTK_API const char* asSubjectGetErrorMessage(ASSubject* subject);

// Marks the subject as needing its directory connection now: the directory
// is checked to be reachable, and asSubjectConnected is then non-zero.
// 0 on success.
HVTK_API int asSubjectNeedsConnection(ASSubject* subject);

// Frees the subject (null is allowed). Its secrets are wiped.
HVTK_API void asSubjectDestroy(ASSubject* subject);

// Identity texts, owned by the subject and fixed for its life.
// ID: the directory's identifier of the user. Name: the user name as stored.
// AuthDomain: the user's authentication domain ("" when none). Resolved:
// "name@domain" when the user has a domain, else the name. Description: the
// user's description. URI: the location of the subject's directory, without
// any password. Null only for a null subject.
HVTK_API const char* asSubjectGetID(ASSubject* subject);
HVTK_API const char* asSubjectGetName(ASSubject* subject);
HVTK_API const char* asSubjectGetAuthDomain(ASSubject* subject);
HVTK_API const char* asSubjectGetResolved(ASSubject* subject);
HVTK_API const char* asSubjectGetDescription(ASSubject* subject);
HVTK_API const char* asSubjectGetURI(ASSubject* subject);
// The date-time of the authentication (or of the last successful refresh).
HVTK_API double asSubjectGetAuthTime(ASSubject* subject);
// Non-zero once the subject has reached its directory since it was made.
HVTK_API int asSubjectConnected(ASSubject* subject);
// Non-zero when the user is a member (directly or through nesting) of the
// directory's administrators group.
HVTK_API int asSubjectIsAdmin(ASSubject* subject);
// Non-zero when the subject is the operating-system account running the
// process (authenticated as a trusted account, without a password).
HVTK_API int asSubjectIdentityType(ASSubject* subject);

// Checks that the user still exists and is not locked, and sets the
// authentication time to `now`. 0 on success.
HVTK_API int asSubjectRefresh(ASSubject* subject, double now);

// ---- Credentials ------------------------------------------------------------

// Credentials of a type. The type "VEXTOKEN" (any case) gives the subject's
// name as user and a freshly signed serialized subject (asSubjectSerialize)
// as password: a token that another process of the installation can
// reanimate. Other types fail with a text naming the type. *user and
// *password receive texts of *userLength and *passwordLength bytes, given
// back with asSubjectFreeCredentialsByType.
HVTK_API int asSubjectGetCredentialsByType(ASSubject* subject, const char* type, int typeLength, char** user,
                                           int* userLength, char** password, int* passwordLength);
// Wipes and frees what asSubjectGetCredentialsByType handed out.
HVTK_API void asSubjectFreeCredentialsByType(ASSubject* subject, const char* type, int typeLength, char* user,
                                             int userLength, char* password, int passwordLength);

// The stored credentials available to the subject, per authentication
// domain: those of principal maps the user consumes directly come first,
// then those of maps its groups consume, nearer groups first. 0 on success
// with *principals set; on failure *principals is null or a handle carrying
// the error text (destroy it either way).
HVTK_API int asSubjectPrincipals(ASSubject* subject, ASPrincipals** principals);
// The credentials for `domain` (compared without regard to ASCII case):
// *user and *password (decrypted) are owned by the handle. 0 on success;
// non-zero with the handle's error text when there are none.
HVTK_API int asPrincipalsGetByDomain(ASPrincipals* principals, const char* domain, const char** user,
                                     const char** password);
HVTK_API const char* asPrincipalsGetErrorMessage(ASPrincipals* principals);
// Wipes the passwords and frees the handle (null is allowed).
HVTK_API void asPrincipalsDestroy(ASPrincipals* principals);

// ---- Serialized subjects ------------------------------------------------------
//
// A serialized subject is a token:
//     "{ZNST1}" base64(payload) "." base64(HMAC-SHA256(key, "{ZNST1}" base64(payload)))
// The payload carries the directory location, the user's identifier and
// name, the domain, the authentication time, the identity type and an
// expiry (seconds since the epoch; lifetime: toolkit key
// "TKN/SUBJECT_TOKEN_LIFETIME" in seconds, default 28800). The key is
// derived with HKDF-SHA256 from the password key file (see asEncodePW), so
// tokens are good within one installation only.

// 0 on success with *text (owned by the subject, valid until its next
// serialization on the same thread or its destruction).
HVTK_API int asSubjectSerialize(ASSubject* subject, const char** text);
// Checks the token's form, signature and expiry, and that its user still
// exists and is not locked, and makes a new subject (the caller destroys
// it). On failure *subject is null or a subject carrying the error text.
HVTK_API int asReanimate(const char* text, int length, ASSubject** subject);

// ---- Domains ----------------------------------------------------------------

HVTK_API int asSubjectDomains(ASSubject* subject, ASDomains** domains);
HVTK_API int asDomainsCount(ASDomains* domains);
// Row `index` (0-based): name and description owned by the handle, and the
// three flags (0 or 1): part of the login name, case-sensitive user names,
// user-principal-name form ("user@domain"). 0 on success; non-zero for an
// index out of range.
HVTK_API int asDomainsGet(ASDomains* domains, int index, const char** name, const char** description,
                          int* partOfLogin, int* caseSensitive, int* upn);
HVTK_API const char* asDomainsGetErrorMessage(ASDomains* domains);
HVTK_API void asDomainsDestroy(ASDomains* domains);

// ---- Groups -------------------------------------------------------------------
//
// Every group row has a name, an identifier, a description and a depth.
// In lists of the groups something belongs to, the depth is the distance in
// the nesting: 1 for a direct membership, 2 for a group of a group, and so
// on (each group listed once, at its smallest depth). In asSubjectGroupsAll
// it is the group's depth in the nesting: 0 for a group that belongs to no
// other group. The public group (every user is in it) has depth 0.

// Every group of the directory, by name.
HVTK_API int asSubjectGroupsAll(ASSubject* subject, ASGroups** groups);
// A list holding only the public group.
HVTK_API int asSubjectGetPublicGroup(ASSubject* subject, ASGroups** groups);
// The groups the subject's user belongs to (through nesting too when
// `nested`), followed by the public group.
HVTK_API int asSubjectGroups(ASSubject* subject, int nested, ASGroups** groups);
// The groups the subject's user belongs to (through nesting too when
// `nested`); without the public group, so it may be empty.
HVTK_API int asSubjectGroupsBySubject(ASSubject* subject, int nested, ASGroups** groups);
// The groups the group `id` belongs to.
HVTK_API int asSubjectGroupsByGroup(ASSubject* subject, const char* id, int idLength, int nested, ASGroups** groups);
// The groups the user (or group) `id` belongs to.
HVTK_API int asSubjectGroupsBySubjectID(ASSubject* subject, const char* id, int nested, ASGroups** groups);
// The user's default group: the first group (by name) the user belongs to
// directly, else the public group. One row.
HVTK_API int asSubjectGetUserGroup(ASSubject* subject, ASGroups** groups);

HVTK_API int asGroupsCount(ASGroups* groups);
HVTK_API int asGroupsGetName(ASGroups* groups, int index, const char** name);
HVTK_API int asGroupsGetID(ASGroups* groups, int index, const char** id);
HVTK_API int asGroupsGetDescription(ASGroups* groups, int index, const char** description);
HVTK_API int asGroupsGetDepth(ASGroups* groups, int index, int* depth);
HVTK_API const char* asGroupsGetErrorMessage(ASGroups* groups);
HVTK_API void asGroupsDestroy(ASGroups* groups);

// ---- Members and defined subjects -------------------------------------------

// The members (users and groups) of group `id`: direct members, or with
// `nested` also the members of member groups (each once).
HVTK_API int asSubjectGroupMembers(ASSubject* subject, const char* id, int idLength, int nested,
                                   ASMembers** members);
// The users and groups that consume the principal map named `name`.
HVTK_API int asSubjectListPmapsConsumers(ASSubject* subject, const char* name, int nameLength,
                                         ASMembers** members);
HVTK_API int asMembersCount(ASMembers* members);
HVTK_API int asMembersGetName(ASMembers* members, int index, const char** name);
HVTK_API int asMembersGetID(ASMembers* members, int index, const char** id);
// *isGroup: 1 for a group, 0 for a user.
HVTK_API int asMembersGetIsGroup(ASMembers* members, int index, int* isGroup);
HVTK_API void asMembersDestroy(ASMembers* members);

// The defined subjects (named identities with a description) of the directory.
HVTK_API int asSubjectDefinedSubjects(ASSubject* subject, ASSubjects** subjects);
HVTK_API int asSubjectsCount(ASSubjects* subjects);
HVTK_API int asSubjectsGetName(ASSubjects* subjects, int index, const char** name);
HVTK_API int asSubjectsGetID(ASSubjects* subjects, int index, const char** id);
HVTK_API int asSubjectsGetDescription(ASSubjects* subjects, int index, const char** description);
HVTK_API const char* asSubjectsGetErrorMessage(ASSubjects* subjects);
HVTK_API void asSubjectsDestroy(ASSubjects* subjects);

// ---- Principal maps ------------------------------------------------------------
//
// A principal map is a named login (name, identifier, description) that holds
// credentials per authentication domain and is consumed by users and groups.

// Maps consumed by the group named `name`.
HVTK_API int asSubjectListPmapsByGroupConsumers(ASSubject* subject, const char* name, int nameLength,
                                                ASPmaps** pmaps);
// Maps consumed by the user named `name`; a null name means every map the
// subject's user may use (its own and those of its groups): its shared
// logins.
HVTK_API int asSubjectListPmapsByUserConsumers(ASSubject* subject, const char* name, int nameLength,
                                               ASPmaps** pmaps);
HVTK_API int asPmapsCount(ASPmaps* pmaps);
HVTK_API int asPmapsGetName(ASPmaps* pmaps, int index, const char** name);
HVTK_API int asPmapsGetID(ASPmaps* pmaps, int index, const char** id);
HVTK_API int asPmapsGetDescription(ASPmaps* pmaps, int index, const char** description);
HVTK_API const char* asPmapsGetErrorMessage(ASPmaps* pmaps);
HVTK_API void asPmapsDestroy(ASPmaps* pmaps);

// ---- Servers --------------------------------------------------------------------

// The servers registered under `type` (compared exactly; callers pass it
// upper-cased), by name.
HVTK_API int asSubjectListServers(ASSubject* subject, const char* type, ASServers** servers);
HVTK_API int asServersCount(ASServers* servers);
// Column 0 name, 1 description, 2 protocol, 3 host, 4 port, 5 authentication
// domain, 6 authentication type, 7 proxy URL. Non-zero for a row or column
// out of range.
HVTK_API int asServersGetValue(ASServers* servers, int row, int column, const char** value);
HVTK_API const char* asServersGetErrorMessage(ASServers* servers);
HVTK_API void asServersDestroy(ASServers* servers);

// ---- Lookups ----------------------------------------------------------------------

// The name of the user (or, with `includeGroups`, group) with identifier
// `id`; *isGroup tells which. *name is the caller's (asFreeText).
HVTK_API int asSubjectLookupNameByID(ASSubject* subject, const char* id, int includeGroups, char** name,
                                     int* isGroup);
// The identifier of the user (or, with `includeGroups`, group; users are
// tried first) named `name`. *id is the caller's (asFreeText).
HVTK_API int asSubjectLookupIDByName(ASSubject* subject, const char* name, int includeGroups, char** id,
                                     int* isGroup);

// Wipes and frees a text the toolkit handed to the caller (null is allowed).
HVTK_API void asFreeText(char* text);

// ---- Server and job lookups ---------------------------------------------------------
//
// The six outputs of a server are, in order: host, port, protocol,
// authentication domain, authentication type, proxy URL. Each output is a
// char** that receives a text of the caller's (asFreeText); null outputs are
// skipped. On failure a text of at most errorCapacity bytes (plus its NUL)
// goes to errorBuffer, and the outputs are left null.

// The server named `name` of `type` (null: any type; the first by type when
// several share the name).
HVTK_API int dkGetServerListenInfo(ASSubject* subject, const char* name, const char* type, char** host, char** port,
                                   char** protocol, char** authDomain, char** authType, char** proxyUrl,
                                   char* errorBuffer, int errorCapacity);
// The job server (type "HVSERVER") named `name`.
HVTK_API int dkGetHVServerListenInfo(ASSubject* subject, const char* name, char** host, char** port,
                                     char** protocol, char** authDomain, char** authType, char** proxyUrl,
                                     char* errorBuffer, int errorCapacity);
// The job deployed under `path` on the server named `server` (null: the
// first server, by name, that deploys it): the six outputs of that server,
// and as seventh the job's deployed file.
HVTK_API int dkResolveDeployedJob(ASSubject* subject, const char* server, const char* path, char** host,
                                  char** port, char** protocol, char** authDomain, char** authType,
                                  char** proxyUrl, char** deployedFile, char* errorBuffer, int errorCapacity);

}  // extern "C"

#endif  // ZNB_PLATFORM_HVTK_SUBJECT_H_
