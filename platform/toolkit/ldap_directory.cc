// The LDAP back end: authentication and the queries of the subject layer
// over the mapping described in ldap_directory.h.

#include "ldap_directory.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "directory_text.h"
#include "hvtk.h"
#include "ldap_connection.h"
#include "ldap_text.h"

namespace hvtk::ldap {

namespace {

// An entry counts as a user when either object class is present. Every user lookup ANDs this
// filter with its own uid, domain or member terms, and entryById uses it as the base-scope filter
// that decides whether a DN is a user.
constexpr char kUserFilter[] = "(|(objectClass=inetOrgPerson)(objectClass=posixAccount))";
// The group filter is ORed with kUserFilter wherever a query may return users or groups.
// isGroupEntry checks the same class, ignoring case, to tell the two apart in the results.
constexpr char kGroupFilter[] = "(objectClass=groupOfNames)";
// Compared exactly, with case, against a group's name. A group with this name is left out of
// walkUp, gets depth 0 in allGroups, and lists every user in membersOf.
constexpr char kPublic[] = "PUBLIC";
// fillRecord marks a user as admin when any group reached by the nested walk has exactly this
// name.
constexpr char kAdministrators[] = "ADMINISTRATORS";
// Used for an invalid name, an unknown user and a refused bind alike, so the text never tells
// which of the three happened.
constexpr char kBadCredentials[] = "The user name or password is wrong.";
// Bound on nesting walks: a cycle of groups must not make a query run on.
constexpr int kMaxDepth = 1000;
// Values per OR filter when walking the nesting.
constexpr size_t kFilterChunk = 100;

// A user or group entry as the queries need it.
struct Principal {
  // The DN as the server returned it. This is what rows carry as their identifier.
  std::string dn;
  // dnKey of dn. Every map, set and equality check on DNs in this file goes through this key
  // rather than the raw DN.
  std::string key;
  // Set from the objectClass values by isGroupEntry, not from the filter the entry was found with.
  bool isGroup = false;
  std::string name;
  std::string description;
  std::string domain;
  // Only authenticateTrusted reads this: a user with the flag may sign in by OS account without a
  // password.
  bool trusted = false;
  // Empty unless the search asked for "member". kPrincipalAttributes does not ask for it, so
  // principals from entryById, resolveUser and walkUp have no members.
  std::vector<std::string> members;  // groups: member DNs as stored
};

// objectClass values are lowercased before comparing, so "groupOfNames" and "GROUPOFNAMES" both
// count.
bool isGroupEntry(const Entry& entry) {
  for (const std::string& c : entry.values("objectClass")) {
    if (asciiLower(c) == "groupofnames") return true;
  }
  return false;
}

// Takes the name from cn for groups and from uid for users; first() yields "" when the attribute
// is absent. The fields are read before entry.dn is moved out. Members are copied only for groups;
// if "member" came back under several spellings, the last one wins.
Principal principalOf(Entry&& entry) {
  Principal p;
  p.isGroup = isGroupEntry(entry);
  p.name = p.isGroup ? entry.first("cn") : entry.first("uid");
  p.description = entry.first("description");
  p.domain = entry.first("znbDomainName");
  p.trusted = entry.flag("znbTrusted");
  if (p.isGroup) {
    for (const auto& attribute : entry.attributes) {
      if (asciiLower(attribute.first) == "member") p.members = attribute.second;
    }
  }
  p.dn = std::move(entry.dn);
  p.key = dnKey(p.dn);
  return p;
}

// The attributes principalOf needs, minus "member". Callers that need members (allGroups,
// allPrincipals) add it themselves.
const std::vector<const char*> kPrincipalAttributes = {"objectClass", "uid", "cn", "description", "znbDomainName",
                                                       "znbTrusted"};

// Sorting by name as the embedded directory does: ignoring ASCII case, then
// exactly, then by identifier.
template <typename Row>
void sortByName(std::vector<Row>* rows) {
  // Row must have name and id. The order is lowercase name, then exact name, then id: "alice" <
  // "Bob" < "bob".
  std::sort(rows->begin(), rows->end(), [](const Row& a, const Row& b) {
    const std::string la = asciiLower(a.name);
    const std::string lb = asciiLower(b.name);
    if (la != lb) return la < lb;
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  });
}

// Shared by refuse and by makeLdapDirectory when creation is asked for.
std::string readOnlyText(const std::string& location) {
  return "The LDAP directory " + location +
         " is read-only here: edit it with the directory server's own tools (ldapadd, ldapmodify).";
}

}  // namespace

// A read-only DirectoryBackend over an LDAP server. Each query runs through the service-bound
// search_ pool; only a user's password check uses binds_. Administrative calls all fail with
// readOnlyText.
class LdapDirectory : public DirectoryBackend {
 public:
  // The pools keep references to location_ and options_. Those members are declared, and so
  // initialised, before search_ and binds_, and they live as long as the object.
  LdapDirectory(LdapLocation location, LdapOptions options)
      : location_(std::move(location)),
        options_(std::move(options)),
        text_(location_.text()),
        search_(location_, options_, true),
        binds_(location_, options_, false) {}

  // text_ is computed once in the constructor from location_.
  std::string location() const override { return text_; }

  // The user is found by name through the service account, then their DN is bound with the
  // password on a binds_ connection, and finally the record is filled (domain, UPN, admin flag)
  // through the service account again.
  AuthFailure authenticate(const std::string& user, const Secret& password, UserRecord* out,
                           std::string* error) override {
    // LDAP reads a simple bind without a password as an anonymous bind
    // that succeeds: it never reaches the server.
    std::string ignored;
    // A name checkName rejects never reaches the server and reads as bad credentials.
    if (user.empty() || password.empty() || !checkName("user name", user, &ignored)) {
      *error = kBadCredentials;
      return AuthFailure::kBadCredentials;
    }
    std::optional<Principal> found;
    // A search failure means the directory could not answer, which is kUnavailable, not a wrong
    // password.
    if (!resolveUser(user, &found, error)) return AuthFailure::kUnavailable;
    if (!found) {
      *error = kBadCredentials;
      return AuthFailure::kBadCredentials;
    }
    bool invalid = false;
    // The bind runs on the separate, non-service pool: a simple bind changes a connection's
    // identity, so binding on a search_ connection would leave it bound as this user.
    if (!binds_.run([&](Connection& c, std::string* error) { return c.bind(found->dn, password, &invalid, error); },
                    error)) {
      // invalid is set only when the server refused the credentials. Any other bind failure
      // (network, TLS) is reported as kUnavailable with the connection's text.
      if (invalid) {
        *error = kBadCredentials;
        return AuthFailure::kBadCredentials;
      }
      return AuthFailure::kUnavailable;
    }
    return fillRecord(*found, out, error) ? AuthFailure::kNone : AuthFailure::kUnavailable;
  }

  // No password is checked here. The OS account is resolved like a typed name, and it passes only
  // when the entry's znbTrusted flag reads TRUE.
  AuthFailure authenticateTrusted(const std::string& osAccount, UserRecord* out, std::string* error) override {
    std::optional<Principal> found;
    if (!resolveUser(osAccount, &found, error)) return AuthFailure::kUnavailable;
    if (!found || !found->trusted) {
      *error = "The account '" + osAccount + "' is not a trusted account of the directory.";
      return AuthFailure::kBadCredentials;
    }
    return fillRecord(*found, out, error) ? AuthFailure::kNone : AuthFailure::kUnavailable;
  }

  // The id is a DN. Groups are excluded (includeGroups false), and a DN outside the base counts as
  // not found.
  AuthFailure findActiveUser(const std::string& id, UserRecord* out, std::string* error) override {
    std::optional<Principal> found;
    if (!entryById(id, false, &found, error)) return AuthFailure::kUnavailable;
    if (!found) {
      *error = "There is no user with the identifier '" + id + "'.";
      return AuthFailure::kBadCredentials;
    }
    return fillRecord(*found, out, error) ? AuthFailure::kNone : AuthFailure::kUnavailable;
  }

  bool ping(std::string* error) override {
    return search_.run(
        [&](Connection& c, std::string* error) {
          // A base-scope read of the base DN that asks for attribute "1.1", meaning no attributes.
          // It proves the connection, TLS and service bind work without transferring data.
          return c.search(location_.baseDn, LDAP_SCOPE_BASE, "(objectClass=*)", {"1.1"}, [](Entry&&) {}, error);
        },
        error);
  }

  // Rows sort by lowercase name, then exact name, so "Corp" comes before "corp".
  bool domains(std::vector<DomainRow>* rows, std::string* error) override {
    std::vector<DomainRow> result;
    if (!searchAll("(objectClass=znbDomain)", {"cn", "description", "znbPartOfLogin", "znbCaseSensitive", "znbUpn"},
                   [&](Entry&& e) {
                     result.push_back(DomainRow{e.first("cn"), e.first("description"), e.flag("znbPartOfLogin"),
                                                e.flag("znbCaseSensitive"), e.flag("znbUpn")});
                   },
                   error)) {
      return false;
    }
    std::sort(result.begin(), result.end(), [](const DomainRow& a, const DomainRow& b) {
      const std::string la = asciiLower(a.name), lb = asciiLower(b.name);
      return la != lb ? la < lb : a.name < b.name;
    });
    *rows = std::move(result);
    return true;
  }

  // The result holds every groupOfNames under the base, plus a made-up PUBLIC row when the
  // directory has none. Each row carries its depth: the length of its longest chain of containing
  // groups.
  bool allGroups(std::vector<GroupRow>* rows, std::string* error) override {
    std::vector<Principal> groups;
    if (!searchAll(kGroupFilter, {"objectClass", "cn", "description", "member"},
                   [&](Entry&& e) { groups.push_back(principalOf(std::move(e))); }, error)) {
      return false;
    }
    // A group's depth: its longest chain of containing groups.
    std::map<std::string, std::vector<size_t>> parents;  // group key -> indexes of groups holding it
    for (size_t i = 0; i < groups.size(); ++i) {
      for (const std::string& member : groups[i].members) parents[dnKey(member)].push_back(i);
    }
    std::vector<int> depth(groups.size(), -1);
    std::vector<bool> walking(groups.size(), false);
    // This is a memoised DFS over parents. For example, if A holds B and B holds C, then depth(C)
    // = depth(B)+1 = (depth(A)+1)+1 = 2, and A, held by nothing, is 0.
    std::function<int(size_t, int)> depthOf = [&](size_t i, int guard) -> int {
      if (depth[i] >= 0) return depth[i];
      // Revisiting a group already on the current path scores 0 for that step, so a cycle ends the
      // walk. The guard also cuts chains longer than kMaxDepth. Groups on a cycle may get depths
      // that depend on where the walk entered.
      if (walking[i] || guard > kMaxDepth) return 0;  // a cycle made by hand
      walking[i] = true;
      int deepest = 0;
      const auto up = parents.find(groups[i].key);
      if (up != parents.end()) {
        for (size_t parent : up->second) deepest = std::max(deepest, depthOf(parent, guard + 1) + 1);
      }
      walking[i] = false;
      depth[i] = deepest;
      return deepest;
    };
    std::vector<GroupRow> result;
    bool hasPublic = false;
    for (size_t i = 0; i < groups.size(); ++i) {
      // A real PUBLIC group always gets depth 0, whatever holds it.
      hasPublic = hasPublic || groups[i].name == kPublic;
      result.push_back(GroupRow{groups[i].dn, groups[i].name, groups[i].description,
                                groups[i].name == kPublic ? 0 : depthOf(i, 0)});
    }
    // The made-up group has the DN cn=PUBLIC,<base> and depth 0.
    if (!hasPublic) result.push_back(virtualPublic());
    sortByName(&result);
    *rows = std::move(result);
    return true;
  }

  bool publicGroup(GroupRow* row, std::string* error) override {
    std::optional<Principal> group;
    // A real group named PUBLIC is preferred; otherwise the made-up row is returned, so this
    // succeeds even without one.
    if (!groupByName(kPublic, &group, error)) return false;
    *row = group ? GroupRow{group->dn, group->name, group->description, 0} : virtualPublic();
    return true;
  }

  bool groupsOf(const std::string& principalId, bool nested, std::vector<GroupRow>* rows,
                std::string* error) override {
    std::optional<Principal> start;
    if (!entryById(principalId, true, &start, error)) return false;
    if (!start) {
      *error = "There is no user or group with the identifier '" + principalId + "'.";
      return false;
    }
    std::vector<GroupRow> result;
    // With nested false, only the groups that list the principal directly come back, all at depth
    // 1.
    if (!walkUp(start->dn, nested, &result, error)) return false;
    // Stable, so rows equal in depth and name keep walkUp's order.
    std::stable_sort(result.begin(), result.end(), [](const GroupRow& a, const GroupRow& b) {
      if (a.depth != b.depth) return a.depth < b.depth;
      const std::string la = asciiLower(a.name), lb = asciiLower(b.name);
      return la != lb ? la < lb : a.name < b.name;
    });
    *rows = std::move(result);
    return true;
  }

  bool membersOf(const std::string& groupId, bool nested, std::vector<EntityRow>* rows, std::string* error) override {
    std::optional<Principal> group;
    // The group found here was read without "member", so its members come from its entry in the
    // everyone map below.
    if (!entryById(groupId, true, &group, error)) return false;
    if (!group || !group->isGroup) {
      *error = "There is no group with the identifier '" + groupId + "'.";
      return false;
    }
    std::map<std::string, Principal> everyone;
    if (!allPrincipals(&everyone, error)) return false;
    std::vector<EntityRow> result;
    // This also covers the made-up PUBLIC group from entryById, which has no entry in the
    // directory. Only users are listed, never groups.
    if (group->name == kPublic) {
      // Every user belongs to the public group without being listed.
      for (const auto& [key, p] : everyone) {
        if (!p.isGroup) result.push_back(EntityRow{p.dn, p.name, p.description, false});
      }
    } else {
      // The group must also be in the full read. If it was removed between the two searches, the
      // call fails rather than returning nothing.
      const auto self = everyone.find(group->key);
      if (self == everyone.end()) {
        *error = "The group '" + group->name + "' went away while its members were read.";
        return false;
      }
      // seen starts with the group itself, so a cycle back to it never lists it as its own member.
      std::set<std::string> seen{group->key};
      std::vector<const Principal*> frontier{&self->second};
      // This is breadth-first: each member appears once, at the first level it is reached.
      for (int depth = 0; !frontier.empty() && depth < kMaxDepth; ++depth) {
        std::vector<const Principal*> next;
        for (const Principal* holder : frontier) {
          for (const std::string& member : holder->members) {
            const auto found = everyone.find(dnKey(member));
            // Members outside the base, of other classes, or already listed are skipped.
            if (found == everyone.end() || !seen.insert(found->first).second) continue;
            const Principal& p = found->second;
            result.push_back(EntityRow{p.dn, p.name, p.description, p.isGroup});
            // Without nested, only direct members are listed, and the loop ends after one level.
            if (nested && p.isGroup) next.push_back(&p);
          }
        }
        frontier = std::move(next);
      }
    }
    sortByName(&result);
    *rows = std::move(result);
    return true;
  }

  bool lookupById(const std::string& id, bool includeGroups, EntityRow* row, std::string* error) override {
    std::optional<Principal> found;
    if (!entryById(id, includeGroups, &found, error)) return false;
    if (!found) {
      *error = std::string("There is no user") + (includeGroups ? " or group" : "") + " with the identifier '" + id +
               "'.";
      return false;
    }
    *row = EntityRow{found->dn, found->name, found->description, found->isGroup};
    return true;
  }

  bool lookupByName(const std::string& name, bool includeGroups, EntityRow* row, std::string* error) override {
    std::optional<Principal> found;
    if (!resolveUser(name, &found, error)) return false;
    // Users are tried first, so a user and a group with the same name resolve to the user.
    if (!found && includeGroups && !groupByName(name, &found, error)) return false;
    if (!found) {
      *error = std::string("There is no user") + (includeGroups ? " or group" : "") + " named '" + name + "'.";
      return false;
    }
    *row = EntityRow{found->dn, found->name, found->description, found->isGroup};
    return true;
  }

  // znbIdentity entries are listed as subjects with isGroup false, named by their cn.
  bool definedSubjects(std::vector<EntityRow>* rows, std::string* error) override {
    std::vector<EntityRow> result;
    if (!searchAll("(objectClass=znbIdentity)", {"cn", "description"},
                   [&](Entry&& e) { result.push_back(EntityRow{e.dn, e.first("cn"), e.first("description"), false}); },
                   error)) {
      return false;
    }
    sortByName(&result);
    *rows = std::move(result);
    return true;
  }

  bool pmapsOf(const std::string& consumerId, std::vector<PmapRow>* rows, std::string* error) override {
    std::optional<Principal> consumer;
    if (!entryById(consumerId, true, &consumer, error)) return false;
    if (!consumer) {
      *error = "There is no user or group with the identifier '" + consumerId + "'.";
      return false;
    }
    std::vector<PmapRow> result;
    // The match is on the consumer's DN as the entry returned it, so a znbConsumer value spelled
    // differently may not match on the server.
    if (!searchAll("(&(objectClass=znbLogin)(znbConsumer=" + escapeFilterValue(consumer->dn) + "))",
                   {"cn", "description"},
                   [&](Entry&& e) { result.push_back(PmapRow{e.dn, e.first("cn"), e.first("description")}); },
                   error)) {
      return false;
    }
    sortByName(&result);
    *rows = std::move(result);
    return true;
  }

  bool pmapConsumers(const std::string& pmapName, std::vector<EntityRow>* rows, std::string* error) override {
    std::vector<Entry> logins;
    if (!searchAll("(&(objectClass=znbLogin)(cn=" + escapeFilterValue(pmapName) + "))", {"cn", "znbConsumer"},
                   [&](Entry&& e) { logins.push_back(std::move(e)); }, error)) {
      return false;
    }
    if (logins.empty()) {
      *error = "There is no principal map named '" + pmapName + "'.";
      return false;
    }
    std::vector<EntityRow> result;
    // Only the first login returned with this cn is used. Consumer DNs that no longer resolve, or
    // lie outside the base, are dropped without an error.
    for (const std::string& dn : logins.front().values("znbConsumer")) {
      std::optional<Principal> consumer;
      if (!entryById(dn, true, &consumer, error)) return false;
      if (consumer) result.push_back(EntityRow{consumer->dn, consumer->name, consumer->description, consumer->isGroup});
    }
    sortByName(&result);
    *rows = std::move(result);
    return true;
  }

  // This gathers the credentials of every login whose consumer is the user, one of their groups at
  // any depth, or the public group. The credentials are ordered so that those of nearer consumers
  // come first.
  bool principals(const std::string& userId, std::vector<PrincipalRow>* rows, std::string* error) override {
    std::optional<Principal> user;
    if (!entryById(userId, false, &user, error)) return false;
    if (!user) {
      *error = "There is no user with the identifier '" + userId + "'.";
      return false;
    }
    // Consumers by nearness: the user, its groups nearest first, then the
    // public group that holds everyone.
    std::vector<GroupRow> groups;
    if (!walkUp(user->dn, true, &groups, error)) return false;
    GroupRow everyone;
    if (!publicGroup(&everyone, error)) return false;
    // emplace never overwrites: the user keeps 0, and each group keeps the depth walkUp first gave
    // it.
    std::map<std::string, int> nearness{{user->key, 0}};
    for (const GroupRow& g : groups) nearness.emplace(dnKey(g.id), g.depth);
    // 1000000 is above any depth walkUp can give (at most kMaxDepth), so logins of the public
    // group sort after all others.
    nearness.emplace(dnKey(everyone.id), 1000000);
    struct Login {
      int depth;
      std::string name;
      std::string dn;
    };
    std::vector<Login> logins;
    std::vector<std::string> consumers;
    for (const auto& [key, depth] : nearness) consumers.push_back(key);
    // Consumers are split into OR filters of at most kFilterChunk. For example, 250 consumers give
    // three searches of 100, 100 and 50.
    for (size_t at = 0; at < consumers.size(); at += kFilterChunk) {
      std::string filter = "(&(objectClass=znbLogin)(|";
      for (size_t i = at; i < std::min(consumers.size(), at + kFilterChunk); ++i) {
        filter += "(znbConsumer=" + escapeFilterValue(consumers[i]) + ")";
      }
      filter += "))";
      if (!searchAll(filter, {"cn", "znbConsumer"},
                     [&](Entry&& e) {
                       // A login none of whose consumers is in nearness keeps 1 << 30 and sorts
                       // last.
                       int nearest = 1 << 30;
                       for (const std::string& c : e.values("znbConsumer")) {
                         const auto found = nearness.find(dnKey(c));
                         if (found != nearness.end()) nearest = std::min(nearest, found->second);
                       }
                       const std::string key = dnKey(e.dn);
                       // A login listing consumers from different chunks comes back from more than
                       // one search. It is merged here, keeping its smallest depth. Finding it is
                       // a linear scan over the logins so far.
                       for (Login& l : logins) {
                         if (dnKey(l.dn) == key) {
                           l.depth = std::min(l.depth, nearest);
                           return;
                         }
                       }
                       logins.push_back(Login{nearest, e.first("cn"), e.dn});
                     },
                     error)) {
        return false;
      }
    }
    // Order is depth, then lowercase cn, then DN. Two logins with equal depth and name fall back
    // to comparing DNs.
    std::sort(logins.begin(), logins.end(), [](const Login& a, const Login& b) {
      if (a.depth != b.depth) return a.depth < b.depth;
      const std::string la = asciiLower(a.name), lb = asciiLower(b.name);
      return la != lb ? la < lb : a.dn < b.dn;
    });
    std::vector<PrincipalRow> result;
    for (const Login& login : logins) {
      struct Encoded {
        std::string domain;
        std::string user;
        Secret password;
      };
      std::vector<Encoded> encoded;
      // Credentials are the znbCredential children directly under the login, read with a one-level
      // search.
      if (!search_.run(
              [&](Connection& c, std::string* error) {
                // A retried run starts from an empty list, so no row is kept twice.
                encoded.clear();
                return c.search(login.dn, LDAP_SCOPE_ONELEVEL, "(objectClass=znbCredential)",
                                {"znbDomainName", "uid", "znbEncodedPassword"},
                                [&](Entry&& e) {
                                  encoded.push_back(Encoded{e.first("znbDomainName"), e.first("uid"),
                                                            Secret(e.first("znbEncodedPassword"))});
                                  // The entry's raw attribute values, the encoded password
                                  // included, are wiped once the row has taken its copies.
                                  for (auto& attribute : e.attributes) {
                                    for (std::string& v : attribute.second) OPENSSL_cleanse(v.data(), v.size());
                                  }
                                },
                                error);
              },
              error)) {
        return false;
      }
      // std::sort is not stable: two credentials whose domains differ only in case come out in no
      // fixed order.
      std::sort(encoded.begin(), encoded.end(), [](const Encoded& a, const Encoded& b) {
        return asciiLower(a.domain) < asciiLower(b.domain);
      });
      for (const Encoded& row : encoded) {
        // The buffer starts zeroed and is one byte longer than the length handed to the decoder,
        // so plain stays terminated for the Secret built from it.
        std::vector<char> plain(row.password.size() + 1);
        const int rc = asDecodePW(row.password.c_str(), plain.data(), static_cast<int>(row.password.size()));
        Secret decoded(plain.data());
        OPENSSL_cleanse(plain.data(), plain.size());
        // A failure is only checked after the buffer is wiped, so the buffer is cleared on both
        // paths.
        if (rc != 0) {
          *error = "The stored password for domain '" + row.domain + "' cannot be decoded: " + asPWLastError();
          return false;
        }
        result.push_back(PrincipalRow{row.domain, row.user, std::move(decoded)});
      }
    }
    *rows = std::move(result);
    return true;
  }

  bool servers(const std::string& type, std::vector<DkServerRecord>* rows, std::string* error) override {
    std::vector<DkServerRecord> result;
    // With an empty type, every znbServer entry is listed.
    const std::string filter = type.empty() ? std::string("(objectClass=znbServer)")
                                            : "(&(objectClass=znbServer)(znbServerType=" +
                                                  escapeFilterValue(type) + "))";
    if (!searchAll(filter, kServerAttributes, [&](Entry&& e) { result.push_back(serverOf(e)); }, error)) return false;
    // The attribute matches exactly, but a server may compare more loosely.
    if (!type.empty()) {
      // The server may match znbServerType without regard to case; only exact type matches are
      // kept.
      result.erase(std::remove_if(result.begin(), result.end(), [&](const auto& s) { return s.type != type; }),
                   result.end());
    }
    sortServers(&result);
    *rows = std::move(result);
    return true;
  }

  bool server(const std::string& name, const std::string& type, DkServerRecord* row, std::string* error) override {
    std::vector<DkServerRecord> result;
    std::string filter = "(&(objectClass=znbServer)(cn=" + escapeFilterValue(name) + ")";
    if (!type.empty()) filter += "(znbServerType=" + escapeFilterValue(type) + ")";
    filter += ")";
    if (!searchAll(filter, kServerAttributes, [&](Entry&& e) { result.push_back(serverOf(e)); }, error)) return false;
    // When type is empty and several servers share the name, the one with the smallest type,
    // compared exactly, is returned.
    std::sort(result.begin(), result.end(),
              [](const DkServerRecord& a, const DkServerRecord& b) { return a.type < b.type; });
    if (result.empty()) {
      *error = "There is no server named '" + name + "'" + (type.empty() ? "" : " of type '" + type + "'") + ".";
      return false;
    }
    *row = std::move(result.front());
    return true;
  }

  bool deployedJob(const std::string& serverName, const std::string& path, DkServerRecord* server,
                   std::string* deployedFile, std::string* error) override {
    std::map<std::string, std::string> files;  // server key -> deployed file
    // znbDeployedJob entries are searched for the path. Each one is expected to sit directly under
    // its server's entry, so its parent DN key becomes the server key.
    if (!searchAll("(&(objectClass=znbDeployedJob)(znbJobPath=" + escapeFilterValue(path) + "))",
                   {"znbJobPath", "znbDeployedFile"},
                   [&](Entry&& e) {
                     // The server's match may be looser than an exact match; only exact paths are
                     // kept.
                     if (e.first("znbJobPath") != path) return;
                     const std::string key = dnKey(e.dn);
                     // For example, for the key "cn=job,cn=srv,o=x" the comma sits at index 6, so
                     // the server key is "cn=srv,o=x".
                     const size_t comma = parentComma(key);
                     // When a server holds several entries for the path, emplace keeps the first
                     // one returned.
                     if (comma != std::string::npos) files.emplace(key.substr(comma + 1), e.first("znbDeployedFile"));
                   },
                   error)) {
      return false;
    }
    std::vector<std::pair<DkServerRecord, std::string>> candidates;
    if (!files.empty()) {
      std::string filter = "(objectClass=znbServer)";
      if (!serverName.empty()) filter = "(&" + filter + "(cn=" + escapeFilterValue(serverName) + "))";
      // Servers are matched to the collected files by DN key. Servers without the job are ignored.
      if (!searchAll(filter, kServerAttributes,
                     [&](Entry&& e) {
                       const auto found = files.find(dnKey(e.dn));
                       if (found != files.end()) candidates.emplace_back(serverOf(e), found->second);
                     },
                     error)) {
        return false;
      }
    }
    // Order is lowercase name, then exact name, then type; the first candidate is returned.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      const std::string la = asciiLower(a.first.name), lb = asciiLower(b.first.name);
      if (la != lb) return la < lb;
      return a.first.name != b.first.name ? a.first.name < b.first.name : a.first.type < b.first.type;
    });
    if (candidates.empty()) {
      *error = "No server" + (serverName.empty() ? std::string() : " named '" + serverName + "'") +
               " deploys the job '" + path + "'.";
      return false;
    }
    *server = std::move(candidates.front().first);
    *deployedFile = std::move(candidates.front().second);
    return true;
  }

  // ---- Administration: the server's own tools edit an LDAP directory.
  bool getSettings(DkDirectorySettings*, std::string* error) override { return refuse(error); }
  // Every administrative call fails with readOnlyText and changes nothing.
  bool setSettings(const DkDirectorySettings&, std::string* error) override { return refuse(error); }
  bool addUser(const std::string&, const Secret&, const std::string&, const std::string&, std::string* error) override {
    return refuse(error);
  }
  bool setPassword(const std::string&, const Secret&, std::string* error) override { return refuse(error); }
  bool unlockUser(const std::string&, std::string* error) override { return refuse(error); }
  bool setTrusted(const std::string&, bool, std::string* error) override { return refuse(error); }
  bool addGroup(const std::string&, const std::string&, std::string* error) override { return refuse(error); }
  bool addMember(const std::string&, const std::string&, std::string* error) override { return refuse(error); }
  bool addDomain(const DomainRow&, std::string* error) override { return refuse(error); }
  bool addLogin(const std::string&, const std::string&, std::string* error) override { return refuse(error); }
  bool setLoginCredentials(const std::string&, const std::string&, const std::string&, const Secret&,
                           std::string* error) override {
    return refuse(error);
  }
  bool addLoginConsumer(const std::string&, const std::string&, std::string* error) override { return refuse(error); }
  bool addSubject(const std::string&, const std::string&, std::string* error) override { return refuse(error); }
  bool addServer(const DkServerRecord&, std::string* error) override { return refuse(error); }
  bool addDeployedJob(const std::string&, const std::string&, const std::string&, std::string* error) override {
    return refuse(error);
  }
  // Also refused: listing is an administrative call here.
  bool list(const std::string&, std::vector<std::vector<std::string>>*, std::string* error) override {
    return refuse(error);
  }

 private:
  // The same nine attributes are read for every server query, so that serverOf always finds what
  // it reads.
  static inline const std::vector<const char*> kServerAttributes = {
      "cn", "znbServerType", "description", "znbProtocol", "znbHost", "znbPort", "znbDomainName", "znbAuthType",
      "znbProxyURL"};

  // The fields are given by position in aggregate initialisation, so their order must follow
  // DkServerRecord's members.
  static DkServerRecord serverOf(const Entry& e) {
    return DkServerRecord{e.first("znbServerType"), e.first("cn"),        e.first("description"),
                          e.first("znbProtocol"),   e.first("znbHost"),   e.first("znbPort"),
                          e.first("znbDomainName"), e.first("znbAuthType"), e.first("znbProxyURL")};
  }

  // Order is lowercase name, then exact name, then type.
  static void sortServers(std::vector<DkServerRecord>* rows) {
    std::sort(rows->begin(), rows->end(), [](const DkServerRecord& a, const DkServerRecord& b) {
      const std::string la = asciiLower(a.name), lb = asciiLower(b.name);
      if (la != lb) return la < lb;
      return a.name != b.name ? a.name < b.name : a.type < b.type;
    });
  }

  // The comma that ends the first RDN of a DN key (skipping escaped ones).
  static size_t parentComma(const std::string& key) {
    // A backslash skips the character after it. For "cn=a\,b,o=x", the escaped comma at index 5 is
    // passed over and 7 is returned. Hex escapes such as \2C hold no comma, so they need no
    // special case.
    for (size_t i = 0; i < key.size(); ++i) {
      if (key[i] == '\\') {
        ++i;
      } else if (key[i] == ',') {
        return i;
      }
    }
    // npos means the key has a single RDN and so has no parent.
    return std::string::npos;
  }

  // Returns false, as every refused administrative call does.
  bool refuse(std::string* error) const {
    *error = readOnlyText(text_);
    return false;
  }

  GroupRow virtualPublic() const {
    // For the base "o=x", the DN is "cn=PUBLIC,o=x". entryById recognises exactly this DN,
    // compared by key.
    return GroupRow{"cn=" + std::string(kPublic) + "," + location_.baseDn, kPublic, "Every user", 0};
  }

  bool searchAll(const std::string& filter, const std::vector<const char*>& attributes,
                 const std::function<void(Entry&&)>& each, std::string* error) {
    // A retried run must not see the first run's entries twice: they are
    // collected per run and handed on at the end.
    std::vector<Entry> entries;
    // If the run fails, each is never called, even for entries read before the failure.
    if (!search_.run(
            [&](Connection& c, std::string* error) {
              // A retried run starts from an empty list, so no entry is kept twice.
              entries.clear();
              return c.search(location_.baseDn, LDAP_SCOPE_SUBTREE, filter, attributes,
                              [&](Entry&& e) { entries.push_back(std::move(e)); }, error);
            },
            error)) {
      return false;
    }
    for (Entry& e : entries) each(std::move(e));
    return true;
  }

  // Every user and group, by DN key.
  bool allPrincipals(std::map<std::string, Principal>* out, std::string* error) {
    // A copy, so that "member" can be added without changing the shared list.
    std::vector<const char*> attributes = kPrincipalAttributes;
    attributes.push_back("member");
    return searchAll(std::string("(|") + kUserFilter + kGroupFilter + ")", attributes,
                     [&](Entry&& e) {
                       Principal p = principalOf(std::move(e));
                       // An entry with an empty key is skipped; for duplicate keys, the first
                       // entry returned is kept.
                       if (!p.key.empty()) out->emplace(p.key, std::move(p));
                     },
                     error);
  }

  // The entry with DN `id` when it lies under the base and is a user (or,
  // with `includeGroups`, a group); nullopt otherwise.
  bool entryById(const std::string& id, bool includeGroups, std::optional<Principal>* found, std::string* error) {
    found->reset();
    std::string key;
    // A DN outside the base, or one dnUnder rejects, counts as not found without asking the
    // server. key receives the DN key used below.
    if (!dnUnder(id, location_.baseDn, &key)) return true;
    const std::string filter = includeGroups ? std::string("(|") + kUserFilter + kGroupFilter + ")" : kUserFilter;
    std::vector<Entry> entries;
    if (!search_.run(
            [&](Connection& c, std::string* error) {
              entries.clear();
              // A base-scope search at the DN itself. The filter alone decides whether the entry
              // qualifies, so a DN naming a group with includeGroups false gives no entries.
              return c.search(id, LDAP_SCOPE_BASE, filter, kPrincipalAttributes,
                              [&](Entry&& e) { entries.push_back(std::move(e)); }, error);
            },
            error)) {
      return false;
    }
    // The made-up public group is only considered when no real entry sits at its DN.
    if (!entries.empty()) {
      *found = principalOf(std::move(entries.front()));
    } else if (includeGroups && key == dnKey(virtualPublic().id)) {
      // The made-up public group answers to its identifier too.
      Principal p;
      // The made-up group is built to match virtualPublic().
      p.dn = virtualPublic().id;
      p.key = key;
      p.isGroup = true;
      p.name = kPublic;
      p.description = virtualPublic().description;
      *found = std::move(p);
    }
    return true;
  }

  bool groupByName(const std::string& name, std::optional<Principal>* found, std::string* error) {
    found->reset();
    std::string ignored;
    // A name checkName rejects is not found, and no search is made.
    if (!checkName("group name", name, &ignored)) return true;
    std::vector<Principal> groups;
    if (!searchAll(std::string("(&") + kGroupFilter + "(cn=" + escapeFilterValue(name) + "))", kPrincipalAttributes,
                   [&](Entry&& e) { groups.push_back(principalOf(std::move(e))); }, error)) {
      return false;
    }
    // cn may hold several names; the one asked for must be the group's name.
    for (Principal& g : groups) {
      // The group's name is its first cn value. The comparison ignores case, and the first
      // matching group, in server order, wins.
      if (asciiLower(g.name) == asciiLower(name)) {
        *found = std::move(g);
        break;
      }
    }
    return true;
  }

  // The user a typed name stands for: "name@domain" when that domain is part
  // of the login, else the plain name (users without a domain first, then
  // users of domains that are not part of the login).
  bool resolveUser(const std::string& typed, std::optional<Principal>* found, std::string* error) {
    found->reset();
    std::string ignored;
    // No valid name names an entry: nothing to ask the server.
    if (!checkName("user name", typed, &ignored)) return true;
    // Domains are read only when a name or an entry needs them: most
    // sign-ins name a user without a domain.
    std::vector<DomainRow> known;
    // domainsFailed records a failed read, with *error set. domainNamed then returns nullptr, so
    // every caller checks the flag after a lookup.
    bool domainsRead = false;
    bool domainsFailed = false;
    // The domains are read at most once per call. Returned row pointers stay valid because known
    // is never changed after that.
    const auto domainNamed = [&](const std::string& name) -> const DomainRow* {
      if (!domainsRead) {
        domainsRead = true;
        domainsFailed = !domains(&known, error);
      }
      for (const DomainRow& d : known) {
        if (asciiLower(d.name) == asciiLower(name)) return &d;
      }
      return nullptr;
    };
    std::vector<Principal> users;
    const auto matches = [&](const std::string& name, const std::string& filter, const DomainRow* domain,
                             bool anyDomain) -> bool {
      users.clear();
      return searchAll(std::string("(&") + kUserFilter + "(uid=" + escapeFilterValue(name) + ")" + filter + ")",
                       kPrincipalAttributes,
                       [&](Entry&& e) {
                         Principal p = principalOf(std::move(e));
                         const DomainRow* own = p.domain.empty() ? nullptr : domainNamed(p.domain);
                         // When a particular domain is asked for, entries whose domain resolves to
                         // another row, or to no row, are skipped.
                         if (!anyDomain && domain != nullptr && own != domain) return;
                         // uid compares ignoring case on the server; a
                         // case-sensitive domain wants the exact name.
                         const bool exact = own != nullptr && own->caseSensitive;
                         // For example, "Ann" matches uid "ann" unless the entry's domain is
                         // case-sensitive.
                         if (exact ? p.name != name : asciiLower(p.name) != asciiLower(name)) return;
                         users.push_back(std::move(p));
                       },
                       error);
    };
    const size_t at = typed.rfind('@');
    // The typed name is split at its last '@' when it is neither the first nor the last character.
    // "ann@corp" gives user "ann" in domain "corp"; "a@b@corp" gives user "a@b"; "@corp" and
    // "ann@" go straight to the plain-name search.
    if (at != std::string::npos && at > 0 && at + 1 < typed.size()) {
      const DomainRow* domain = domainNamed(typed.substr(at + 1));
      if (domainsFailed) return false;
      // When the domain is unknown or not part of the login, the whole typed text, '@' included,
      // is searched as a uid below.
      if (domain != nullptr && domain->partOfLogin) {
        if (!matches(typed.substr(0, at), "(znbDomainName=" + escapeFilterValue(domain->name) + ")", domain, false) ||
            domainsFailed) {
          return false;
        }
        pick(&users, found);
        return true;
      }
    }
    if (!matches(typed, "", nullptr, true) || domainsFailed) return false;
    // Users of a domain that is part of the login are dropped here: they must type name@domain.
    users.erase(std::remove_if(users.begin(), users.end(),
                               [&](const Principal& p) {
                                 if (p.domain.empty()) return false;
                                 const DomainRow* own = domainNamed(p.domain);
                                 return own != nullptr && own->partOfLogin;
                               }),
                users.end());
    // domainNamed may have read the domains for the first time inside the remove_if above.
    if (domainsFailed) return false;
    pick(&users, found);
    return true;
  }

  // Users without a domain first, then by domain and DN.
  static void pick(std::vector<Principal>* users, std::optional<Principal>* found) {
    // An empty list leaves *found reset.
    if (users->empty()) return;
    // Users without a domain come first, then those with a domain in exact, case-sensitive order,
    // then by DN key. For example, "" < "Corp" < "corp".
    std::sort(users->begin(), users->end(), [](const Principal& a, const Principal& b) {
      if (a.domain.empty() != b.domain.empty()) return a.domain.empty();
      return a.domain != b.domain ? a.domain < b.domain : a.key < b.key;
    });
    *found = std::move(users->front());
  }

  // The groups holding `dn`, with their distance; each once, nearest first.
  // Without the public group.
  bool walkUp(const std::string& dn, bool nested, std::vector<GroupRow>* rows, std::string* error) {
    // The search is breadth-first over member filters. seen starts with the starting DN, so the
    // start never returns as its own group, and each group is reported once at its smallest depth.
    std::set<std::string> seen{dnKey(dn)};
    std::vector<std::string> frontier{dn};
    // Direct groups get depth 1. At most kMaxDepth levels are walked.
    for (int depth = 1; !frontier.empty() && depth <= kMaxDepth; ++depth) {
      std::vector<std::string> next;
      for (size_t at = 0; at < frontier.size(); at += kFilterChunk) {
        std::string filter = std::string("(&") + kGroupFilter + "(|";
        for (size_t i = at; i < std::min(frontier.size(), at + kFilterChunk); ++i) {
          // The DNs compared here are as stored in each group's entry, so they must match a member
          // value for the server to return the group.
          filter += "(member=" + escapeFilterValue(frontier[i]) + ")";
        }
        filter += "))";
        if (!searchAll(filter, kPrincipalAttributes,
                       [&](Entry&& e) {
                         Principal g = principalOf(std::move(e));
                         // A group named PUBLIC is neither reported nor walked further, so groups
                         // that contain only PUBLIC are not reached through it.
                         if (g.name == kPublic || !seen.insert(g.key).second) return;
                         rows->push_back(GroupRow{g.dn, g.name, g.description, depth});
                         next.push_back(g.dn);
                       },
                       error)) {
          return false;
        }
      }
      // Without nested, only the direct groups are returned.
      if (!nested) break;
      frontier = std::move(next);
    }
    return true;
  }

  bool fillRecord(const Principal& user, UserRecord* out, std::string* error) {
    UserRecord record;
    record.id = user.dn;
    record.name = user.name;
    record.description = user.description;
    record.domain = user.domain;
    // The domain name is replaced by the directory's spelling, and the UPN flag is taken from that
    // domain's row. When no row matches, the entry's value stays as it is.
    if (!user.domain.empty()) {
      std::vector<DomainRow> known;
      if (!domains(&known, error)) return false;
      // There is no break: when several domains differ only in case, the last match wins.
      for (const DomainRow& d : known) {
        if (asciiLower(d.name) == asciiLower(user.domain)) {
          record.upn = d.upn;
          record.domain = d.name;
        }
      }
    }
    std::vector<GroupRow> groups;
    if (!walkUp(user.dn, true, &groups, error)) return false;
    // Admin rights come from any group named ADMINISTRATORS reached by the nested walk.
    for (const GroupRow& g : groups) record.admin = record.admin || g.name == kAdministrators;
    *out = std::move(record);
    return true;
  }

  // Declared before the pools, which keep references to this and to options_.
  const LdapLocation location_;
  const LdapOptions options_;
  const std::string text_;
  // Every query uses this pool, including the searches that resolve a user before their bind.
  Pool search_;  // bound as the service account
  Pool binds_;   // for the users' binds
};

}  // namespace hvtk::ldap

namespace hvtk {

// The location is parsed first, so a malformed one is rejected before anything else. Asking to
// create a directory always fails, since this back end is read-only.
bool makeLdapDirectory(const std::string& location, bool create, const DkDirectorySettings&,
                       std::shared_ptr<DirectoryBackend>* backend, std::string* error) {
  ldap::LdapLocation parsed;
  if (!ldap::parseLocation(location, &parsed, error)) return false;
  if (create) {
    *error = ldap::readOnlyText(parsed.text());
    return false;
  }
  ldap::LdapOptions options;
  // readOptions supplies time-outs, page size, pool size and the service account.
  if (!ldap::readOptions(&options, error)) return false;
  auto directory = std::make_shared<ldap::LdapDirectory>(std::move(parsed), std::move(options));
  // Opening checks the server answers and takes the service account.
  if (!directory->ping(error)) return false;
  *backend = std::move(directory);
  return true;
}

}  // namespace hvtk
