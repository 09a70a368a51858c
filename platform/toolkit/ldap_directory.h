// The LDAP back end: a directory server reached at "ldap://host:port/BASE-DN"
// or "ldaps://host:port/BASE-DN", read through OpenLDAP's client library.
//
// Mapping (everything is searched at and below the base DN):
//   users    inetOrgPerson or posixAccount entries; name uid, description
//            description; the auxiliary class znbAccount adds the domain
//            (znbDomainName) and the trusted flag (znbTrusted)
//   groups   groupOfNames entries; name cn; members are the member DNs that
//            name users or groups (others, such as a placeholder member, are
//            ignored). The group named "ADMINISTRATORS" makes its members,
//            directly or through nesting, administrators. Every user belongs
//            to the public group "PUBLIC": a groupOfNames of that name when
//            one exists, else a group made up with the identifier
//            "cn=PUBLIC,<base>"
//   domains, logins (principal maps), defined subjects, servers and
//            deployed jobs: the object classes of share/ldap/znb-directory.schema
// Identifiers are the entries' DNs. The directory is read-only here: it is
// edited with the server's own tools (the administration calls refuse).
//
// Authentication: the user's entry is searched with the service account
// (the account given with the authentication server's location,
// BASE/AUTH_SERVER_USER as a DN and BASE/AUTH_SERVER_PASS, plain or
// encoded; anonymous when none), then bound with the user's password on a
// connection of its own. An empty password is refused before any bind: LDAP
// treats it as an anonymous bind that succeeds.
//
// Transport: ldaps:// uses TLS from the first byte; ldap:// is upgraded with
// StartTLS unless plain binds are allowed for the host. The server's
// certificate is always checked (host name and CA). Toolkit keys, read when
// the directory is opened:
//   TKN/LDAP_CA_FILE            CA certificates (PEM) to trust; default: the
//                               system's
//   TKN/LDAP_PLAIN_BIND         "loopback" (default: plain ldap:// only to
//                               this machine), "allow" or "never"
//   TKN/LDAP_CONNECT_TIMEOUT_MS connecting, TLS included (default 5000)
//   TKN/LDAP_TIMEOUT_MS         each operation (default 10000)
//   TKN/LDAP_PAGE_SIZE          entries per page of a search (default 500)
//   TKN/LDAP_POOL_SIZE          idle connections kept per kind (default 4)

#pragma once

#include <memory>
#include <string>

#include "directory_backend.h"

namespace hvtk {

// The factory registered for "ldap" and "ldaps". `create` is refused: an
// LDAP directory is made with the server's tools.
bool makeLdapDirectory(const std::string& location, bool create, const DkDirectorySettings& settings,
                       std::shared_ptr<DirectoryBackend>* backend, std::string* error);

}  // namespace hvtk
