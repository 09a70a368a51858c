// The lists a subject answers (domains, groups, members, defined subjects,
// principal maps, servers), the lookups by name and identifier, and the
// server and job lookups.

#include <algorithm>
#include <cstring>
#include <set>

#include "subject_private.h"

using hvtk::DomainRow;
using hvtk::EntityRow;
using hvtk::GroupRow;
using hvtk::kSubjectBadArgument;
using hvtk::kSubjectFailed;
using hvtk::kSubjectNoMemory;
using hvtk::kSubjectOk;
using hvtk::makeList;
using hvtk::PmapRow;
using hvtk::rowCount;
using hvtk::rowValue;

namespace {

using Rows = std::vector<GroupRow>;

// The groups of `principalId`, then (when `withPublic`) the public group.
bool groupsOf(ASSubject& subject, const std::string& principalId, bool nested, bool withPublic, Rows* rows,
              std::string* error) {
  // If the backend fails, that failure is returned as is and no public group is added.
  if (!subject.backend->groupsOf(principalId, nested, rows, error)) return false;
  if (!withPublic) return true;
  GroupRow everyone;
  if (!subject.backend->publicGroup(&everyone, error)) return false;
  // The public group is always reported at depth 0, whatever depth the backend gave it.
  everyone.depth = 0;
  rows->push_back(std::move(everyone));
  return true;
}

// The identifier of the group named `name` (group names, like the
// directory's, compare ignoring ASCII case), or false with *error. Looked up
// among the groups, as a user of the same name would come first by name.
bool groupNamed(ASSubject& subject, const std::string& name, std::string* id, std::string* error) {
  Rows all;
  // All groups are scanned in the backend's order, and the first one whose name matches ignoring
  // ASCII case wins.
  if (!subject.backend->allGroups(&all, error)) return false;
  for (const GroupRow& group : all) {
    if (hvtk::equalsIgnoringCase(group.name, name)) {
      *id = group.id;
      return true;
    }
  }
  *error = "There is no group named \"" + name + "\".";
  return false;
}

// The principal maps of the subject's user and of all its groups, each once,
// the user's own first, then those of nearer groups.
bool sharedLogins(ASSubject& subject, std::vector<PmapRow>* rows, std::string* error) {
  // The user's own maps go in first, so they win the deduplication below over the same map reached
  // through a group.
  if (!subject.backend->pmapsOf(subject.identity.id, rows, error)) return false;
  Rows groups;
  // The groups are nested and include the public group, in the order groupsOf returns them.
  if (!groupsOf(subject, subject.identity.id, true, true, &groups, error)) return false;
  for (const GroupRow& group : groups) {
    std::vector<PmapRow> more;
    if (!subject.backend->pmapsOf(group.id, &more, error)) return false;
    rows->insert(rows->end(), more.begin(), more.end());
  }
  std::set<std::string> seen;
  // remove_if keeps the first row with each id, because set::insert reports false for a repeat.
  // For example, ids a, b, a, c become a, b, c.
  rows->erase(std::remove_if(rows->begin(), rows->end(), [&](const PmapRow& row) { return !seen.insert(row.id).second; }),
              rows->end());
  return true;
}

// A text argument that must be valid; false with *error otherwise.
bool argument(const char* data, int length, const char* what, std::string* out, std::string* error) {
  // This is stricter than textArgument alone: a null pointer is refused even with a length of 0 or
  // -1.
  if (hvtk::textArgument(data, length, out) && data != nullptr) return true;
  *error = std::string("The ") + what + " is not a valid text.";
  return false;
}

// Copies `text` into the caller's error buffer: at most `capacity` bytes
// (never ending inside a UTF-8 sequence) and a NUL.
void reportError(const std::string& text, char* buffer, int capacity) {
  // capacity counts text bytes only, so the buffer must hold capacity + 1 bytes for the NUL. A
  // capacity of 0 writes just the NUL, which clears the buffer.
  if (buffer == nullptr || capacity < 0) return;
  size_t size = std::min(text.size(), static_cast<size_t>(capacity));
  if (size < text.size()) {
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  }
  std::memcpy(buffer, text.data(), size);
  buffer[size] = '\0';
}

// The outputs of a server lookup, in their order of the calls.
struct ServerOutputs {
  // The slots are host, port, protocol, authDomain, authType, proxyUrl and deployed file, in that
  // order. A null slot is an output the caller did not ask for.
  char** slots[7];
  void clear() {
    for (char** slot : slots) {
      // Each requested output starts out null, so a failure leaves no stale pointer behind.
      if (slot != nullptr) *slot = nullptr;
    }
  }
  // Hands out the texts; all or none.
  bool fill(const DkServerRecord& server, const std::string& deployedFile) {
    // This order must match the slot order that the callers build.
    const std::string* values[7] = {&server.host,       &server.port,     &server.protocol, &server.authDomain,
                                    &server.authType,   &server.proxyUrl, &deployedFile};
    for (int i = 0; i < 7; ++i) {
      // Outputs the caller left null are skipped and are not counted as failures.
      if (slots[i] == nullptr) continue;
      *slots[i] = hvtk::copyOut(*values[i]);
      if (*slots[i] == nullptr) {
        // When a copy fails, every text already handed out (slots up to i) is freed and its slot
        // set back to null. Slot i is already null, and asFreeText ignores null.
        for (int j = 0; j <= i; ++j) {
          if (slots[j] != nullptr) {
            asFreeText(*slots[j]);
            *slots[j] = nullptr;
          }
        }
        return false;
      }
    }
    return true;
  }
};

// Runs one server lookup: `find` fills the server and the deployed file.
template <typename Find>
int serverLookup(ASSubject* subject, ServerOutputs outputs, char* errorBuffer, int errorCapacity, Find find) {
  // The outputs are cleared before anything else, so every failure path below returns them null.
  outputs.clear();
  try {
    std::string error;
    if (subject == nullptr) {
      // A null subject has nowhere to keep an error, so the text goes only to the caller's buffer.
      error = hvtk::kNoSubject;
    } else if (!hvtk::usable(subject)) {
      // An unusable subject was just given its failure text by usable(), and that text is copied
      // out.
      error = asSubjectGetErrorMessage(subject);
    } else {
      DkServerRecord server;
      std::string deployedFile;
      if (find(*subject, &server, &deployedFile, &error)) {
        // connected is set as soon as the backend answers, even if copying the details then runs
        // out of memory.
        subject->connected = true;
        if (outputs.fill(server, deployedFile)) {
          // A success writes an empty text, clearing whatever the buffer held before.
          reportError("", errorBuffer, errorCapacity);
          return kSubjectOk;
        }
        error = "Not enough memory for the server's details.";
      }
      // The error is recorded on the subject here and also copied to the caller's buffer below.
      hvtk::failOn(subject, error);
    }
    reportError(error, errorBuffer, errorCapacity);
    return kSubjectFailed;
  } catch (const std::bad_alloc&) {
    reportError("Not enough memory for the server's details.", errorBuffer, errorCapacity);
    return kSubjectNoMemory;
  }
}

// A lookup of one entity: `find` fills the row; *text = pick(row).
template <typename Find>
int entityLookup(ASSubject* subject, char** text, int* isGroup, Find find, std::string EntityRow::*pick) {
  // failOn ignores a null subject, so a null subject with a null `text` still gets this code.
  if (text == nullptr) return hvtk::failOn(subject, "No place was given for the result.", kSubjectBadArgument);
  *text = nullptr;
  // *text is already null here, so the caller sees null on every later failure.
  if (!hvtk::usable(subject)) return kSubjectFailed;
  try {
    EntityRow row;
    std::string error;
    if (!find(*subject, &row, &error)) return hvtk::failOn(subject, error);
    subject->connected = true;
    *text = hvtk::copyOut(row.*pick);
    // isGroup is written only after the copy succeeds.
    if (*text == nullptr) return hvtk::failOn(subject, "Not enough memory for the result.", kSubjectNoMemory);
    if (isGroup != nullptr) *isGroup = row.isGroup ? 1 : 0;
    return kSubjectOk;
  } catch (const std::bad_alloc&) {
    return hvtk::failOn(subject, "Not enough memory for the result.", kSubjectNoMemory);
  }
}

}  // namespace

extern "C" {

// ---- Domains

int asSubjectDomains(ASSubject* subject, ASDomains** domains) {
  return makeList(subject, domains, [](ASSubject& s, std::vector<DomainRow>* rows, std::string* error) {
    return s.backend->domains(rows, error);
  });
}

int asDomainsCount(ASDomains* domains) { return rowCount(domains); }

int asDomainsGet(ASDomains* domains, int index, const char** name, const char** description, int* partOfLogin,
                 int* caseSensitive, int* upn) {
  const DomainRow* row = nullptr;
  // The accessor returns the whole row, so all five outputs come from one rowValue call.
  const int rc = rowValue(domains, index, &row, [](const DomainRow& r) { return &r; });
  if (rc != kSubjectOk) return rc;
  if (name != nullptr) *name = row->name.c_str();
  if (description != nullptr) *description = row->description.c_str();
  // Flags come back as 1 or 0. Any null output pointer is skipped.
  if (partOfLogin != nullptr) *partOfLogin = row->partOfLogin ? 1 : 0;
  if (caseSensitive != nullptr) *caseSensitive = row->caseSensitive ? 1 : 0;
  if (upn != nullptr) *upn = row->upn ? 1 : 0;
  return kSubjectOk;
}

const char* asDomainsGetErrorMessage(ASDomains* domains) { return domains ? domains->error.c_str() : nullptr; }
void asDomainsDestroy(ASDomains* domains) { delete domains; }

// ---- Groups

int asSubjectGroupsAll(ASSubject* subject, ASGroups** groups) {
  return makeList(subject, groups, [](ASSubject& s, Rows* rows, std::string* error) {
    return s.backend->allGroups(rows, error);
  });
}

int asSubjectGetPublicGroup(ASSubject* subject, ASGroups** groups) {
  // The list holds only the public group, at depth 0.
  return makeList(subject, groups, [](ASSubject& s, Rows* rows, std::string* error) {
    GroupRow everyone;
    if (!s.backend->publicGroup(&everyone, error)) return false;
    everyone.depth = 0;
    rows->push_back(std::move(everyone));
    return true;
  });
}

int asSubjectGroups(ASSubject* subject, int nested, ASGroups** groups) {
  return makeList(subject, groups, [nested](ASSubject& s, Rows* rows, std::string* error) {
    // Lists the authenticated user's groups, with the public group appended.
    return groupsOf(s, s.identity.id, nested != 0, true, rows, error);
  });
}

int asSubjectGroupsBySubject(ASSubject* subject, int nested, ASGroups** groups) {
  return makeList(subject, groups, [nested](ASSubject& s, Rows* rows, std::string* error) {
    // Like asSubjectGroups, but without the public group.
    return groupsOf(s, s.identity.id, nested != 0, false, rows, error);
  });
}

int asSubjectGroupsByGroup(ASSubject* subject, const char* id, int idLength, int nested, ASGroups** groups) {
  return makeList(subject, groups, [=](ASSubject& s, Rows* rows, std::string* error) {
    std::string group;
    // idLength follows textArgument: -1 means the identifier is NUL-terminated. A null id is
    // refused.
    return argument(id, idLength, "group identifier", &group, error) &&
           groupsOf(s, group, nested != 0, false, rows, error);
  });
}

int asSubjectGroupsBySubjectID(ASSubject* subject, const char* id, int nested, ASGroups** groups) {
  return makeList(subject, groups, [=](ASSubject& s, Rows* rows, std::string* error) {
    std::string principal;
    // The identifier is read up to its NUL.
    return argument(id, -1, "identifier", &principal, error) &&
           groupsOf(s, principal, nested != 0, false, rows, error);
  });
}

int asSubjectGetUserGroup(ASSubject* subject, ASGroups** groups) {
  return makeList(subject, groups, [](ASSubject& s, Rows* rows, std::string* error) {
    Rows direct;
    if (!s.backend->groupsOf(s.identity.id, false, &direct, error)) return false;
    // With no direct group, this falls back to the public group alone: groupsOf reads the empty
    // direct list again, then appends the public group.
    if (direct.empty()) return groupsOf(s, s.identity.id, false, true, rows, error);
    // Direct groups come by name, in the directory's order of names.
    rows->push_back(std::move(direct.front()));
    return true;
  });
}

int asGroupsCount(ASGroups* groups) { return rowCount(groups); }
int asGroupsGetName(ASGroups* groups, int index, const char** name) {
  // Pointers returned by these getters point into the list's rows and stay valid until
  // asGroupsDestroy.
  return rowValue(groups, index, name, [](const GroupRow& r) { return r.name.c_str(); });
}
int asGroupsGetID(ASGroups* groups, int index, const char** id) {
  return rowValue(groups, index, id, [](const GroupRow& r) { return r.id.c_str(); });
}
int asGroupsGetDescription(ASGroups* groups, int index, const char** description) {
  return rowValue(groups, index, description, [](const GroupRow& r) { return r.description.c_str(); });
}
int asGroupsGetDepth(ASGroups* groups, int index, int* depth) {
  return rowValue(groups, index, depth, [](const GroupRow& r) { return r.depth; });
}
const char* asGroupsGetErrorMessage(ASGroups* groups) { return groups ? groups->error.c_str() : nullptr; }
void asGroupsDestroy(ASGroups* groups) { delete groups; }

// ---- Members and defined subjects

int asSubjectGroupMembers(ASSubject* subject, const char* id, int idLength, int nested, ASMembers** members) {
  return makeList(subject, members, [=](ASSubject& s, std::vector<EntityRow>* rows, std::string* error) {
    std::string group;
    // The group is given by identifier. nested is passed to the backend as a flag.
    return argument(id, idLength, "group identifier", &group, error) &&
           s.backend->membersOf(group, nested != 0, rows, error);
  });
}

int asSubjectListPmapsConsumers(ASSubject* subject, const char* name, int nameLength, ASMembers** members) {
  return makeList(subject, members, [=](ASSubject& s, std::vector<EntityRow>* rows, std::string* error) {
    std::string pmap;
    // Lists the entities that use the named principal map, as the backend returns them.
    return argument(name, nameLength, "principal map name", &pmap, error) &&
           s.backend->pmapConsumers(pmap, rows, error);
  });
}

int asMembersCount(ASMembers* members) { return rowCount(members); }
int asMembersGetName(ASMembers* members, int index, const char** name) {
  // These getters return pointers into rows owned by the list, and they stay valid until
  // asMembersDestroy.
  return rowValue(members, index, name, [](const EntityRow& r) { return r.name.c_str(); });
}
int asMembersGetID(ASMembers* members, int index, const char** id) {
  return rowValue(members, index, id, [](const EntityRow& r) { return r.id.c_str(); });
}
int asMembersGetIsGroup(ASMembers* members, int index, int* isGroup) {
  return rowValue(members, index, isGroup, [](const EntityRow& r) { return r.isGroup ? 1 : 0; });
}
void asMembersDestroy(ASMembers* members) { delete members; }

int asSubjectDefinedSubjects(ASSubject* subject, ASSubjects** subjects) {
  return makeList(subject, subjects, [](ASSubject& s, std::vector<EntityRow>* rows, std::string* error) {
    // The defined subjects come from the backend and do not depend on the subject's own identity.
    return s.backend->definedSubjects(rows, error);
  });
}
int asSubjectsCount(ASSubjects* subjects) { return rowCount(subjects); }
int asSubjectsGetName(ASSubjects* subjects, int index, const char** name) {
  return rowValue(subjects, index, name, [](const EntityRow& r) { return r.name.c_str(); });
}
int asSubjectsGetID(ASSubjects* subjects, int index, const char** id) {
  return rowValue(subjects, index, id, [](const EntityRow& r) { return r.id.c_str(); });
}
int asSubjectsGetDescription(ASSubjects* subjects, int index, const char** description) {
  return rowValue(subjects, index, description, [](const EntityRow& r) { return r.description.c_str(); });
}
const char* asSubjectsGetErrorMessage(ASSubjects* subjects) { return subjects ? subjects->error.c_str() : nullptr; }
void asSubjectsDestroy(ASSubjects* subjects) { delete subjects; }

// ---- Principal maps

int asSubjectListPmapsByGroupConsumers(ASSubject* subject, const char* name, int nameLength, ASPmaps** pmaps) {
  return makeList(subject, pmaps, [=](ASSubject& s, std::vector<PmapRow>* rows, std::string* error) {
    std::string group;
    std::string id;
    // The group is first found by name, ignoring ASCII case, and its maps are then listed by the
    // group's id.
    return argument(name, nameLength, "group name", &group, error) && groupNamed(s, group, &id, error) &&
           s.backend->pmapsOf(id, rows, error);
  });
}

int asSubjectListPmapsByUserConsumers(ASSubject* subject, const char* name, int nameLength, ASPmaps** pmaps) {
  return makeList(subject, pmaps, [=](ASSubject& s, std::vector<PmapRow>* rows, std::string* error) {
    // A null name means the subject's own shared logins: the user's maps, then those of its nested
    // groups and the public group, each listed once.
    if (name == nullptr) return sharedLogins(s, rows, error);
    std::string user;
    EntityRow row;
    // The user is looked up by name with groups excluded, so a group of the same name cannot
    // match.
    return argument(name, nameLength, "user name", &user, error) && s.backend->lookupByName(user, false, &row, error) &&
           s.backend->pmapsOf(row.id, rows, error);
  });
}

int asPmapsCount(ASPmaps* pmaps) { return rowCount(pmaps); }
int asPmapsGetName(ASPmaps* pmaps, int index, const char** name) {
  return rowValue(pmaps, index, name, [](const PmapRow& r) { return r.name.c_str(); });
}
int asPmapsGetID(ASPmaps* pmaps, int index, const char** id) {
  return rowValue(pmaps, index, id, [](const PmapRow& r) { return r.id.c_str(); });
}
int asPmapsGetDescription(ASPmaps* pmaps, int index, const char** description) {
  return rowValue(pmaps, index, description, [](const PmapRow& r) { return r.description.c_str(); });
}
const char* asPmapsGetErrorMessage(ASPmaps* pmaps) { return pmaps ? pmaps->error.c_str() : nullptr; }
void asPmapsDestroy(ASPmaps* pmaps) { delete pmaps; }

// ---- Servers

int asSubjectListServers(ASSubject* subject, const char* type, ASServers** servers) {
  return makeList(subject, servers, [=](ASSubject& s, std::vector<DkServerRecord>* rows, std::string* error) {
    std::string kind;
    // The server type is read up to its NUL and must not be null.
    return argument(type, -1, "server type", &kind, error) && s.backend->servers(kind, rows, error);
  });
}

int asServersCount(ASServers* servers) { return rowCount(servers); }

int asServersGetValue(ASServers* servers, int row, int column, const char** value) {
  // The column numbers are 0 name, 1 description, 2 protocol, 3 host, 4 port, 5 authDomain, 6
  // authType and 7 proxyUrl. For example, column 3 reads the host.
  static constexpr std::string DkServerRecord::*kColumns[] = {
      &DkServerRecord::name, &DkServerRecord::description, &DkServerRecord::protocol, &DkServerRecord::host,
      &DkServerRecord::port, &DkServerRecord::authDomain,  &DkServerRecord::authType,  &DkServerRecord::proxyUrl};
  constexpr int kColumnCount = static_cast<int>(sizeof kColumns / sizeof kColumns[0]);
  // The range check and its error text apply only when there is a list to hold the text. The 8 in
  // the message equals kColumnCount.
  if (servers != nullptr && (column < 0 || column >= kColumnCount)) {
    servers->error = "Column " + std::to_string(column) + " is out of range: a server has 8 columns.";
    return kSubjectBadArgument;
  }
  return rowValue(servers, row, value,
                  [column](const DkServerRecord& r) { return (r.*kColumns[column]).c_str(); });
}

const char* asServersGetErrorMessage(ASServers* servers) { return servers ? servers->error.c_str() : nullptr; }
void asServersDestroy(ASServers* servers) { delete servers; }

// ---- Lookups

int asSubjectLookupNameByID(ASSubject* subject, const char* id, int includeGroups, char** name, int* isGroup) {
  return entityLookup(
      subject, name, isGroup,
      [=](ASSubject& s, EntityRow* row, std::string* error) {
        std::string key;
        // The identifier is read up to its NUL. includeGroups lets a group match as well as a
        // user.
        return argument(id, -1, "identifier", &key, error) &&
               s.backend->lookupById(key, includeGroups != 0, row, error);
      },
      &EntityRow::name);
}

int asSubjectLookupIDByName(ASSubject* subject, const char* name, int includeGroups, char** id, int* isGroup) {
  return entityLookup(
      subject, id, isGroup,
      [=](ASSubject& s, EntityRow* row, std::string* error) {
        std::string key;
        // The name is read up to its NUL; on success the found entity's id is handed out.
        return argument(name, -1, "name", &key, error) &&
               s.backend->lookupByName(key, includeGroups != 0, row, error);
      },
      &EntityRow::id);
}

// ---- Server and job lookups

int dkGetServerListenInfo(ASSubject* subject, const char* name, const char* type, char** host, char** port,
                          char** protocol, char** authDomain, char** authType, char** proxyUrl, char* errorBuffer,
                          int errorCapacity) {
  // The seventh slot is null, so no deployed file is handed out. A null type is passed on as an
  // empty text.
  return serverLookup(subject, {{host, port, protocol, authDomain, authType, proxyUrl, nullptr}}, errorBuffer,
                      errorCapacity,
                      [=](ASSubject& s, DkServerRecord* server, std::string*, std::string* error) {
                        std::string serverName;
                        return argument(name, -1, "server name", &serverName, error) &&
                               s.backend->server(serverName, type ? type : "", server, error);
                      });
}

int dkGetHVServerListenInfo(ASSubject* subject, const char* name, char** host, char** port, char** protocol,
                            char** authDomain, char** authType, char** proxyUrl, char* errorBuffer,
                            int errorCapacity) {
  // The server type is always HVSERVER; everything else is passed through unchanged.
  return dkGetServerListenInfo(subject, name, "HVSERVER", host, port, protocol, authDomain, authType, proxyUrl,
                               errorBuffer, errorCapacity);
}

int dkResolveDeployedJob(ASSubject* subject, const char* server, const char* path, char** host, char** port,
                         char** protocol, char** authDomain, char** authType, char** proxyUrl, char** deployedFile,
                         char* errorBuffer, int errorCapacity) {
  // All seven outputs are requested, with the deployed file last.
  return serverLookup(subject, {{host, port, protocol, authDomain, authType, proxyUrl, deployedFile}},
                      errorBuffer, errorCapacity,
                      [=](ASSubject& s, DkServerRecord* found, std::string* file, std::string* error) {
                        std::string jobPath;
                        // The job path must be a NUL-terminated text. A null server name is passed
                        // on as an empty text.
                        return argument(path, -1, "job path", &jobPath, error) &&
                               s.backend->deployedJob(server ? server : "", jobPath, found, file, error);
                      });
}

}  // extern "C"
