// Texts of the LDAP back end: its location, and the escaping of values put
// into search filters and distinguished names.
//
// Every value a caller gives (a user name, a group identifier, a server
// name) reaches the server only through these functions, so no value can
// change the shape of a filter or a DN.

#pragma once

#include <string>

#include "hvtk_admin.h"  // HVTK_API

// Exported for the toolkit's tests and fuzzers.
namespace hvtk::ldap {

// A location "ldap://host[:port]/BASE-DN" or "ldaps://...". The host is a
// name, an IPv4 address or a bracketed IPv6 address; the port defaults to
// 389 (ldap) or 636 (ldaps); the base DN is percent-decoded and must be a
// valid DN. Nothing may follow the base DN (no "?attributes?scope...").
struct HVTK_API LdapLocation {
  bool tls = false;  // ldaps: TLS from the first byte
  std::string host;  // without brackets
  int port = 0;
  std::string baseDn;
  // "ldap://host:port" (brackets kept for IPv6), for the client library.
  std::string serverUri() const;
  // The location written back in its normal form.
  std::string text() const;
};

// False with a text naming what is wrong.
HVTK_API bool parseLocation(const std::string& location, LdapLocation* out, std::string* error);

// True when `host` is a loopback name or address ("localhost", 127.0.0.0/8,
// ::1).
HVTK_API bool isLoopbackHost(const std::string& host);

// A value for a search filter (RFC 4515): '*', '(', ')', '\' and NUL become
// \2a, \28, \29, \5c, \00. Every other byte, UTF-8 included, stays.
HVTK_API std::string escapeFilterValue(const std::string& value);

// An attribute value for a DN (RFC 4514): ',', '+', '"', '\', '<', '>',
// ';', '=' and NUL are escaped, as are a leading '#' or space and a trailing
// space.
HVTK_API std::string escapeDnValue(const std::string& value);

// True when `dn` parses as an LDAPv3 DN and lies at or under `baseDn`
// (attribute types and values compared without regard to ASCII case).
// *normalized receives the key both compare by.
HVTK_API bool dnUnder(const std::string& dn, const std::string& baseDn, std::string* normalized);

// The comparison key of a DN: its LDAPv3 normal form with ASCII letters
// lowered; "" when `dn` is not a DN.
HVTK_API std::string dnKey(const std::string& dn);

}  // namespace hvtk::ldap
