/*
 * Parses an LDAP location into its TLS flag, host, port and percent-decoded base DN, and supplies
 * the text helpers the back end uses around it: loopback detection, escaping of values for search
 * filters and DNs, and DN comparison keys. parseLocation checks the base DN through dnKey, which
 * normalizes with the OpenLDAP client library and lowers ASCII case. dnUnder builds on two such
 * keys to decide whether one DN lies at or below another.
 */
#include "ldap_text.h"

#include <ldap.h>

#include <arpa/inet.h>

#include "directory_text.h"

namespace hvtk::ldap {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentDecode(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // A '%' needs two more characters: in "a%4" the '%' is at 1 and 1+2 equals the size, so the
    // text is refused rather than read past its end.
    if (i + 2 >= text.size()) return false;
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    // Two hex digits make one byte, e.g. "%2C" gives 2*16+12 = 44, a ','; the loop then steps over
    // both digits.
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

bool validHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string LdapLocation::serverUri() const {
  // A host holding a colon can only have come from the bracketed IPv6 branch of parseLocation,
  // since validHostName refuses colons; it gets its brackets back so the port's colon stays
  // unambiguous.
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(tls ? "ldaps://" : "ldap://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string LdapLocation::text() const { return serverUri() + "/" + baseDn; }

bool parseLocation(const std::string& location, LdapLocation* out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    *error = "The LDAP location '" + location + "' " + why;
    return false;
  };
  const size_t separator = location.find("://");
  if (separator == std::string::npos) return fail("has no scheme; write it as ldap://host:port/BASE-DN.");
  const std::string scheme = asciiLower(location.substr(0, separator));
  LdapLocation result;
  if (scheme == "ldaps") {
    result.tls = true;
  } else if (scheme != "ldap") {
    return fail("does not begin with ldap:// or ldaps://.");
  }
  const std::string rest = location.substr(separator + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return fail("names no base DN; write it as ldap://host:port/BASE-DN.");
  const std::string authority = rest.substr(0, slash);
  // Text before an '@' would be user information, which is refused outright rather than silently
  // dropped.
  if (authority.find('@') != std::string::npos) {
    return fail("holds an account; give the service account as BASE/AUTH_SERVER_USER instead.");
  }
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return fail("has an IPv6 address without its closing ']'.");
    // For "[::1]:389" the host becomes "::1" and `after` becomes ":389"; inet_pton then rejects
    // anything that is not a literal IPv6 address.
    result.host = authority.substr(1, close - 1);
    in6_addr address{};
    if (inet_pton(AF_INET6, result.host.c_str(), &address) != 1) return fail("has an invalid IPv6 address.");
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("has text after its IPv6 address.");
      portText = after.substr(1);
      if (portText.empty()) return fail("has an empty port.");
    }
  } else {
    const size_t colon = authority.find(':');
    result.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return fail("has an empty port.");
    }
    if (!validHostName(result.host)) return fail("names no valid host.");
  }
  // The scheme's default port applies unless the authority named one.
  result.port = result.tls ? 636 : 389;
  if (!portText.empty()) {
    // Over five digits is out of range before any summing, which also keeps the int from
    // overflowing; "65536" passes this test and fails the range check below.
    if (portText.size() > 5) return fail("has a port out of range (1 to 65535).");
    int port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return fail("has a port that is not a number.");
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return fail("has a port out of range (1 to 65535).");
    result.port = port;
  }
  const std::string encoded = rest.substr(slash + 1);
  // This check runs on the still-encoded text, so '?' or '#' given as %3F or %23 survive into the
  // base DN.
  if (encoded.find_first_of("?#") != std::string::npos) {
    return fail("has URL extensions after the base DN; only ldap://host:port/BASE-DN is read.");
  }
  if (!percentDecode(encoded, &result.baseDn)) return fail("has a broken %-escape in its base DN.");
  if (result.baseDn.empty()) return fail("names no base DN; write it as ldap://host:port/BASE-DN.");
  // A NUL from "%00" would cut the DN short once handed to the C library, so it is refused before
  // normalizing.
  if (result.baseDn.find('\0') != std::string::npos || dnKey(result.baseDn).empty()) {
    return fail("has a base DN that is not a valid distinguished name.");
  }
  *out = std::move(result);
  return true;
}

bool isLoopbackHost(const std::string& host) {
  if (asciiLower(host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string escapeFilterValue(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    switch (c) {
      case '*': out += "\\2a"; break;
      case '(': out += "\\28"; break;
      case ')': out += "\\29"; break;
      case '\\': out += "\\5c"; break;
      case '\0': out += "\\00"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string escapeDnValue(const std::string& value) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
                         c == '=' || (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' ');
    if (c == '\0') {
      out += "\\00";
    } else if (special) {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out.push_back('\\');
      out.push_back(kHex[(static_cast<unsigned char>(c) >> 4) & 0xf]);
      // Other control bytes become a backslash and two lowercase hex digits, e.g. 0x0a gives
      // "\0a".
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string dnKey(const std::string& dn) {
  // Empty text or text with an embedded NUL yields "", the same answer as a DN that does not
  // parse.
  if (dn.empty() || dn.find('\0') != std::string::npos) return std::string();
  char* normal = nullptr;
  if (ldap_dn_normalize(dn.c_str(), LDAP_DN_FORMAT_LDAPV3, &normal, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS ||
      normal == nullptr) {
    return std::string();
  }
  // Only ASCII letters are lowered, so two DNs differing only in the ASCII case of types or values
  // share one key.
  std::string key = asciiLower(normal);
  ldap_memfree(normal);
  return key;
}

bool dnUnder(const std::string& dn, const std::string& baseDn, std::string* normalized) {
  const std::string key = dnKey(dn);
  const std::string base = dnKey(baseDn);
  if (key.empty() || base.empty()) return false;
  *normalized = key;
  if (key == base) return true;
  // Under the base: the key ends with ",<base>" and the comma is not escaped.
  if (key.size() <= base.size() + 1) return false;
  const size_t at = key.size() - base.size() - 1;
  if (key.compare(at + 1, std::string::npos, base) != 0 || key[at] != ',') return false;
  size_t backslashes = 0;
  // An odd run of backslashes before the comma means the comma is escaped and belongs to a value,
  // as in "cn=a\,dc=x", so the DN is not under the base.
  for (size_t i = at; i > 0 && key[i - 1] == '\\'; --i) ++backslashes;
  return backslashes % 2 == 0;
}

}  // namespace hvtk::ldap
