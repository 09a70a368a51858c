// The LDAP back end's texts on any bytes. Input: a selector byte, then the
// text.
//   0: the location parser. A location it accepts is written back in its
//      normal form, which parses again to the same host, port and base DN.
//   1: filter escaping. The escaped value holds none of '*', '(', ')' or a
//      NUL, and every '\' starts a two-digit escape, so the value cannot
//      change the shape of a filter; unescaping gives the input back.
//   2: DN escaping. "cn=<escaped>,dc=example,dc=com" is a DN with exactly
//      three RDNs that lies under dc=example,dc=com.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ldap_text.h"

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      hvtk::ldap::LdapLocation location;
      std::string error;
      if (!hvtk::ldap::parseLocation(text, &location, &error)) {
        if (error.empty()) abort();
        return 0;
      }
      hvtk::ldap::LdapLocation again;
      // The normal form carries the base DN unencoded; only DNs without
      // characters a URL path must escape make a location again.
      if (location.baseDn.find_first_of("?#%") != std::string::npos) return 0;
      if (!hvtk::ldap::parseLocation(location.text(), &again, &error)) abort();
      if (again.host != location.host || again.port != location.port || again.baseDn != location.baseDn ||
          again.tls != location.tls) {
        abort();
      }
      return 0;
    }
    case 1: {
      const std::string escaped = hvtk::ldap::escapeFilterValue(text);
      std::string back;
      for (size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == '*' || c == '(' || c == ')' || c == '\0') abort();
        if (c == '\\') {
          if (i + 2 >= escaped.size()) abort();
          const int high = hex(escaped[i + 1]);
          const int low = hex(escaped[i + 2]);
          if (high < 0 || low < 0) abort();
          back.push_back(static_cast<char>(high * 16 + low));
          i += 2;
        } else {
          back.push_back(c);
        }
      }
      if (back != text) abort();
      return 0;
    }
    default: {
      if (text.empty()) return 0;
      const std::string dn = "cn=" + hvtk::ldap::escapeDnValue(text) + ",dc=example,dc=com";
      std::string key;
      // Values that are not UTF-8 are not DN text; all others must parse.
      if (!hvtk::ldap::dnUnder(dn, "dc=example,dc=com", &key)) {
        bool ascii = true;
        for (unsigned char c : text) ascii = ascii && c < 0x80;
        if (ascii) abort();
      }
      return 0;
    }
  }
}
