// The embedded SQLite directory: the queries of the subject layer.

#include <openssl/crypto.h>

#include "hvtk.h"
#include "sqlite_directory_impl.h"

namespace hvtk::sqlite {

// ---- Queries -------------------------------------------------------------------

bool SqliteDirectory::domains(std::vector<DomainRow>* rows, std::string* error) {
  // Rows are gathered in a local vector and moved into *rows only after the whole read succeeds,
  // so on any failure the caller's vector is left as it was; the other queries below follow the
  // same pattern.
  std::vector<DomainRow> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        Query q(c,
                "SELECT name, description, part_of_login, case_sensitive, upn FROM domains "
                "ORDER BY name COLLATE NOCASE, name");
        int rc;
        // step() gives a positive value while a row is ready, 0 when the rows run out and a
        // negative value on an error. Only 0 ends the loop cleanly; a negative result is handed to
        // c.fail with error.
        while ((rc = q.step()) > 0) {
          // The flags are read in DomainRow's order: part of login, case sensitive, then upn.
          result.push_back(DomainRow{q.text(0), q.text(1), q.integer(2) != 0, q.integer(3) != 0, q.integer(4) != 0});
        }
        return rc == 0 || c.fail(error);
      })) {
    return false;
  }
  *rows = std::move(result);
  return true;
}

// Runs a query whose columns are number, name, description and depth, and appends one GroupRow per
// result row with a "G" identifier.
bool SqliteDirectory::groupRows(Connection& c, const char* sql, int64_t num, std::vector<GroupRow>* rows,
                                std::string* error) {
  Query q(c, sql);
  // A num of 0 means the statement has no parameter. parseId never yields 0, since it refuses a
  // leading zero.
  if (num != 0) q.bind(num);
  int rc;
  while ((rc = q.step()) > 0) {
    rows->push_back(GroupRow{makeId('G', q.integer(0)), q.text(1), q.text(2), static_cast<int>(q.integer(3))});
  }
  return rc == 0 || c.fail(error);
}

// Runs a query whose columns are number, kind letter, name and description. The first character of
// the kind becomes the identifier's prefix, and only kind "G" is flagged as a group.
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
        // The walk seeds every group at depth 0 and steps down into member groups only. max(depth)
        // keeps the longest chain: if A holds B and B holds C, C is reached at depths 0, 1 and 2
        // and is reported at 2. UNION drops repeated (num, depth) pairs, but a cycle still yields
        // new depths, so only the depth bound stops it.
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
        // The name is matched with plain '=' against the same text as kPublicGroup, and the depth
        // column is fixed at 0.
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
  // Example: "U42" parses to kind 'U' and num 42. "U042", "U" and "X42" are all refused here
  // without touching the file.
  if (!parseId(principalId, &kind, &num) || (kind != 'U' && kind != 'G')) {
    *error = "There is no user or group with the identifier '" + principalId + "'.";
    return false;
  }
  std::vector<GroupRow> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        // The principal's existence is checked first, so an unknown number is reported as an error
        // instead of giving an empty list.
        Query exists(c, "SELECT 1 FROM principals WHERE num = ? AND kind = ?");
        // The kind is bound as a one-letter string to match the text column.
        const int rc = exists.bind(num).bind(std::string(1, kind)).step();
        if (rc < 0) return c.fail(error);
        if (rc == 0) {
          *error = "There is no user or group with the identifier '" + principalId + "'.";
          return false;
        }
        if (!nested) {
          // Direct groups only, each reported with depth 1.
          return groupRows(c,
                           "SELECT p.num, p.name, p.description, 1 FROM members m JOIN principals p "
                           "ON p.num = m.group_num WHERE m.member_num = ? "
                           "ORDER BY p.name COLLATE NOCASE, p.name, p.num",
                           num, &result, error);
        }
        // The walk climbs from the principal's direct groups (depth 1) to the groups that hold
        // them. min(depth) keeps the nearest path: if the user is in B, B is in A, and the user is
        // also directly in A, then A is reported at depth 1.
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
  // Only 'G' identifiers are accepted; a user identifier gets the same "no group" text.
  if (!parseId(groupId, &kind, &num) || kind != 'G') {
    *error = "There is no group with the identifier '" + groupId + "'.";
    return false;
  }
  std::vector<EntityRow> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        // The group's name is read so that the public group can be spotted before its stored
        // members are consulted.
        Query g(c, "SELECT name FROM principals WHERE num = ? AND kind = 'G'");
        const int found = g.bind(num).step();
        if (found < 0) return c.fail(error);
        if (found == 0) {
          *error = "There is no group with the identifier '" + groupId + "'.";
          return false;
        }
        // Every user belongs to the public group without being listed.
        if (g.text(0) == kPublicGroup) {
          // For the public group the answer is every user, not the stored members. No groups are
          // listed.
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
        // This walk has no depth column, so UNION drops each number already reached. A cycle
        // therefore ends once every member is seen, which is why no depth bound is needed. Both
        // users and groups are returned.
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
  // When the identifier does not parse, or its kind is not allowed, the read is skipped by
  // short-circuit and found stays empty, which leads to the "no such" text below. A group
  // identifier is refused the same way when includeGroups is false.
  if (parseId(id, &kind, &num) && (kind == 'U' || (includeGroups && kind == 'G')) &&
      !read(error, [&](Connection& c, std::string* error) {
        Query q(c, "SELECT name, description FROM principals WHERE num = ? AND kind = ?");
        const int rc = q.bind(num).bind(std::string(1, kind)).step();
        if (rc < 0) return c.fail(error);
        // The identifier is returned exactly as the caller typed it, since parseId accepts only
        // one form per number.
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
  // group is cleared first, so a caller sees an empty optional when nothing matches. *num is
  // written only on a match.
  group->reset();
  // Group names match case-insensitively here.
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
        // A user of the name wins over a group of the same name; groups are tried only when no
        // user resolves.
        if (user) {
          found = EntityRow{makeId('U', user->num), user->name, user->description, false};
          return true;
        }
        int64_t num = 0;
        // When groups are excluded the read still succeeds, and the empty result becomes the "no
        // user" error.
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
        // The consumer's existence is not checked, so a well-formed identifier with no principal
        // behind it gives an empty list.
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
        // Only the map's number is needed; it is read from this statement while it is still on its
        // row.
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
  // Decoding runs after read() has returned, so no connection or snapshot is held during it.
  for (const Encoded& row : encoded) {
    // One extra byte leaves room for a terminator after the decoded text.
    std::vector<char> plain(row.password.size() + 1);
    const int rc = asDecodePW(row.password.c_str(), plain.data(), static_cast<int>(row.password.size()));
    // The decoded text is copied into a Secret before the buffer is wiped. The wipe runs on the
    // failure path as well as on success.
    Secret decoded(plain.data());
    OPENSSL_cleanse(plain.data(), plain.size());
    // A zero return from asDecodePW is taken as success. Any failure discards every row decoded so
    // far.
    if (rc != 0) {
      *error = "The stored password for domain '" + row.domain + "' cannot be decoded: " + asPWLastError();
      return false;
    }
    result.push_back(PrincipalRow{row.domain, row.user, std::move(decoded)});
  }
  *rows = std::move(result);
  return true;
}

bool SqliteDirectory::servers(const std::string& type, std::vector<DkServerRecord>* rows, std::string* error) {
  std::vector<DkServerRecord> result;
  if (!read(error, [&](Connection& c, std::string* error) {
        // An empty type lists servers of every type; otherwise only that type is returned.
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
        // The name matches case-insensitively. When several types share the name and no type is
        // given, ORDER BY s.type with LIMIT 1 returns the alphabetically first type.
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
        // The arguments are bound in order, so serverName fills ?1 and path fills ?2, matching the
        // numbered placeholders in the text.
        const int rc = q.bind(serverName).bind(path).step();
        if (rc < 0) return c.fail(error);
        if (rc > 0) {
          found = readServer(q);
          // The deployed file follows the nine server columns, at index 9.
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

}  // namespace hvtk::sqlite
