// Directory queries through a subject: read-only string cursors over the
// toolkit's list handles, and lookups of names, identifiers and servers.

#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "core/subject/subject_internal.h"
#include "hvtk.h"
#include "znb/cursor.h"
#include "znb/subject.h"

using znb::subject::allocationFailure;
using znb::subject::byteLength;
using znb::subject::kNoSubject;

namespace {

ZnbString text(const char* value) { return ZnbString(value, false); }

// One toolkit list read one row per next. The row count is taken at creation
// (the server list asks again each time); the index is -1 before the first
// row. Subclasses name the columns and read a row into values_.
class ListCursor : public ZnbStringCursor {
 public:
  // Only the server list overrides this to report true.
  bool isResident() override { return false; }
  // A column outside the names gives outOfRange(), a default ZnbString unless a subclass overrides
  // it (the server list answers "Invalid index").
  ZnbString getColumnName(int column) override {
    if (column < 0 || column >= static_cast<int>(names_.size())) return outOfRange();
    return ZnbString(names_[static_cast<size_t>(column)], true);
  }
  int getColumnCount() override { return static_cast<int>(names_.size()); }
  // Returns what readRow last wrote for the column; before the first row these are the
  // default-constructed ZnbStrings made with values_.
  ZnbString getValue(int column) override {
    if (column < 0 || column >= static_cast<int>(values_.size())) return outOfRangeValue();
    return values_[static_cast<size_t>(column)];
  }
  ZnbString getErrorMessage() override { return text(listError()); }
  // Never fails; for most lists the count is the one taken by start at construction, for the
  // server list a fresh toolkit count.
  bool getRowCount(int64_t* count) override {
    *count = rowCount();
    return true;
  }
  // Returns 0 past the end, 1 for a row read and 2 when the toolkit fails on it. With two rows:
  // index -1 goes to 0 (1), 0 to 1 (1), then 1+1 >= 2 parks the index at 2 and returns 0, as every
  // later call does. An empty list returns 0 on the first call.
  int next() override {
    const int rows = rowCount();
    if (index_ + 1 >= rows) {
      index_ = rows;
      return 0;
    }
    ++index_;
    return readRow(index_) ? 1 : 2;
  }
  // Destroys the toolkit list and then the cursor, so neither may be used afterwards; this is how
  // the caller gives back a cursor made by the functions below.
  void release() override {
    destroyList();
    delete this;
  }
  // Only resets the position; values_ keeps the last row until next reads another.
  bool rewind() override {
    index_ = -1;
    return true;
  }

 protected:
  // values_ is sized to the column names, so one bounds check on either vector covers both
  // getColumnName and getValue.
  explicit ListCursor(std::vector<const char*> names) : names_(std::move(names)), values_(names_.size()) {}
  virtual ~ListCursor() = default;
  // The row count, as read at creation (start); a list that asks the toolkit
  // each time overrides it.
  void start(int rows) { rows_ = rows; }
  // Used by both next and getRowCount, so overriding it changes both.
  virtual int rowCount() { return rows_; }
  // Fills values_ from row `index`; false when the toolkit fails.
  virtual bool readRow(int index) = 0;
  virtual const char* listError() = 0;
  virtual void destroyList() = 0;
  virtual ZnbString outOfRange() { return ZnbString(); }
  virtual ZnbString outOfRangeValue() { return ZnbString(); }

  // No bounds check: subclasses pass only columns below the count of names they gave the
  // constructor.
  ZnbString& value(int column) { return values_[static_cast<size_t>(column)]; }

 private:
  std::vector<const char*> names_;
  std::vector<ZnbString> values_;
  int rows_ = 0;
  // -1 means before the first row; rows_ means past the end.
  int index_ = -1;
};

// Reads texts in column order with a toolkit getter per column.
template <typename List>
using TextGetter = int (*)(List*, int, const char**);

// Calls the getters in order and stores each text into the matching entry of into, which needs at
// least as many entries as there are getters. It stops at the first nonzero return, leaving the
// columns already written holding the new row's values.
template <typename List>
bool readTexts(List* list, int index, std::initializer_list<TextGetter<List>> getters,
               std::vector<ZnbString*> into) {
  size_t column = 0;
  for (TextGetter<List> get : getters) {
    const char* value = nullptr;
    if (get(list, index, &value) != 0) return false;
    *into[column++] = text(value);
  }
  return true;
}

class ZnbDomainCursor final : public ListCursor {
 public:
  // The three flags are the last three columns, in the order asDomainsGet returns them.
  explicit ZnbDomainCursor(ASDomains* list)
      : ListCursor({"Name", "Description", "PartOfLogin", "CaseSensitive", "UPN"}), list_(list) {
    start(asDomainsCount(list_));
  }

 private:
  bool readRow(int index) override {
    const char* name = nullptr;
    const char* description = nullptr;
    int flags[3] = {0, 0, 0};
    // Unlike the other lists, one toolkit call returns the whole row.
    if (asDomainsGet(list_, index, &name, &description, &flags[0], &flags[1], &flags[2]) != 0) return false;
    value(0) = text(name);
    value(1) = text(description);
    // Each flag becomes the text "true" or "false" rather than a number.
    for (int i = 0; i < 3; ++i) value(2 + i) = ZnbString(flags[i] != 0 ? "true" : "false", true);
    return true;
  }
  const char* listError() override { return asDomainsGetErrorMessage(list_); }
  void destroyList() override { asDomainsDestroy(list_); }
  // Domain and group cursors give an empty string for a bad column where the base gives a default
  // ZnbString.
  ZnbString outOfRangeValue() override { return ZnbString("", true); }

  ASDomains* list_;
};

class ZnbGroupCursor final : public ListCursor {
 public:
  explicit ZnbGroupCursor(ASGroups* list) : ListCursor({"Name", "ID", "Description", "Depth"}), list_(list) {
    start(asGroupsCount(list_));
  }

 private:
  bool readRow(int index) override {
    int depth = 0;
    // The three texts are read first; the depth is only asked for when all of them succeed.
    if (!readTexts<ASGroups>(list_, index, {asGroupsGetName, asGroupsGetID, asGroupsGetDescription},
                             {&value(0), &value(1), &value(2)}) ||
        asGroupsGetDepth(list_, index, &depth) != 0) {
      return false;
    }
    value(3).assign(depth);
    return true;
  }
  const char* listError() override { return asGroupsGetErrorMessage(list_); }
  void destroyList() override { asGroupsDestroy(list_); }
  ZnbString outOfRangeValue() override { return ZnbString("", true); }

  ASGroups* list_;
};

class ZnbMemberCursor final : public ListCursor {
 public:
  explicit ZnbMemberCursor(ASMembers* list) : ListCursor({"Name", "ID", "IsGroup"}), list_(list) { start(asMembersCount(list_)); }

 private:
  // The member flag is read only after the name and identifier have succeeded.
  bool readRow(int index) override {
    int isGroup = 0;
    if (!readTexts<ASMembers>(list_, index, {asMembersGetName, asMembersGetID}, {&value(0), &value(1)}) ||
        asMembersGetIsGroup(list_, index, &isGroup) != 0) {
      return false;
    }
    value(2).assign(isGroup);
    return true;
  }
  // A member list is a subject list.
  const char* listError() override { return asSubjectsGetErrorMessage(list_); }
  void destroyList() override { asMembersDestroy(list_); }

  ASMembers* list_;
};

class ZnbPmapCursor final : public ListCursor {
 public:
  explicit ZnbPmapCursor(ASPmaps* list) : ListCursor({"Name", "ID", "Description"}), list_(list) { start(asPmapsCount(list_)); }

 private:
  bool readRow(int index) override {
    return readTexts<ASPmaps>(list_, index, {asPmapsGetName, asPmapsGetID, asPmapsGetDescription},
                              {&value(0), &value(1), &value(2)});
  }
  const char* listError() override { return asPmapsGetErrorMessage(list_); }
  void destroyList() override { asPmapsDestroy(list_); }

  ASPmaps* list_;
};

class ZnbSubjectCursor final : public ListCursor {
 public:
  explicit ZnbSubjectCursor(ASSubjects* list) : ListCursor({"Name", "ID", "Description"}), list_(list) {
    start(asSubjectsCount(list_));
  }

 private:
  bool readRow(int index) override {
    return readTexts<ASSubjects>(list_, index, {asSubjectsGetName, asSubjectsGetID, asSubjectsGetDescription},
                                 {&value(0), &value(1), &value(2)});
  }
  const char* listError() override { return asSubjectsGetErrorMessage(list_); }
  void destroyList() override { asSubjectsDestroy(list_); }

  ASSubjects* list_;
};

// The server list asks the toolkit for its count on every getRowCount and
// next, and reads "Invalid index" outside its eight columns.
class ZnbServerList final : public ListCursor {
 public:
  // start is not called, so rows_ stays 0; the rowCount override below is what next and
  // getRowCount use.
  explicit ZnbServerList(ASServers* list)
      : ListCursor({"Server Name", "Server Description", "Server Protocol", "Server Host", "Server Port",
                    "Authentication Domain", "Authentication Type", "Server ProxyURL"}),
        list_(list) {}

  bool isResident() override { return true; }

 private:
  // Asking every time means rows added or removed after creation show in getRowCount and next; a
  // shrinking count parks the index at the new end.
  int rowCount() override { return asServersCount(list_); }
  // Reads the toolkit's columns 0 to 7 in order, matching the eight names given to the
  // constructor.
  bool readRow(int index) override {
    for (int column = 0; column < kColumns; ++column) {
      const char* field = nullptr;
      if (asServersGetValue(list_, index, column, &field) != 0) return false;
      value(column) = text(field);
    }
    return true;
  }
  const char* listError() override { return asServersGetErrorMessage(list_); }
  void destroyList() override { asServersDestroy(list_); }
  ZnbString outOfRange() override { return ZnbString("Invalid index", true); }
  ZnbString outOfRangeValue() override { return ZnbString("Invalid index", true); }

  static constexpr int kColumns = 8;
  ASServers* list_;
};

// Destroys a toolkit list of any kind.
void destroyList(ASDomains* list) { asDomainsDestroy(list); }
void destroyList(ASGroups* list) { asGroupsDestroy(list); }
void destroyList(ASSubjects* list) { asSubjectsDestroy(list); }
void destroyList(ASPmaps* list) { asPmapsDestroy(list); }
void destroyList(ASServers* list) { asServersDestroy(list); }

// Wraps a list the toolkit made in its cursor. On failure the list is
// destroyed and err says why.
template <typename Cursor, typename List>
ZnbStringCursor* wrap(List* list, const char* fragment, ZnbString* err) {
  // The non-throwing new lets an allocation failure be reported through err instead of an
  // exception.
  ZnbStringCursor* cursor = new (std::nothrow) Cursor(list);
  if (cursor == nullptr) {
    // With no cursor to own it, the list is destroyed here so it is not leaked.
    destroyList(list);
    *err = allocationFailure(fragment);
    return nullptr;
  }
  // err is written on success as well, so callers can read it on every path out.
  err->setNull(false);
  return cursor;
}

// Common shape of the lists: the toolkit call `make` fills a list handle;
// a failure gives `failure`, and the list (if any came back) is destroyed.
template <typename Cursor, typename List, typename Make>
ZnbStringCursor* listOf(ASSubject* subject, Make make, const char* failure, const char* fragment,
                        ZnbString* err) {
  // A null subject is refused before any toolkit call, with the shared kNoSubject text.
  if (subject == nullptr) {
    *err = ZnbString(kNoSubject, false);
    return nullptr;
  }
  List* list = nullptr;
  // A nonzero return from make is failure; whatever list make left behind is destroyed, and err
  // gets the fixed failure text, not the toolkit's message.
  if (make(&list) != 0) {
    destroyList(list);
    *err = ZnbString(failure, false);
    return nullptr;
  }
  // On success the cursor owns the list and destroys it on release.
  return wrap<Cursor>(list, fragment, err);
}

constexpr char kGroupFailure[] = "Group list generation failed.";
constexpr char kMapFailure[] = "Map list generation failed.";

// The group lists that fall back to the public group when empty. `make`
// fills a list as above.
template <typename Make>
ZnbStringCursor* groupsOrPublic(ASSubject* subject, Make make, ZnbString* err) {
  if (subject == nullptr) {
    *err = ZnbString(kNoSubject, false);
    return nullptr;
  }
  ASGroups* list = nullptr;
  int rc = make(&list);
  // A successful but empty group list is replaced by the public group list; rc then reflects that
  // second call, so its failure is the one reported.
  if (rc == 0 && asGroupsCount(list) == 0) {
    asGroupsDestroy(list);
    list = nullptr;
    rc = asSubjectGetPublicGroup(subject, &list);
  }
  if (rc != 0) {
    // The toolkit's own message is preferred when a list came back with a non-empty one; otherwise
    // kGroupFailure is used.
    const char* reason = list != nullptr ? asGroupsGetErrorMessage(list) : nullptr;
    *err = ZnbString(reason != nullptr && reason[0] != '\0' ? reason : kGroupFailure, false);
    asGroupsDestroy(list);
    return nullptr;
  }
  return wrap<ZnbGroupCursor>(list, "(groups)", err);
}

}  // namespace

// ---- Lists --------------------------------------------------------------------------

ZnbStringCursor* znbSubjectListDomains(ASSubject* subject, ZnbString* err) {
  // Each list function below pairs a toolkit call with its cursor type, failure text and the
  // fragment used when the cursor cannot be allocated.
  return listOf<ZnbDomainCursor, ASDomains>(
      subject, [&](ASDomains** list) { return asSubjectDomains(subject, list); }, "Domain list generation failed.",
      "(domains)", err);
}

ZnbStringCursor* znbSubjectListGroups(ASSubject* subject, ZnbString* err) {
  // Goes through groupsOrPublic, so a subject with no groups gets the public group instead of an
  // empty cursor.
  return groupsOrPublic(
      subject, [&](ASGroups** list) { return asSubjectGroupsAll(subject, list); }, err);
}

ZnbStringCursor* znbSubjectListGroupsBySubject(ASSubject* subject, bool nested, bool all, ZnbString* err) {
  return groupsOrPublic(
      subject,
      [&](ASGroups** list) {
        // all chooses asSubjectGroups, otherwise asSubjectGroupsBySubject; nested is passed
        // through to either.
        return all ? asSubjectGroups(subject, nested, list) : asSubjectGroupsBySubject(subject, nested, list);
      },
      err);
}

ZnbStringCursor* znbSubjectListGroupsBySubject(ASSubject* subject, bool nested, ZnbString* err) {
  // This overload always asks for the by-subject list, never the all-groups one.
  return znbSubjectListGroupsBySubject(subject, nested, false, err);
}

ZnbStringCursor* znbSubjectListGroupsByGroupID(ASSubject* subject, const ZnbString& id, bool nested,
                                               ZnbString* err) {
  // Unlike the group lists above, an empty result here stays empty: there is no public-group
  // fallback.
  return listOf<ZnbGroupCursor, ASGroups>(
      subject,
      [&](ASGroups** list) { return asSubjectGroupsByGroup(subject, id.asCstr(), byteLength(id), nested, list); },
      kGroupFailure, "(groups)", err);
}

ZnbStringCursor* znbSubjectListGroupsBySubjectID(ASSubject* subject, const ZnbString& id, bool nested,
                                                 ZnbString* err) {
  return listOf<ZnbGroupCursor, ASGroups>(
      subject, [&](ASGroups** list) { return asSubjectGroupsBySubjectID(subject, id.asCstr(), nested, list); },
      kGroupFailure, "(groups)", err);
}

ZnbStringCursor* znbSubjectListMembersByGroupID(ASSubject* subject, const ZnbString& id, bool nested,
                                                ZnbString* err) {
  return listOf<ZnbMemberCursor, ASMembers>(
      subject,
      [&](ASMembers** list) { return asSubjectGroupMembers(subject, id.asCstr(), byteLength(id), nested, list); },
      "Member list generation failed.", "(members)", err);
}

ZnbStringCursor* znbSubjectListConsumers(ASSubject* subject, const ZnbString& name, ZnbString* err) {
  return listOf<ZnbMemberCursor, ASMembers>(
      subject,
      [&](ASMembers** list) {
        return asSubjectListPmapsConsumers(subject, name.asCstr(), byteLength(name), list);
      },
      kMapFailure, "(consumers)", err);
}

ZnbStringCursor* znbSubjectListMapsByGroupConsumer(ASSubject* subject, const ZnbString& name, ZnbString* err) {
  return listOf<ZnbPmapCursor, ASPmaps>(
      subject,
      [&](ASPmaps** list) {
        return asSubjectListPmapsByGroupConsumers(subject, name.asCstr(), byteLength(name), list);
      },
      kMapFailure, "(principal maps)", err);
}

ZnbStringCursor* znbSubjectListMapsByUserConsumer(ASSubject* subject, const ZnbString& name, ZnbString* err) {
  return listOf<ZnbPmapCursor, ASPmaps>(
      subject,
      [&](ASPmaps** list) {
        return asSubjectListPmapsByUserConsumers(subject, name.asCstr(), byteLength(name), list);
      },
      kMapFailure, "(principal maps)", err);
}

ZnbStringCursor* znbSubjectListSharedLogins(ASSubject* subject, ZnbString* err) {
  return listOf<ZnbPmapCursor, ASPmaps>(
      subject, [&](ASPmaps** list) { return asSubjectListPmapsByUserConsumers(subject, nullptr, 0, list); },
      kMapFailure, "(consumers)", err);
}

ZnbStringCursor* znbSubjectListSubjects(ASSubject* subject, ZnbString* err) {
  return listOf<ZnbSubjectCursor, ASSubjects>(
      subject, [&](ASSubjects** list) { return asSubjectDefinedSubjects(subject, list); },
      "Subject list generation failed.", "(subjects)", err);
}

ZnbStringCursor* znbSubjectListServers(ASSubject* subject, const ZnbString& type, ZnbString* err) {
  // err is written before any check, so the early returns below overwrite it with their own text.
  err->setNull(false);
  if (type.length() == 0) {
    *err = ZnbString("A server type must be specified.", false);
    return nullptr;
  }
  // The toolkit gets the type in upper case, so "http" and "HTTP" ask for the same servers.
  ZnbString upper = type;
  upper.uppercase();
  const bool attached = subject == nullptr;
  // A null subject means the process-wide subject, which is held only for the toolkit call and
  // released below on every path after a successful access.
  if (attached) {
    subject = znbSubjectAccess();
    if (subject == nullptr) {
      *err = ZnbString("There is not a process wide subject.", false);
      return nullptr;
    }
  }
  ASServers* list = nullptr;
  ZnbStringCursor* cursor = nullptr;
  // A failure with a list reports the toolkit's message; with no list it is reported as an
  // allocation failure of the container.
  if (asSubjectListServers(subject, upper.asCstr(), &list) != 0) {
    *err = list != nullptr ? text(asServersGetErrorMessage(list)) : allocationFailure("(server list container)");
    asServersDestroy(list);
  } else {
    cursor = wrap<ZnbServerList>(list, "(server list)", err);
  }
  // The cursor owns only the server list, not the subject, so releasing the subject here leaves it
  // usable.
  if (attached) znbSubjectRelease();
  return cursor;
}

// ---- Lookups --------------------------------------------------------------------------

namespace {

// The name behind identifier `id` (users and groups).
struct NameLookup {
  bool found = false;
  ZnbString name;
  bool isGroup = false;
};

// The name is freed after being wrapped, whether or not the lookup succeeded; name and isGroup in
// the result are filled only on success.
NameLookup lookupName(ASSubject* subject, const ZnbString& id) {
  NameLookup result;
  char* name = nullptr;
  int isGroup = 0;
  result.found = asSubjectLookupNameByID(subject, id.asCstr(), 1, &name, &isGroup) == 0;
  if (result.found) {
    result.name = text(name);
    result.isGroup = isGroup != 0;
  }
  asFreeText(name);
  return result;
}

// True means err is set and the caller must return at once.
bool refuseNullSubject(ASSubject* subject, ZnbString* err) {
  if (subject != nullptr) return false;
  *err = ZnbString(kNoSubject, false);
  return true;
}

}  // namespace

bool znbSubjectIsGroup(ASSubject* subject, const ZnbString& id, bool& isGroup, ZnbString* err) {
  if (refuseNullSubject(subject, err)) return false;
  const NameLookup found = lookupName(subject, id);
  if (!found.found) {
    *err = ZnbString("Could not lookup id.", false);
    return false;
  }
  err->setNull(false);
  // isGroup is written only when the lookup succeeds.
  isGroup = found.isGroup;
  return true;
}

ZnbString znbSubjectGetEntityByID(ASSubject* subject, const ZnbString& id, bool* isGroup, ZnbString* err) {
  // Cleared first so isGroup is false on every failure path.
  if (isGroup != nullptr) *isGroup = false;
  if (refuseNullSubject(subject, err)) return ZnbString();
  const NameLookup found = lookupName(subject, id);
  if (!found.found) {
    *err = ZnbString("Failed to find group/user name by ID", false);
    return ZnbString();
  }
  err->setNull(false);
  if (isGroup != nullptr) *isGroup = found.isGroup;
  // An empty name comes back as a default ZnbString although err reports success.
  return found.name.length() == 0 ? ZnbString() : found.name;
}

ZnbString znbSubjectGetGroupByID(ASSubject* subject, const ZnbString& id, ZnbString* err) {
  if (refuseNullSubject(subject, err)) return ZnbString();
  const NameLookup found = lookupName(subject, id);
  // Found, a group, and with a non-empty name are all required; each miss gets the same message.
  if (!found.found || !found.isGroup || found.name.length() == 0) {
    *err = ZnbString("Failed to find group name by ID", false);
    return ZnbString();
  }
  err->setNull(false);
  return found.name;
}

ZnbString znbSubjectGetSubjectByID(ASSubject* subject, const ZnbString& id, ZnbString* err) {
  if (refuseNullSubject(subject, err)) return ZnbString();
  const NameLookup found = lookupName(subject, id);
  if (!found.found || found.name.length() == 0) {
    *err = ZnbString("Failed to find subject name by ID", false);
    return ZnbString();
  }
  // A group found by the identifier is an error here, with its own message so callers can tell it
  // from a lookup failure.
  if (found.isGroup) {
    *err = ZnbString("ID identifies a group", false);
    return ZnbString();
  }
  err->setNull(false);
  return found.name;
}

ZnbString znbSubjectGetIDByName(ASSubject* subject, const ZnbString& name, bool includeGroups, bool* isGroup,
                                ZnbString* err) {
  if (refuseNullSubject(subject, err)) return ZnbString();
  char* id = nullptr;
  int group = 0;
  // On failure the message comes from the subject, not from a list, and the identifier is freed on
  // both paths.
  if (asSubjectLookupIDByName(subject, name.asCstr(), includeGroups, &id, &group) != 0) {
    asFreeText(id);
    *err = text(asSubjectGetErrorMessage(subject));
    return ZnbString();
  }
  ZnbString result = text(id);
  asFreeText(id);
  if (isGroup != nullptr) *isGroup = group != 0;
  err->setNull(false);
  return result;
}

ZnbString znbSubjectGetDefaultUserGroup(ASSubject* subject, ZnbString* id, ZnbString* err) {
  if (refuseNullSubject(subject, err)) return ZnbString();
  // err and id are written up front so every later path leaves them set.
  err->setNull(false);
  if (id != nullptr) id->setNull(false);
  ASGroups* list = nullptr;
  // A failure with no list is reported as "out of memory".
  if (asSubjectGetUserGroup(subject, &list) != 0) {
    *err = list != nullptr ? text(asGroupsGetErrorMessage(list)) : ZnbString("out of memory", false);
    asGroupsDestroy(list);
    return ZnbString();
  }
  ZnbString name;
  const char* groupName = nullptr;
  const char* groupId = nullptr;
  // Only the first group of the list is used; an empty list is an error and the name stays a
  // default ZnbString.
  if (asGroupsCount(list) < 1) {
    *err = ZnbString("Group list is empty", false);
  } else if (asGroupsGetName(list, 0, &groupName) != 0 || asGroupsGetID(list, 0, &groupId) != 0) {
    *err = text(asGroupsGetErrorMessage(list));
  } else {
    name = text(groupName);
    if (id != nullptr) *id = text(groupId);
  }
  // The list is destroyed on every path once the call has succeeded, after the texts have been
  // wrapped.
  asGroupsDestroy(list);
  return name;
}

// ---- Server and job lookups -----------------------------------------------------------

namespace {

// The toolkit gets this capacity while the buffer holds one more byte, so the error text always
// ends in the zero from initialisation.
constexpr int kErrorCapacity = 2047;

// The six texts of a server (host, port, protocol, authentication domain and
// type, proxy URL) plus the job's deployed file, as the toolkit hands them
// out; freed (wiped) when the record goes.
struct ServerTexts {
  // Zero-initialised so slots the toolkit does not fill are null when the destructor frees them.
  char* values[7] = {};
  char error[kErrorCapacity + 1] = {};

  ~ServerTexts() {
    for (char* value : values) asFreeText(value);
  }
  // Copies the first six into the outputs that are given.
  void copyTo(std::initializer_list<ZnbString*> outputs) const {
    int i = 0;
    // Outputs are matched to values by position; a null output is skipped but still advances the
    // index, so the order of the list must be host, port, protocol, authentication domain,
    // authentication type, proxy URL.
    for (ZnbString* output : outputs) {
      if (output != nullptr) *output = text(values[i]);
      ++i;
    }
  }
  // The result of a lookup that returned `rc`.
  bool finish(int rc, std::initializer_list<ZnbString*> outputs, ZnbString* err) const {
    // On failure the outputs are left untouched and err takes the toolkit's text from the error
    // buffer.
    if (rc != 0) {
      *err = ZnbString(error, false);
      return false;
    }
    copyTo(outputs);
    err->setNull(false);
    return true;
  }
};

}  // namespace

bool znbSubjectLookupServerInfo(ASSubject* subject, const ZnbString& name, const ZnbString& type, ZnbString* host,
                                ZnbString* port, ZnbString* protocol, ZnbString* authDomain, ZnbString* authType,
                                ZnbString* proxyUrl, ZnbString* err) {
  if (refuseNullSubject(subject, err)) return false;
  ServerTexts out;
  char** v = out.values;
  // An empty type is passed as null rather than an empty string.
  const int rc = dkGetServerListenInfo(subject, name.asCstr(), type.length() == 0 ? nullptr : type.asCstr(), &v[0],
                                       &v[1], &v[2], &v[3], &v[4], &v[5], out.error, kErrorCapacity);
  return out.finish(rc, {host, port, protocol, authDomain, authType, proxyUrl}, err);
}

bool znbSubjectLookupHVServerInfo(ASSubject* subject, const ZnbString& name, ZnbString* host, ZnbString* port,
                                  ZnbString* protocol, ZnbString* authDomain, ZnbString* authType,
                                  ZnbString* proxyUrl, ZnbString* err) {
  if (refuseNullSubject(subject, err)) return false;
  ServerTexts out;
  char** v = out.values;
  const int rc = dkGetHVServerListenInfo(subject, name.asCstr(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                         out.error, kErrorCapacity);
  return out.finish(rc, {host, port, protocol, authDomain, authType, proxyUrl}, err);
}

bool znbSubjectResolveJobPath(ASSubject* subject, const ZnbString& server, ZnbString* path, ZnbString* host,
                              ZnbString* port, ZnbString* protocol, ZnbString* authDomain, ZnbString* authType,
                              ZnbString* proxyUrl, ZnbString* err) {
  if (refuseNullSubject(subject, err)) return false;
  ServerTexts out;
  char** v = out.values;
  const char* job = path != nullptr ? path->asCstr() : "";
  // path is both input and output: its text names the job (an empty string when path is null) and
  // it receives the deployed file from the seventh slot, which finish does not copy.
  const int rc = dkResolveDeployedJob(subject, server.length() == 0 ? nullptr : server.asCstr(), job, &v[0], &v[1],
                                      &v[2], &v[3], &v[4], &v[5], &v[6], out.error, kErrorCapacity);
  if (!out.finish(rc, {host, port, protocol, authDomain, authType, proxyUrl}, err)) return false;
  // Written only after finish has succeeded.
  if (path != nullptr) *path = text(v[6]);
  return true;
}
