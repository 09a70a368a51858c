// The embedded SQLite directory: administration and display lists.

#include "directory_text.h"
#include "hvtk.h"
#include "sqlite_directory_impl.h"

namespace hvtk::sqlite {

// ---- Administration ---------------------------------------------------------------

bool SqliteDirectory::addUser(const std::string& name, const Secret& password, const std::string& description,
                              const std::string& domain, std::string* error) {
  // Names and text are checked before any work. The domain is checked only when one is given; an
  // empty domain means a domainless user.
  if (!checkName("user name", name, error) || !checkText("description", description, error) ||
      (!domain.empty() && !checkName("domain name", domain, error))) {
    return false;
  }
  // The slow hash runs before the write lock is taken.
  std::string hash;
  // An empty password skips hashing and leaves hash empty for the bindOrNull below.
  if (!password.empty() && !newHash(password, &hash, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    std::string canonicalDomain;
    bool caseSensitive = false;
    if (!domain.empty()) {
      // The NOCASE column makes this lookup ignore case; the stored spelling and case rule it
      // returns decide how name_key is built.
      Query d(c, "SELECT name, case_sensitive FROM domains WHERE name = ?");
      const int rc = d.bind(domain).step();
      if (rc < 0) return c.fail(error);
      if (rc == 0) {
        *error = "There is no domain named '" + domain + "'.";
        return false;
      }
      canonicalDomain = d.text(0);
      caseSensitive = d.integer(1) != 0;
    }
    // In a case-insensitive domain, "Bob" and "BOB" both give the key "bob" and collide; in a
    // case-sensitive one they are two users.
    const std::string key = caseSensitive ? name : asciiLower(name);
    // Mirrors the unique index user_names on (ifnull(domain, ''), name_key), so a duplicate gets a
    // readable message instead of a constraint error.
    Query exists(c, "SELECT 1 FROM users WHERE ifnull(domain, '') = ? AND name_key = ?");
    const int rc = exists.bind(canonicalDomain).bind(key).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "A user named '" + name + "' already exists" +
               (canonicalDomain.empty() ? std::string() : " in the domain '" + canonicalDomain + "'") + ".";
      return false;
    }
    // The principals row comes first because users.num must reference it; lastInsertId carries its
    // number into the users row within the same transaction.
    Query p(c, "INSERT INTO principals (kind, name, description) VALUES ('U', ?, ?)");
    if (!p.bind(name).bind(description).run()) return c.fail(error);
    Query u(c, "INSERT INTO users (num, name_key, domain, hash) VALUES (?, ?, ?, ?)");
    return u.bind(c.lastInsertId()).bind(key).bindOrNull(canonicalDomain).bindOrNull(hash).run() || c.fail(error);
  });
}

// Hashing runs before the write, as in addUser. Only the hash changes; the failure count and any
// lock stay as they were.
bool SqliteDirectory::setPassword(const std::string& name, const Secret& password, std::string* error) {
  std::string hash;
  if (!password.empty() && !newHash(password, &hash, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    std::optional<UserRow> user;
    if (!requireUser(c, name, &user, error)) return false;
    Query q(c, "UPDATE users SET hash = ? WHERE num = ?");
    return q.bindOrNull(hash).bind(user->num).run() || c.fail(error);
  });
}

// Writes the same reset a successful sign-in writes: a count of 0 and no lock.
bool SqliteDirectory::unlockUser(const std::string& name, std::string* error) {
  return write(error, [&](Connection& c, std::string* error) {
    std::optional<UserRow> user;
    if (!requireUser(c, name, &user, error)) return false;
    Query q(c, "UPDATE users SET failed_count = 0, locked_until = NULL WHERE num = ?");
    return q.bind(user->num).run() || c.fail(error);
  });
}

// Sets the flag that authenticateTrusted requires before accepting an account by its
// operating-system name.
bool SqliteDirectory::setTrusted(const std::string& name, bool trusted, std::string* error) {
  return write(error, [&](Connection& c, std::string* error) {
    std::optional<UserRow> user;
    if (!requireUser(c, name, &user, error)) return false;
    Query q(c, "UPDATE users SET trusted = ? WHERE num = ?");
    return q.bind(int64_t{trusted ? 1 : 0}).bind(user->num).run() || c.fail(error);
  });
}

// resolveGroup does the duplicate lookup, and the message shows the spelling already stored; the
// group_names index is also unique ignoring case.
bool SqliteDirectory::addGroup(const std::string& name, const std::string& description, std::string* error) {
  if (!checkName("group name", name, error) || !checkText("description", description, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    std::optional<EntityRow> existing;
    int64_t num = 0;
    if (!resolveGroup(c, name, &existing, &num, error)) return false;
    if (existing) {
      *error = "A group named '" + existing->name + "' already exists.";
      return false;
    }
    Query q(c, "INSERT INTO principals (kind, name, description) VALUES ('G', ?, ?)");
    return q.bind(name).bind(description).run() || c.fail(error);
  });
}

bool SqliteDirectory::addMember(const std::string& group, const std::string& member, std::string* error) {
  if (!checkName("group name", group, error) || !checkName("member name", member, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    std::optional<EntityRow> target;
    int64_t groupNum = 0;
    if (!resolveGroup(c, group, &target, &groupNum, error)) return false;
    if (!target) {
      *error = "There is no group named '" + group + "'.";
      return false;
    }
    // Going by its message, every user already belongs to PUBLIC, so it takes no members here and
    // joins no other group.
    if (target->name == kPublicGroup) {
      *error = "Every user belongs to the public group 'PUBLIC'; it takes no members.";
      return false;
    }
    int64_t memberNum = 0;
    EntityRow entity;
    // The member may be a user or a group; a user wins when both have the name.
    if (!requireEntity(c, member, &entity, &memberNum, error)) return false;
    const std::string& memberName = entity.name;
    if (entity.isGroup) {
      if (memberName == kPublicGroup) {
        *error = "The public group 'PUBLIC' cannot be a member of another group.";
        return false;
      }
      // Walks downward from the new member through all nested members. If the target group is
      // among them, or is the member itself (the seed row), the insert would close a loop.
      // Example: when A contains B, adding A to B walks {A, B}, finds B and refuses.
      Query cycle(c,
                  "WITH RECURSIVE down(num) AS (SELECT ?1 UNION SELECT m.member_num FROM members m "
                  "JOIN down ON m.group_num = down.num) SELECT EXISTS (SELECT 1 FROM down WHERE num = ?2)");
      if (cycle.bind(memberNum).bind(groupNum).step() <= 0) return c.fail(error);
      if (cycle.integer(0) != 0) {
        *error = "Adding the group '" + memberName + "' to '" + target->name + "' would make '" + target->name +
                 "' contain itself.";
        return false;
      }
    }
    // Checked here for a clear message; the primary key would also reject the pair.
    Query exists(c, "SELECT 1 FROM members WHERE group_num = ? AND member_num = ?");
    const int rc = exists.bind(groupNum).bind(memberNum).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "'" + memberName + "' is already a member of '" + target->name + "'.";
      return false;
    }
    Query q(c, "INSERT INTO members (group_num, member_num) VALUES (?, ?)");
    return q.bind(groupNum).bind(memberNum).run() || c.fail(error);
  });
}

bool SqliteDirectory::addDomain(const DomainRow& domain, std::string* error) {
  if (!checkName("domain name", domain.name, error) || !checkText("description", domain.description, error)) {
    return false;
  }
  return write(error, [&](Connection& c, std::string* error) {
    // domains.name is NOCASE, so "CORP" matches a stored "Corp" and the message names the stored
    // spelling.
    Query exists(c, "SELECT name FROM domains WHERE name = ?");
    const int rc = exists.bind(domain.name).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "A domain named '" + exists.text(0) + "' already exists.";
      return false;
    }
    Query q(c,
            "INSERT INTO domains (name, description, part_of_login, case_sensitive, upn) VALUES (?, ?, ?, ?, ?)");
    // The flags are stored as 0 or 1, and resolveUser and the domains listing read them back with
    // nonzero tests.
    return q.bind(domain.name)
               .bind(domain.description)
               .bind(int64_t{domain.partOfLogin})
               .bind(int64_t{domain.caseSensitive})
               .bind(int64_t{domain.upn})
               .run() ||
           c.fail(error);
  });
}

bool SqliteDirectory::addLogin(const std::string& name, const std::string& description, std::string* error) {
  if (!checkName("login name", name, error) || !checkText("description", description, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    // logins.name is NOCASE, so names differing only in case are refused, and the message shows
    // the stored spelling.
    Query exists(c, "SELECT name FROM logins WHERE name = ?");
    const int rc = exists.bind(name).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "A login named '" + exists.text(0) + "' already exists.";
      return false;
    }
    Query q(c, "INSERT INTO logins (name, description) VALUES (?, ?)");
    return q.bind(name).bind(description).run() || c.fail(error);
  });
}

bool SqliteDirectory::setLoginCredentials(const std::string& login, const std::string& domain,
                                          const std::string& user, const Secret& password, std::string* error) {
  if (!checkName("login name", login, error) || !checkName("credential domain", domain, error) ||
      !checkName("credential user name", user, error)) {
    return false;
  }
  // c_str below would stop at an embedded NUL and encode a shorter password, so such input is
  // refused outright.
  if (password.text().find('\0') != std::string::npos) {
    *error = "The credential password holds a NUL character.";
    return false;
  }
  // Encoded before the write lock: the first use may read or make the key file.
  std::vector<char> out(64 + password.size() * 2);
  // The buffer holds 64 bytes plus two per password byte. The length passed is one less than the
  // buffer, keeping its last byte for the terminator that encoded is read up to.
  const int rc = asEncodePW(password.c_str(), kAsPWMethodAesGcm, out.data(), static_cast<int>(out.size() - 1));
  if (rc != 0) {
    *error = std::string("The password cannot be encoded: ") + asPWLastError();
    return false;
  }
  const std::string encoded(out.data());
  return write(error, [&](Connection& c, std::string* error) {
    Query l(c, "SELECT num FROM logins WHERE name = ?");
    const int found = l.bind(login).step();
    if (found < 0) return c.fail(error);
    if (found == 0) {
      *error = "There is no login named '" + login + "'.";
      return false;
    }
    // Keeps one credential per login and domain (the domain compared ignoring case), so a second
    // call for the same pair replaces the user name and password.
    Query q(c,
            "INSERT OR REPLACE INTO login_credentials (login_num, domain, user_name, password) VALUES (?, ?, ?, ?)");
    return q.bind(l.integer(0)).bind(domain).bind(user).bind(encoded).run() || c.fail(error);
  });
}

// A consumer may be a user or a group, found through requireEntity; l.text(1) gives the login's
// stored spelling for the message.
bool SqliteDirectory::addLoginConsumer(const std::string& login, const std::string& consumer, std::string* error) {
  if (!checkName("login name", login, error) || !checkName("consumer name", consumer, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    Query l(c, "SELECT num, name FROM logins WHERE name = ?");
    const int found = l.bind(login).step();
    if (found < 0) return c.fail(error);
    if (found == 0) {
      *error = "There is no login named '" + login + "'.";
      return false;
    }
    int64_t num = 0;
    EntityRow entity;
    if (!requireEntity(c, consumer, &entity, &num, error)) return false;
    const std::string& consumerName = entity.name;
    Query exists(c, "SELECT 1 FROM login_consumers WHERE login_num = ? AND principal_num = ?");
    const int rc = exists.bind(l.integer(0)).bind(num).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "'" + consumerName + "' already consumes the login '" + l.text(1) + "'.";
      return false;
    }
    Query q(c, "INSERT INTO login_consumers (login_num, principal_num) VALUES (?, ?)");
    return q.bind(l.integer(0)).bind(num).run() || c.fail(error);
  });
}

// Follows the same pattern as addLogin, on the subjects table.
bool SqliteDirectory::addSubject(const std::string& name, const std::string& description, std::string* error) {
  if (!checkName("subject name", name, error) || !checkText("description", description, error)) return false;
  return write(error, [&](Connection& c, std::string* error) {
    Query exists(c, "SELECT name FROM subjects WHERE name = ?");
    const int rc = exists.bind(name).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "A subject named '" + exists.text(0) + "' already exists.";
      return false;
    }
    Query q(c, "INSERT INTO subjects (name, description) VALUES (?, ?)");
    return q.bind(name).bind(description).run() || c.fail(error);
  });
}

bool SqliteDirectory::addServer(const DkServerRecord& server, std::string* error) {
  // The type is uppercased before checking and storing, so "ftp" and "FTP" are one type. Names
  // compare ignoring case, matching the UNIQUE (type, name COLLATE NOCASE) constraint.
  const std::string type = asciiUpper(server.type);
  if (!checkName("server type", type, error) || !checkName("server name", server.name, error) ||
      !checkText("description", server.description, error) || !checkText("protocol", server.protocol, error) ||
      !checkText("host", server.host, error) || !checkText("port", server.port, error) ||
      !checkText("authentication domain", server.authDomain, error) ||
      !checkText("authentication type", server.authType, error) || !checkText("proxy URL", server.proxyUrl, error)) {
    return false;
  }
  return write(error, [&](Connection& c, std::string* error) {
    Query exists(c, "SELECT name FROM servers WHERE type = ? AND name = ? COLLATE NOCASE");
    const int rc = exists.bind(type).bind(server.name).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "A server of type '" + type + "' named '" + exists.text(0) + "' already exists.";
      return false;
    }
    Query q(c,
            "INSERT INTO servers (type, name, description, protocol, host, port, auth_domain, auth_type, proxy_url) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    return q.bind(type)
               .bind(server.name)
               .bind(server.description)
               .bind(server.protocol)
               .bind(server.host)
               .bind(server.port)
               .bind(server.authDomain)
               .bind(server.authType)
               .bind(server.proxyUrl)
               .run() ||
           c.fail(error);
  });
}

bool SqliteDirectory::addDeployedJob(const std::string& server, const std::string& path,
                                     const std::string& deployedFile, std::string* error) {
  if (!checkName("server name", server, error) || !checkText("job path", path, error) ||
      !checkText("deployed file", deployedFile, error)) {
    return false;
  }
  // An empty path or deployed file is refused with its own message; the path is reported when both
  // are empty.
  if (path.empty() || deployedFile.empty()) {
    *error = path.empty() ? "The job path is empty." : "The deployed file is empty.";
    return false;
  }
  return write(error, [&](Connection& c, std::string* error) {
    // Servers are looked up by name alone across types; when several types share the name, the
    // first type in sort order is taken.
    Query s(c, "SELECT num, name FROM servers WHERE name = ? COLLATE NOCASE ORDER BY type LIMIT 1");
    const int found = s.bind(server).step();
    if (found < 0) return c.fail(error);
    if (found == 0) {
      *error = "There is no server named '" + server + "'.";
      return false;
    }
    // Paths compare exactly, as in the primary key (server_num, path).
    Query exists(c, "SELECT 1 FROM jobs WHERE server_num = ? AND path = ?");
    const int rc = exists.bind(s.integer(0)).bind(path).step();
    if (rc < 0) return c.fail(error);
    if (rc > 0) {
      *error = "The server '" + s.text(1) + "' already deploys the job '" + path + "'.";
      return false;
    }
    Query q(c, "INSERT INTO jobs (server_num, path, deployed_file) VALUES (?, ?, ?)");
    return q.bind(s.integer(0)).bind(path).bind(deployedFile).run() || c.fail(error);
  });
}

// ---- Display ------------------------------------------------------------------------

bool SqliteDirectory::textRows(Connection& c, const char* sql, size_t columns,
                               std::vector<std::vector<std::string>>* rows, std::string* error) {
  // Every column is read as text, so numbers such as failed_count arrive as decimal strings; rows
  // are appended after whatever *rows already holds.
  Query q(c, sql);
  int rc;
  while ((rc = q.step()) > 0) {
    std::vector<std::string> row;
    for (size_t i = 0; i < columns; ++i) row.push_back(q.text(static_cast<int>(i)));
    rows->push_back(std::move(row));
  }
  // As in readSettings, only a clean end of rows counts as success.
  return rc == 0 || c.fail(error);
}

namespace {

// One displayable list: the name list() matches, the header row, and a query returning that many
// columns.
struct Listing {
  const char* what;
  std::vector<std::string> columns;
  const char* sql;
};

// Never a hash or a password: only what an administrator may read.
const Listing kListings[] = {
    {"users",
     {"ID", "Name", "Domain", "Description", "Trusted", "Failed", "Locked Until", "Has Password"},
     "SELECT 'U' || p.num, p.name, ifnull(u.domain, ''), p.description, "
     "CASE WHEN u.trusted <> 0 THEN 'true' ELSE 'false' END, u.failed_count, "
     "ifnull(strftime('%Y-%m-%d %H:%M:%S UTC', u.locked_until, 'unixepoch'), ''), "
     "CASE WHEN u.hash IS NULL THEN 'false' ELSE 'true' END "
     "FROM users u JOIN principals p ON p.num = u.num ORDER BY p.name COLLATE NOCASE, p.name, p.num"},
    {"groups",
     {"ID", "Name", "Description"},
     "SELECT 'G' || num, name, description FROM principals WHERE kind = 'G' ORDER BY name COLLATE NOCASE, name, num"},
    {"members",
     {"Group", "Member", "Member ID", "Is Group"},
     "SELECT g.name, p.name, p.kind || p.num, CASE WHEN p.kind = 'G' THEN 'true' ELSE 'false' END "
     "FROM members m JOIN principals g ON g.num = m.group_num JOIN principals p ON p.num = m.member_num "
     "ORDER BY g.name COLLATE NOCASE, g.num, p.name COLLATE NOCASE, p.num"},
    {"domains",
     {"Name", "Description", "Part Of Login", "Case Sensitive", "UPN"},
     "SELECT name, description, CASE WHEN part_of_login <> 0 THEN 'true' ELSE 'false' END, "
     "CASE WHEN case_sensitive <> 0 THEN 'true' ELSE 'false' END, CASE WHEN upn <> 0 THEN 'true' ELSE 'false' END "
     "FROM domains ORDER BY name COLLATE NOCASE, name"},
    {"logins",
     {"ID", "Name", "Description", "Domain", "User", "Consumers"},
     "SELECT 'L' || l.num, l.name, l.description, ifnull(c.domain, ''), ifnull(c.user_name, ''), "
     "ifnull((SELECT group_concat(name, ', ') FROM (SELECT p.name FROM login_consumers lc "
     "JOIN principals p ON p.num = lc.principal_num WHERE lc.login_num = l.num "
     "ORDER BY p.name COLLATE NOCASE, p.num)), '') "
     "FROM logins l LEFT JOIN login_credentials c ON c.login_num = l.num "
     "ORDER BY l.name COLLATE NOCASE, l.num, c.domain COLLATE NOCASE"},
    {"subjects",
     {"ID", "Name", "Description"},
     "SELECT 'S' || num, name, description FROM subjects ORDER BY name COLLATE NOCASE, name, num"},
    {"servers",
     {"Type", "Name", "Description", "Protocol", "Host", "Port", "Authentication Domain", "Authentication Type",
      "Proxy URL"},
     "SELECT " HVTK_SERVER_COLUMNS " FROM servers s ORDER BY s.type, s.name COLLATE NOCASE, s.name"},
    {"jobs",
     {"Server", "Type", "Path", "Deployed File"},
     "SELECT s.name, s.type, j.path, j.deployed_file FROM jobs j JOIN servers s ON s.num = j.server_num "
     "ORDER BY s.name COLLATE NOCASE, s.type, j.path"},
};

}  // namespace

// The name matches ignoring ASCII case. The first row of the result is the column headers,
// followed by the data rows, and *rows is replaced only when the read succeeds. Example:
// list("Users") yields a row of eight header names, then one row per user. The logins list gives
// one row per credential domain, and a login without credentials shows empty Domain and User.
bool SqliteDirectory::list(const std::string& what, std::vector<std::vector<std::string>>* rows, std::string* error) {
  for (const Listing& listing : kListings) {
    if (asciiLower(what) != listing.what) continue;
    std::vector<std::vector<std::string>> result{listing.columns};
    if (!read(error, [&](Connection& c, std::string* error) {
          return textRows(c, listing.sql, listing.columns.size(), &result, error);
        })) {
      return false;
    }
    *rows = std::move(result);
    return true;
  }
  *error = "There is no list named '" + what +
           "'; the lists are users, groups, members, domains, logins, subjects, servers and jobs.";
  return false;
}

}  // namespace hvtk::sqlite
