// LDIF content files (RFC 2849) and their import into a directory.
//
// The reader takes the content form only: an optional "version: 1" line,
// then records of "dn:" and "attr: value" lines separated by blank lines.
// Values may be base64 ("attr:: ..."), lines may be folded (a line that
// starts with one space continues the one before), '#' lines are comments,
// and attribute options ("cn;lang-en") are kept. Change records
// ("changetype:", "control:") and URL values ("attr:< ...") are refused.
// Any byte string either parses or yields one text naming the line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hvtk_admin.h"  // HVTK_API, DkDirectory

namespace hvtk::ldif {

struct Attribute {
  std::string type;     // as written, without options
  std::string options;  // ";lang-en;binary" as written, or ""
  std::string value;    // decoded bytes
};

struct HVTK_API Entry {
  size_t line = 0;  // the line of "dn:"
  std::string dn;
  std::vector<Attribute> attributes;

  // The first value of `type` (ASCII case ignored, options ignored), or "".
  std::string first(std::string_view type) const;
  std::vector<std::string> values(std::string_view type) const;
  bool hasClass(std::string_view objectClass) const;
};

// A logical line (after unfolding) longer than this is refused.
constexpr size_t kMaxLineBytes = 1 << 20;

// Parses `text`. False with *error "line N: ..." on the first fault; then
// *entries is unspecified.
HVTK_API bool parse(std::string_view text, std::vector<Entry>* entries, std::string* error);

// What an import did.
struct ImportReport {
  size_t users = 0, groups = 0, members = 0, administrators = 0, domains = 0, logins = 0, consumers = 0,
         subjects = 0, servers = 0, jobs = 0, containers = 0;
  // "DN: reason" for each entry or value left out.
  std::vector<std::string> skipped;
};

// Adds the entries to `directory` with the LDAP back end's schema mapping:
// inetOrgPerson/posixAccount users (name: uid, no password), groupOfNames
// groups (name: cn, members by DN, nested groups too; the existing
// ADMINISTRATORS and PUBLIC groups receive members), znbDomain, znbLogin
// (consumers by DN), znbIdentity, znbServer and znbDeployedJob entries.
// Stored credentials (znbCredential) are left out: they are encoded under
// the exporting site's key. Each addition is its own change, so what could
// not be added is listed in report->skipped and the rest stays.
HVTK_API void import(DkDirectory* directory, const std::vector<Entry>& entries, ImportReport* report);

}  // namespace hvtk::ldif
