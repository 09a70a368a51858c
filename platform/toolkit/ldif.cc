/*
 * Reads LDIF content exports into entries and imports them into a DkDirectory. parse first runs
 * unfold, which joins continuation lines, drops comments and keeps blank lines as record
 * separators; it then checks an optional version line and turns each record, which must start with
 * "dn:", into an Entry, every attribute line going through parseAttribute. import hands the
 * entries to an Importer, whose passes add domains before users, servers before jobs, and every
 * principal before group memberships and login consumers. An entry that cannot be imported is
 * recorded in the report and the import goes on with the rest.
 */
#include "ldif.h"

#include <strings.h>

#include <map>
#include <set>

#include "base64.h"
#include "ldap_text.h"

namespace hvtk::ldif {
namespace {

bool sameType(std::string_view a, std::string_view b) {
  // Equal length plus a case-insensitive compare, so "CN" and "cn" match while "cn" and "cname" do
  // not.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An attribute description: a name (letter, then letters, digits, '-') or
// a numeric OID, then ";option" parts of the same characters.
bool splitDescription(std::string_view text, std::string* type, std::string* options) {
  const size_t semicolon = text.find(';');
  const std::string_view name = text.substr(0, semicolon);
  if (name.empty()) return false;
  if (isDigit(name[0])) {
    // A numeric OID needs a digit before each dot and at the end: "1.2.840" passes, "1..2" and
    // "1." fail.
    bool dotAllowed = false;
    for (char c : name) {
      if (c == '.' && dotAllowed) {
        dotAllowed = false;
      } else if (isDigit(c)) {
        dotAllowed = true;
      } else {
        return false;
      }
    }
    if (!dotAllowed) return false;
  } else {
    if (!isAlpha(name[0])) return false;
    for (char c : name)
      if (!isAlpha(c) && !isDigit(c) && c != '-') return false;
  }
  *type = std::string(name);
  options->clear();
  if (semicolon == std::string_view::npos) return true;
  // Options keep their leading ';', e.g. "cn;lang-en" gives type "cn" and options ";lang-en".
  const std::string_view rest = text.substr(semicolon);
  size_t partStart = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == ';') {
      // The ';' at position 0 opens the first option and is skipped by the i > 0 test; a later
      // empty part, as in "cn;;x" or a trailing ';', is refused.
      if (i > 0 && i == partStart) return false;  // empty option
      partStart = i + 1;
      continue;
    }
    if (!isAlpha(rest[i]) && !isDigit(rest[i]) && rest[i] != '-') return false;
  }
  *options = std::string(rest);
  return true;
}

struct Line {
  size_t number;
  std::string text;
};

// A piece of the input for an error text: at most `limit` bytes, control
// characters shown as '?', so a message cannot hide or forge terminal output.
std::string shown(std::string_view text, size_t limit) {
  std::string out(text.substr(0, limit));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

std::string at(size_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

// `text` in double quotes. Appending, rather than putting a literal in front
// of a temporary, keeps g++'s -O3 overlap warning quiet.
std::string quoted(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// One "attr: value" line into *attribute; the value decoded.
bool parseAttribute(const Line& line, Attribute* attribute, std::string* error) {
  const std::string& text = line.text;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *error = at(line.number, "expected \"attribute: value\"");
    return false;
  }
  if (!splitDescription(std::string_view(text).substr(0, colon), &attribute->type, &attribute->options)) {
    *error = at(line.number, quoted(shown(text.substr(0, colon), 64)) + " is not an attribute name");
    return false;
  }
  size_t p = colon + 1;
  // "::" marks base64 and ":<" a URL; the marker is consumed and anything else is a plain value,
  // shown as ' '.
  const char kind = p < text.size() && (text[p] == ':' || text[p] == '<') ? text[p++] : ' ';
  while (p < text.size() && text[p] == ' ') ++p;
  std::string_view value = std::string_view(text).substr(p);
  if (kind == '<') {
    *error = at(line.number, "values read from a URL (\"" + attribute->type + ":<\") are not supported");
    return false;
  }
  if (kind == ':') {
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    std::vector<unsigned char> bytes;
    if (!base64Decode(value.data(), value.size(), &bytes)) {
      *error = at(line.number, "the base64 value of \"" + attribute->type + "\" is damaged or cut short");
      return false;
    }
    attribute->value.assign(bytes.begin(), bytes.end());
    return true;
  }
  // A NUL is refused in a plain value, where base64 is the way to carry one.
  if (value.find('\0') != std::string_view::npos) {
    *error = at(line.number, "a NUL byte in a plain value (use \"" + attribute->type + "::\" and base64)");
    return false;
  }
  attribute->value = std::string(value);
  return true;
}

// Splits `text` into logical lines: folded lines joined, comments dropped,
// blank lines kept as empty texts (record separators).
bool unfold(std::string_view text, std::vector<Line>* lines, std::string* error) {
  size_t number = 0;
  bool inComment = false;
  // Set after any non-blank line or comment; a blank line clears it, so a space-led line after a
  // blank line is an error.
  bool continuable = false;  // whether the last line may be continued
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    // A CRLF line ending is treated like LF.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (!raw.empty() && raw[0] == ' ') {
      if (!continuable) {
        *error = at(number, "a continuation line (starting with a space) follows no line");
        return false;
      }
      // Continuations of a comment are dropped with it.
      if (inComment) continue;
      Line& last = lines->back();
      // The continuation's leading space is not kept, hence the -1 in the length check.
      if (last.text.size() + raw.size() - 1 > kMaxLineBytes) {
        *error = at(last.number, "a line longer than " + std::to_string(kMaxLineBytes) + " bytes");
        return false;
      }
      last.text.append(raw.substr(1));
      continue;
    }
    if (!raw.empty() && raw[0] == '#') {
      inComment = true;
      continuable = true;
      continue;
    }
    inComment = false;
    if (raw.size() > kMaxLineBytes) {
      *error = at(number, "a line longer than " + std::to_string(kMaxLineBytes) + " bytes");
      return false;
    }
    lines->push_back(Line{number, std::string(raw)});
    // An empty line is kept as an empty text, which parse reads as the end of a record.
    continuable = !raw.empty();
  }
  return true;
}

}  // namespace

// An absent attribute and an empty value both give "".
std::string Entry::first(std::string_view type) const {
  for (const Attribute& a : attributes)
    if (sameType(a.type, type)) return a.value;
  return "";
}

std::vector<std::string> Entry::values(std::string_view type) const {
  std::vector<std::string> result;
  for (const Attribute& a : attributes)
    if (sameType(a.type, type)) result.push_back(a.value);
  return result;
}

// Both the attribute type and the class name compare without regard to ASCII case.
bool Entry::hasClass(std::string_view objectClass) const {
  for (const Attribute& a : attributes)
    if (sameType(a.type, "objectClass") && sameType(a.value, objectClass)) return true;
  return false;
}

bool parse(std::string_view text, std::vector<Entry>* entries, std::string* error) {
  entries->clear();
  std::vector<Line> lines;
  if (!unfold(text, &lines, error)) return false;
  size_t i = 0;
  while (i < lines.size() && lines[i].text.empty()) ++i;
  // The version line, when present, opens the file.
  if (i < lines.size() && lines[i].text.compare(0, 8, "version:") == 0) {
    std::string_view v = std::string_view(lines[i].text).substr(8);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    if (v != "1") {
      *error = at(lines[i].number, "only LDIF version 1 is supported");
      return false;
    }
    ++i;
  }
  while (i < lines.size()) {
    if (lines[i].text.empty()) {
      ++i;
      continue;
    }
    Attribute dn;
    if (!parseAttribute(lines[i], &dn, error)) return false;
    if (!sameType(dn.type, "dn") || !dn.options.empty()) {
      *error = at(lines[i].number, "a record must start with \"dn:\"");
      return false;
    }
    // An empty DN passes, since dnKey gives "" for it as it does for a broken one.
    if (ldap::dnKey(dn.value).empty() && !dn.value.empty()) {
      *error = at(lines[i].number, quoted(shown(dn.value, 200)) + " is not a DN");
      return false;
    }
    Entry entry;
    entry.line = lines[i].number;
    entry.dn = std::move(dn.value);
    // A record's attributes run up to the next blank line or the end of the input.
    for (++i; i < lines.size() && !lines[i].text.empty(); ++i) {
      Attribute attribute;
      if (!parseAttribute(lines[i], &attribute, error)) return false;
      if (sameType(attribute.type, "changetype") || sameType(attribute.type, "control")) {
        *error = at(lines[i].number, "change records (\"" + attribute.type +
                                         ":\") are not supported; import a content export");
        return false;
      }
      if (sameType(attribute.type, "dn")) {
        *error = at(lines[i].number, "a second \"dn:\" in one record (records are separated by a blank line)");
        return false;
      }
      entry.attributes.push_back(std::move(attribute));
    }
    if (entry.attributes.empty()) {
      *error = at(entry.line, "the record of \"" + shown(entry.dn, 200) + "\" has no attributes");
      return false;
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

namespace {

// Only "TRUE" in any ASCII case is true; "1", "yes" or an absent value are false.
bool truth(const std::string& value) { return sameType(value, "TRUE"); }

class Importer {
 public:
  Importer(DkDirectory* directory, const std::vector<Entry>& entries, ImportReport* report)
      : directory_(directory), entries_(entries), report_(report) {}

  void run() {
    // Read before anything is added, so addGroup can tell groups the directory already had from
    // groups this import creates.
    existingGroups_ = column("groups", "Name", nullptr);
    // Domains before users (a user names its domain); servers before jobs;
    // every principal before memberships and consumers.
    for (const Entry& e : entries_)
      if (e.hasClass("znbDomain")) addDomain(e);
    // Read after the domain pass, so domains just imported count when naming users.
    column("domains", "Name", &loginDomains_);
    for (const Entry& e : entries_) {
      if (e.hasClass("znbDomain")) continue;
      if (e.hasClass("groupOfNames")) {
        addGroup(e);
      } else if (e.hasClass("inetOrgPerson") || e.hasClass("posixAccount")) {
        addUser(e);
      } else if (e.hasClass("znbIdentity")) {
        addSubject(e);
      } else if (e.hasClass("znbServer")) {
        addServer(e);
      } else if (e.hasClass("znbLogin")) {
        addLogin(e);
      } else if (e.hasClass("znbCredential")) {
        skip(e, "stored credentials are encoded under the exporting site's key; store them again with "
                "`znb directory map-credentials`");
      } else if (!e.hasClass("znbDeployedJob")) {
        if (e.hasClass("organizationalUnit") || e.hasClass("organization") || e.hasClass("dcObject") ||
            e.hasClass("domain") || e.hasClass("container")) {
          ++report_->containers;
        } else {
          skip(e, "no user, group, domain, login, subject, server or job object class");
        }
      }
    }
    // Jobs need their server's name in names_, which addServer fills only in the pass above.
    for (const Entry& e : entries_)
      if (e.hasClass("znbDeployedJob")) addJob(e);
    // Memberships and consumers are added only for groups and logins taken in this run, and only
    // after every user and group has its name in names_.
    for (const Entry& e : entries_) {
      if (e.hasClass("groupOfNames") && groupsAdded_.count(ldap::dnKey(e.dn))) addMembers(e);
      if (e.hasClass("znbLogin") && loginsAdded_.count(ldap::dnKey(e.dn))) addConsumers(e);
    }
  }

 private:
  // The values of the column `name` of the table `what`; with `loginDomains`,
  // the names of domains that are part of the login go there.
  std::set<std::string> column(const char* what, const char* name, std::set<std::string>* loginDomains) {
    std::set<std::string> values;
    std::vector<std::vector<std::string>> rows;
    // The first row is the header; a failed list or an empty table gives an empty set.
    if (dkDirectoryList(directory_, what, &rows) != 0 || rows.empty()) return values;
    const auto index = [&](const char* header) {
      size_t i = 0;
      while (i < rows[0].size() && rows[0][i] != header) ++i;
      return i;
    };
    const size_t at = index(name);
    const size_t partOfLogin = index("Part Of Login");
    for (size_t r = 1; r < rows.size(); ++r) {
      if (at < rows[r].size()) values.insert(rows[r][at]);
      // A domain counts as part of the login only when its cell is exactly "true".
      if (loginDomains != nullptr && partOfLogin < rows[r].size() && rows[r][partOfLogin] == "true")
        loginDomains->insert(rows[r][at]);
    }
    return values;
  }

  void skip(const Entry& e, const std::string& why) { report_->skipped.push_back(e.dn + ": " + why); }

  // Records a failed call; true when it succeeded.
  bool ok(const Entry& e, int result) {
    // The directory's last error message becomes the skip reason.
    if (result != 0) skip(e, dkDirectoryGetErrorMessage(directory_));
    return result == 0;
  }

  // The name of `e` (`attribute`), or false with the entry skipped.
  bool named(const Entry& e, const char* attribute, std::string* name) {
    *name = e.first(attribute);
    if (name->empty()) skip(e, std::string("no ") + attribute + " to name it by");
    return !name->empty();
  }

  void addDomain(const Entry& e) {
    std::string name;
    if (!named(e, "cn", &name)) return;
    if (ok(e, dkDirectoryAddDomain(directory_, name.c_str(), e.first("description").c_str(),
                                   truth(e.first("znbPartOfLogin")), truth(e.first("znbCaseSensitive")),
                                   truth(e.first("znbUpn"))))) {
      ++report_->domains;
    }
  }

  void addUser(const Entry& e) {
    std::string name;
    if (!named(e, "uid", &name)) return;
    const std::string domain = e.first("znbDomainName");
    // Users are added with an empty password; an empty znbDomainName passes nullptr rather than
    // "".
    if (!ok(e, dkDirectoryAddUser(directory_, name.c_str(), "", e.first("description").c_str(),
                                  domain.empty() ? nullptr : domain.c_str()))) {
      return;
    }
    ++report_->users;
    // A user of a domain that is part of the login is named with it.
    names_[ldap::dnKey(e.dn)] = loginDomains_.count(domain) ? name + "@" + domain : name;
    // The trusted flag is set by the bare uid, not by the domain-qualified name.
    if (truth(e.first("znbTrusted"))) ok(e, dkDirectorySetTrusted(directory_, name.c_str(), 1));
  }

  void addGroup(const Entry& e) {
    std::string name;
    if (!named(e, "cn", &name)) return;
    // The groups every directory is made with take the file's members.
    if (!existingGroups_.count(name)) {
      if (!ok(e, dkDirectoryAddGroup(directory_, name.c_str(), e.first("description").c_str()))) return;
      ++report_->groups;
    }
    names_[ldap::dnKey(e.dn)] = name;
    groupsAdded_.insert(ldap::dnKey(e.dn));
  }

  void addSubject(const Entry& e) {
    std::string name;
    if (named(e, "cn", &name) &&
        ok(e, dkDirectoryAddSubject(directory_, name.c_str(), e.first("description").c_str()))) {
      ++report_->subjects;
    }
  }

  void addServer(const Entry& e) {
    // The record is filled before the name check; an entry without cn is skipped before the server
    // is added.
    DkServerRecord s{e.first("znbServerType"), e.first("cn"),          e.first("description"),
                     e.first("znbProtocol"),   e.first("znbHost"),     e.first("znbPort"),
                     e.first("znbDomainName"), e.first("znbAuthType"), e.first("znbProxyURL")};
    std::string name;
    if (!named(e, "cn", &name)) return;
    if (ok(e, dkDirectoryAddServer(directory_, &s))) {
      ++report_->servers;
      // Only a server that was added gets a name here, so jobs below a failed server are skipped.
      names_[ldap::dnKey(e.dn)] = name;
    }
  }

  void addJob(const Entry& e) {
    // A job lies right below its server's entry.
    const std::string key = ldap::dnKey(e.dn);
    size_t comma = 0;
    while (comma < key.size() && key[comma] != ',') comma += key[comma] == '\\' ? 2 : 1;
    // A key with no unescaped comma, including the empty key of a broken DN, has no parent and is
    // skipped.
    const auto server = comma >= key.size() ? names_.end() : names_.find(key.substr(comma + 1));
    if (server == names_.end()) {
      skip(e, "not below an imported server entry");
      return;
    }
    if (ok(e, dkDirectoryAddDeployedJob(directory_, server->second.c_str(), e.first("znbJobPath").c_str(),
                                        e.first("znbDeployedFile").c_str()))) {
      ++report_->jobs;
    }
  }

  void addLogin(const Entry& e) {
    std::string name;
    if (named(e, "cn", &name) && ok(e, dkDirectoryAddLogin(directory_, name.c_str(), e.first("description").c_str()))) {
      ++report_->logins;
      loginsAdded_.insert(ldap::dnKey(e.dn));
    }
  }

  // The name of the imported user or group at `dn`, or "" with the reason
  // recorded against `e`.
  std::string principal(const Entry& e, const std::string& dn, const char* role) {
    const std::string key = ldap::dnKey(dn);
    // An unparsable DN gives an empty key, which is never looked up.
    const auto found = key.empty() ? names_.end() : names_.find(key);
    if (found != names_.end()) return found->second;
    skip(e, std::string(role) + " \"" + dn + "\" is no imported user or group");
    return "";
  }

  void addMembers(const Entry& e) {
    // Groups reach here only through groupsAdded_, so the key was stored by addGroup.
    const std::string group = names_[ldap::dnKey(e.dn)];
    for (const std::string& dn : e.values("member")) {
      const std::string member = principal(e, dn, "member");
      if (member.empty() || !ok(e, dkDirectoryAddMember(directory_, group.c_str(), member.c_str()))) continue;
      // Each added member counts once, toward administrators when the group is "ADMINISTRATORS"
      // and toward members otherwise.
      ++(group == "ADMINISTRATORS" ? report_->administrators : report_->members);
    }
  }

  void addConsumers(const Entry& e) {
    // The login is found again by its cn, the name addLogin created it with.
    const std::string login = e.first("cn");
    for (const std::string& dn : e.values("znbConsumer")) {
      const std::string consumer = principal(e, dn, "consumer");
      if (!consumer.empty() && ok(e, dkDirectoryAddLoginConsumer(directory_, login.c_str(), consumer.c_str())))
        ++report_->consumers;
    }
  }

  DkDirectory* directory_;
  const std::vector<Entry>& entries_;
  ImportReport* report_;
  // Sets of group names (existing, login domains) and of DN keys (groups and logins taken in this
  // run).
  std::set<std::string> existingGroups_, loginDomains_, groupsAdded_, loginsAdded_;
  std::map<std::string, std::string> names_;  // DN key -> user, group or server name
};

}  // namespace

// The report is filled in place: counts rise with each added object and skipped holds one "DN:
// reason" text per failure.
void import(DkDirectory* directory, const std::vector<Entry>& entries, ImportReport* report) {
  Importer(directory, entries, report).run();
}

}  // namespace hvtk::ldif
