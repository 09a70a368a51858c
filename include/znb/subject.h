// The security subject: authenticated identities from the authentication
// toolkit, the process-wide subject, credentials, directory queries and the
// encryption of stored secrets.
//
//   ASSubject* subject = nullptr;
//   ZnbString err;
//   if (znbSubjectAuthenticate(ZnbString("sqlite:///srv/directory.db", true), user, password,
//                              &subject, &err)) {
//     ZnbStringCursor* groups = znbSubjectListGroups(subject, &err);
//     ...
//     groups->release();
//     znbSubjectDestroy(subject);
//   }
//
// Ownership. A subject from the five-argument znbSubjectAuthenticate or from
// znbSubjectReanimate belongs to the caller, who ends it with
// znbSubjectDestroy. The process-wide subject belongs to its registry entry
// ("ZNB_Subject"): znbSubjectSet installs it with one reference of its own,
// every znbSubjectAccess that returns it takes one more, and each
// znbSubjectRelease gives one back; the release that gives back the last one
// destroys the subject and removes the option "ZNINTL_DIS_USER", which holds
// the subject's name while it is installed. Cursors returned by the list
// functions belong to the caller (release()).
//
// Errors. Every function reports failure by false or a null result with a
// text in `err`, which must not be null; on success `err` is the null
// string unless a function says otherwise. Toolkit texts are passed through
// as the toolkit gives them.
//
// Options read: "BASE/AUTH_SERVER_LOC", "BASE/AUTH_SERVER_USER",
// "BASE/AUTH_SERVER_PASS" (defaults of the installing authentication) and
// "BASE/AUTH_SEARCH_DOMAIN" (a boolean text: when true, a new subject is
// connected to its directory straight away).
//
// Thread safety: every function may be called from any thread. A subject may
// be used by several threads at once; a cursor by one thread at a time.

#ifndef ZNB_SUBJECT_H_
#define ZNB_SUBJECT_H_

#include <cstdint>

#include "znb/cursor.h"
#include "znb/date.h"
#include "znb/export.h"
#include "znb/string.h"

// The toolkit's opaque subject handle.
struct ASSubject;

// What znbSubjectInfo reports about a subject.
struct ZnbSubjectInfoParm {
  ZnbString id;
  ZnbString name;
  ZnbString authDomain;
  ZnbString resolvedName;
  ZnbString description;
  // The time of authentication (or of the last refresh).
  ZnbDate authTime;
  bool connected = false;
  bool admin = false;
  // The authentication server's location: "BASE/AUTH_SERVER_LOC" when set,
  // else the subject's directory.
  ZnbString serverLocation;
  // 0 not filled, 1 a directory user, 2 the operating-system account running
  // the process.
  int32_t identityType = 0;
};

// ---- Authentication and the process-wide subject ------------------------------

// Authenticates `user` with `password` against the directory at `location`.
// A location without "://" is not a location: the toolkit's default is used.
// An empty user is the account running the process. On success *subject is
// a new subject of the caller's. On failure *subject is null and err says
// "Failed to authenticate user '<user>' (<reason>)." ("<process owner>" for
// an empty user).
ZNB_CORE_API bool znbSubjectAuthenticate(const ZnbString& location, const ZnbString& user,
                                         const ZnbString& password, ASSubject** subject, ZnbString* err);
// Authenticates with the configured defaults for an empty user or password
// and installs the new subject as the process-wide subject. *subject (when
// `subject` is not null) receives it; it is not the caller's. Fails without
// installing anything when a process-wide subject exists already.
ZNB_CORE_API bool znbSubjectAuthenticate(const ZnbString& user, const ZnbString& password, ASSubject** subject,
                                         ZnbString* err);
// Installs `subject` as the process-wide subject; it then belongs to the
// registry entry. False, with the subject still the caller's, when one is
// installed already ("A process wide subject is already assigned.").
ZNB_CORE_API bool znbSubjectSet(ASSubject* subject, ZnbString* err);
// The process-wide subject with one reference taken (give it back with
// znbSubjectRelease), or null when none is installed.
ZNB_CORE_API ASSubject* znbSubjectAccess();
// Gives back one reference of the process-wide subject.
ZNB_CORE_API void znbSubjectRelease();
// Ends a subject of the caller's (null is allowed).
ZNB_CORE_API void znbSubjectDestroy(ASSubject* subject);

// ---- Credentials ---------------------------------------------------------------

// The user and password stored for `domain` (by type "VEXTOKEN": the
// subject's name and a token another process of the installation can
// reanimate). The forms without a subject use the process-wide subject; the
// forms without a type pass an empty type. On failure user and password are
// null.
ZNB_CORE_API bool znbSubjectCredentials(const ZnbString& domain, const ZnbString& type, ZnbString& user,
                                        ZnbString& password, ZnbString* err);
ZNB_CORE_API bool znbSubjectCredentials(const ZnbString& domain, ZnbString& user, ZnbString& password,
                                        ZnbString* err);
ZNB_CORE_API bool znbSubjectCredentials(ASSubject* const subject, const ZnbString& domain, const ZnbString& type,
                                        ZnbString& user, ZnbString& password, ZnbString* err);
ZNB_CORE_API bool znbSubjectCredentials(ASSubject* const subject, const ZnbString& domain, ZnbString& user,
                                        ZnbString& password, ZnbString* err);

// ---- Stored passwords ------------------------------------------------------------

// The toolkit's encoded form of `plain`, of any length.
ZNB_CORE_API bool znbSubjectEncodePW(const ZnbString& plain, ZnbString& encoded, ZnbString* err);
// The plain text of an encoded password; a text not in the toolkit's form
// (not beginning with "{") comes back unchanged.
ZNB_CORE_API bool znbSubjectDecodePW(const ZnbString& encoded, ZnbString& plain, ZnbString* err);

// Encodes a secret for storage; the null string on failure (logged).
ZNB_CORE_API ZnbString znbEncryptString(const ZnbString& plain);
// Decodes a stored secret: the toolkit's form, or the older block form
// written by earlier installations; any other text comes back unchanged.
// The null string when a text in the toolkit's form cannot be decoded
// (logged on "ZN.Base.Decrypt" at level 4).
ZNB_CORE_API ZnbString znbDecryptString(const ZnbString& encoded);

// ---- Information, serialization --------------------------------------------------

// Fills *info (reset first) from `subject`. False, with err null, for a null
// subject.
ZNB_CORE_API bool znbSubjectInfo(ASSubject* subject, ZnbSubjectInfoParm* info, ZnbString* err);
// The same for the process-wide subject, checked against its directory first
// when `refresh` is true. False, with err null, when none is installed.
ZNB_CORE_API bool znbSubjectInfo(bool refresh, ZnbSubjectInfoParm* info, ZnbString* err);
// A signed token of the subject that znbSubjectReanimate turns back into a
// subject (within this installation, until it expires).
ZNB_CORE_API bool znbSubjectSerialize(ASSubject* subject, ZnbString* serialized, ZnbString* err);
// A new subject of the caller's from a token. On a failure the toolkit gives
// no reason for, err is left as it was.
ZNB_CORE_API bool znbSubjectReanimate(const ZnbString& serialized, ASSubject** subject, ZnbString* err);

// ---- Directory lists ---------------------------------------------------------------
//
// Each returns a new read-only cursor (isResident false, except the server
// list) reading one toolkit row per next, or null with err set. Columns:
//   domains   "Name" "Description" "PartOfLogin" "CaseSensitive" "UPN" (flags "true"/"false")
//   groups    "Name" "ID" "Description" "Depth"
//   members   "Name" "ID" "IsGroup" (IsGroup "1" or "0")
//   maps      "Name" "ID" "Description"
//   subjects  "Name" "ID" "Description"
//   servers   "Server Name" "Server Description" "Server Protocol" "Server Host"
//             "Server Port" "Authentication Domain" "Authentication Type" "Server ProxyURL"
// A null subject gives "There is not a subject." (the server list uses the
// process-wide subject instead).

ZNB_CORE_API ZnbStringCursor* znbSubjectListDomains(ASSubject* subject, ZnbString* err);
// Every group of the directory; the public group alone when there is none.
ZNB_CORE_API ZnbStringCursor* znbSubjectListGroups(ASSubject* subject, ZnbString* err);
// The subject's groups (`nested`: through nesting too); with `all` the public
// group is listed with them. An empty list gives the public group alone.
ZNB_CORE_API ZnbStringCursor* znbSubjectListGroupsBySubject(ASSubject* subject, bool nested, bool all,
                                                            ZnbString* err);
ZNB_CORE_API ZnbStringCursor* znbSubjectListGroupsBySubject(ASSubject* subject, bool nested, ZnbString* err);
// The groups the group (or the user or group) with identifier `id` belongs to.
ZNB_CORE_API ZnbStringCursor* znbSubjectListGroupsByGroupID(ASSubject* subject, const ZnbString& id, bool nested,
                                                            ZnbString* err);
ZNB_CORE_API ZnbStringCursor* znbSubjectListGroupsBySubjectID(ASSubject* subject, const ZnbString& id,
                                                              bool nested, ZnbString* err);
// The members of the group with identifier `id`.
ZNB_CORE_API ZnbStringCursor* znbSubjectListMembersByGroupID(ASSubject* subject, const ZnbString& id, bool nested,
                                                             ZnbString* err);
// The users and groups consuming the principal map `name`.
ZNB_CORE_API ZnbStringCursor* znbSubjectListConsumers(ASSubject* subject, const ZnbString& name, ZnbString* err);
// The principal maps consumed by the group, or the user, named `name`.
ZNB_CORE_API ZnbStringCursor* znbSubjectListMapsByGroupConsumer(ASSubject* subject, const ZnbString& name,
                                                                ZnbString* err);
ZNB_CORE_API ZnbStringCursor* znbSubjectListMapsByUserConsumer(ASSubject* subject, const ZnbString& name,
                                                               ZnbString* err);
// Every principal map the subject's user may use.
ZNB_CORE_API ZnbStringCursor* znbSubjectListSharedLogins(ASSubject* subject, ZnbString* err);
ZNB_CORE_API ZnbStringCursor* znbSubjectListSubjects(ASSubject* subject, ZnbString* err);
// The servers of `type` (any case; required).
ZNB_CORE_API ZnbStringCursor* znbSubjectListServers(ASSubject* subject, const ZnbString& type, ZnbString* err);

// ---- Lookups -----------------------------------------------------------------------
//
// A null subject gives "There is not a subject." and a false or null result.

// Whether identifier `id` names a group (else a user).
ZNB_CORE_API bool znbSubjectIsGroup(ASSubject* subject, const ZnbString& id, bool& isGroup, ZnbString* err);
// The name of the user or group `id`; *isGroup (when given) tells which.
ZNB_CORE_API ZnbString znbSubjectGetEntityByID(ASSubject* subject, const ZnbString& id, bool* isGroup,
                                               ZnbString* err);
// The name of group `id`; null when `id` is no group.
ZNB_CORE_API ZnbString znbSubjectGetGroupByID(ASSubject* subject, const ZnbString& id, ZnbString* err);
// The name of user `id`; null with "ID identifies a group" for a group.
ZNB_CORE_API ZnbString znbSubjectGetSubjectByID(ASSubject* subject, const ZnbString& id, ZnbString* err);
// The identifier of the user (or, with `includeGroups`, group) `name`.
ZNB_CORE_API ZnbString znbSubjectGetIDByName(ASSubject* subject, const ZnbString& name, bool includeGroups,
                                             bool* isGroup, ZnbString* err);
// The name of the user's default group; *id (when given) its identifier.
ZNB_CORE_API ZnbString znbSubjectGetDefaultUserGroup(ASSubject* subject, ZnbString* id, ZnbString* err);

// Where a server listens: host, port, protocol, authentication domain and
// type, proxy URL (null outputs are skipped). An empty type means any.
ZNB_CORE_API bool znbSubjectLookupServerInfo(ASSubject* subject, const ZnbString& name, const ZnbString& type,
                                             ZnbString* host, ZnbString* port, ZnbString* protocol,
                                             ZnbString* authDomain, ZnbString* authType, ZnbString* proxyUrl,
                                             ZnbString* err);
// The same for a job server.
ZNB_CORE_API bool znbSubjectLookupHVServerInfo(ASSubject* subject, const ZnbString& name, ZnbString* host,
                                               ZnbString* port, ZnbString* protocol, ZnbString* authDomain,
                                               ZnbString* authType, ZnbString* proxyUrl, ZnbString* err);
// The server a job `*path` is deployed on (on `server`, or the first that has
// it when empty), with *path replaced by the job's deployed file.
ZNB_CORE_API bool znbSubjectResolveJobPath(ASSubject* subject, const ZnbString& server, ZnbString* path,
                                           ZnbString* host, ZnbString* port, ZnbString* protocol,
                                           ZnbString* authDomain, ZnbString* authType, ZnbString* proxyUrl,
                                           ZnbString* err);

extern "C" {

// Authenticates and installs the process-wide subject (the installing
// znbSubjectAuthenticate). 0 on success; 1 on failure, with *error (when
// `error` is not null) pointing to the text in one static 2048-byte buffer
// that the next failure overwrites.
ZNB_CORE_API int znbGblSubjectAuth(const char* user, const char* password, const char** error);
// znbSubjectRelease; always 0.
ZNB_CORE_API int znbGblSubjectRelease();

}  // extern "C"

#endif  // ZNB_SUBJECT_H_
