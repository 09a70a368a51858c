// Every URI kind: parse a text, read every component, compose the escaped
// text and parse it again. Where the header promises that composing keeps the
// components (no "%" in them, valid UTF-8, none of the characters a kind
// cannot carry), the second parse must give the same components.
//
// The first input byte picks a prefix so that every kind is reached quickly;
// the rest is the URI text.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "znb/uri.h"

namespace {

using znb::fuzz::bytes;
using znb::fuzz::owned;

// Null and empty components read back alike: composing cannot tell them apart.
void same(const char* what, const ZnbString& a, const ZnbString& b) {
  if (bytes(a) != bytes(b)) znb::fuzz::fail(what, bytes(a), bytes(b));
}

bool clean(const std::string& s, std::string_view forbidden) {
  return znb::fuzz::validUtf8(s) && s.find_first_of(forbidden) == std::string::npos;
}

struct Release {
  template <typename T>
  void operator()(T* p) const { p->release(); }
};
template <typename T>
using Owned = std::unique_ptr<T, Release>;

void touchCommon(ZnURI* u) {
  u->getScheme(), u->getHost(), u->getPath(), u->getQuery(), u->getFragment();
  u->getURIString(), u->getEscapedURIString();
  ZnbString native;
  getNativePath(u, &native);
}

// Generic grammar: the escaped text parses back into the same components.
void checkGeneric(ZnURI* u) {
  const std::string scheme = znb::fuzz::asciiLower(bytes(u->getScheme()));
  // Schemes that select another kind (or no URI) on the way back.
  for (const char* kind : {"znr", "znd", "znf", "znwt", "hadoop", "hvsref"})
    if (scheme == kind) return;
  if (scheme.empty() || !clean(bytes(u->getPath()), "%") || !clean(bytes(u->getQuery()), "%") ||
      !clean(bytes(u->getFragment()), "%") || !znb::fuzz::validUtf8(bytes(u->getHost())))
    return;
  const ZnbString text = u->getEscapedURIString();
  Owned<ZnURI> back(getURIFromURIString(text));
  if (!back) znb::fuzz::fail("escaped generic URI does not parse", bytes(text));
  same("scheme", u->getScheme(), back->getScheme());
  same("host", u->getHost(), back->getHost());
  same("path", u->getPath(), back->getPath());
  same("query", u->getQuery(), back->getQuery());
  same("fragment", u->getFragment(), back->getFragment());
}

void checkData(const ZnbString& text) {
  ZnbString c[8];  // scheme, source, type, first, second, middle, object, file source
  if (!getDataURIComponentsFromString(text, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) return;
  for (int i = 1; i < 8; ++i) {
    // Only the type may hold ".", only the middle part "/" (between slashes).
    std::string forbidden = "%?#\\";
    if (i != 2) forbidden += '.';
    if (i != 5) forbidden += '/';
    if (!clean(bytes(c[i]), forbidden)) return;
  }
  // A source type is written after the host's name ("name.type"): without a
  // name (an escaped NUL disappears, so "%00.T" has none) the text holds no
  // type, and reads back with the kind's default one.
  const bool znd = znb::fuzz::asciiLower(bytes(c[0])) == "znd";
  if (bytes(znd ? c[1] : c[7]).empty() && bytes(c[2]) != (znd ? "ODBC" : "")) return;
  Owned<ZnDataURI> built(getDataURIFromComponents(c[0], c[7], c[1], c[2], c[3], c[4], c[5], c[6]));
  if (!built) return;
  touchCommon(built.get());
  const ZnbString composed = built->getEscapedURIString();
  ZnbString d[8];
  if (!getDataURIComponentsFromString(composed, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7]))
    znb::fuzz::fail("composed data URI does not parse", bytes(text), bytes(composed));
  static const char* const kNames[8] = {"scheme", "source name", "source type", "first part",
                                        "second part", "middle part", "object name", "file source"};
  for (int i = 0; i < 8; ++i) same(kNames[i], c[i], d[i]);
}

void checkRepos(ZnReposURI* u) {
  u->getObjectType(), u->getServer(), u->getAuxiliary(), u->getLocalURIString(), u->getObjectName();
  u->isRootFolder();
  Owned<ZnReposURI> parent(u->getParentURI());
  if (parent) touchCommon(parent.get());
  Owned<ZnReposURI> root(u->getRootURI());
  if (root) touchCommon(root.get());

  ZnbString scheme, server, name, type;
  if (!getPathURLComponentsFromString(u->getURIString(), &scheme, &server, &name, &type)) return;
  if (!clean(bytes(server), "%/?#") || !clean(bytes(name), "%?#()\\") || !clean(bytes(type), "%?#()/"))
    return;
  Owned<ZnReposURI> built(getReposURIFromComponents(server, name, type));
  if (!built) return;
  const ZnbString composed = built->getEscapedURIString();
  ZnbString server2, name2, type2;
  if (!getPathURLComponentsFromString(composed, &scheme, &server2, &name2, &type2))
    znb::fuzz::fail("composed repository URI does not parse", bytes(composed));
  same("server", server, server2);
  same("object name", name, name2);
  same("object type", type, type2);
}

// The pairs a query handler reads from `query`, a repeated key keeping its
// last value (as the server-reference kind rebuilds its query).
std::vector<std::string> pairs(const ZnbString& query) {
  std::vector<std::string> out;
  Owned<ZnURIQueryHandler> h(getURIQueryHandler(query, false));
  if (!h) return out;
  ZnbString k, v;
  for (int i = 0; i < h->getCount(); ++i)
    if (h->get(i, &k, &v)) out.push_back(bytes(k) + '\0' + bytes(v));
  return out;
}

void checkHVSRef(ZnHVSRefURI* u, const ZnbString& text) {
  u->getServer(), u->getLocalURIString(), u->getObjectName(), u->getObjectType(), u->getServiceType();
  Owned<ZnHVSRefURI> parent(u->getParentURI());
  if (parent) touchCommon(parent.get());

  ZnbString server, path, query, fragment;
  ZNB_FUZZ_CHECK(getHVSRefURIComponentsFromString(text, &server, &path, &query, &fragment));
  if (!clean(bytes(server), "%/") || !clean(bytes(path), "%") || !clean(bytes(query), "%")) return;
  Owned<ZnHVSRefURI> built(getHVSRefURIFromComponents(server, path, query));
  if (!built) return;
  const ZnbString composed = built->getEscapedURIString();
  ZnbString server2, path2, query2, fragment2;
  ZNB_FUZZ_CHECK(getHVSRefURIComponentsFromString(composed, &server2, &path2, &query2, &fragment2));
  same("server", server, server2);
  same("path", path, path2);
  if (pairs(query) != pairs(query2)) znb::fuzz::fail("query pairs", bytes(query), bytes(query2));
}

// Every Hadoop setting in one text.
std::string hadoopSettings(ZnHadoopURI* u) {
  std::string out;
  ZnbString key, value;
  for (int i = 0; u->getConfiguration(i, &value); ++i) out += "cfg:" + bytes(value) + '\n';
  for (int i = 0; u->getProperty(i, &key, &value); ++i) out += "prop:" + bytes(key) + '=' + bytes(value) + '\n';
  ZnbString user, password;
  u->getCredentials(&user, &password);
  int size = 0;
  out += "user:" + bytes(user) + "\npass:" + bytes(password) + "\ndomain:" + bytes(u->getDomain()) + '\n';
  if (u->getBufferSize(&size)) out += "size:" + std::to_string(size);
  return out;
}

// A Hadoop URI read back from its escaped text has the same settings, when
// no setting holds a "%" (kept as it is, so "%41" would come back decoded)
// or a zero byte (a decoded zero is dropped).
void checkHadoop(ZnHadoopURI* u) {
  u->getExtraSetting();
  const auto clean = [](const std::string& s, std::string_view forbidden) {
    return ::clean(s, forbidden) && s.find('\0') == std::string::npos;
  };
  ZnbString key, value;
  for (int i = 0; u->getConfiguration(i, &value); ++i)
    if (!clean(bytes(value), "%")) return;
  for (int i = 0; u->getProperty(i, &key, &value); ++i)
    if (!clean(bytes(key), "%") || !clean(bytes(value), "%")) return;
  ZnbString user, password;
  u->getCredentials(&user, &password);
  if (!clean(bytes(user), "%") || !clean(bytes(password), "%") || !clean(bytes(u->getDomain()), "%")) return;
  const ZnbString text = u->getEscapedURIString();
  Owned<ZnURI> back(getURIFromURIString(text));
  auto* hadoop = dynamic_cast<ZnHadoopURI*>(back.get());
  if (hadoop == nullptr) znb::fuzz::fail("escaped Hadoop URI does not parse", bytes(text));
  const std::string before = hadoopSettings(u);
  const std::string after = hadoopSettings(hadoop);
  if (before != after) znb::fuzz::fail("Hadoop settings", before, after);
  // The path is taken as written: only a plain one reads back the same.
  const std::string path = bytes(u->getPath());
  if (path.find_first_of("?%") == std::string::npos && znb::fuzz::validUtf8(path) &&
      std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    same("Hadoop path", u->getPath(), hadoop->getPath());
}

// What a work-table URI holds, with each column's type as its text keeps it:
// only types 1 to 5 with a value are written with their word.
std::string tableContents(ZnWorkTableURI* u) {
  int64_t start = 0, count = 0;
  const bool ranged = u->getRange(&start, &count);
  std::string out = bytes(u->getTableName()) + '\n';
  if (ranged) out += std::to_string(start) + '/' + std::to_string(count) + '\n';
  ZnbString name, value;
  int type = 0;
  for (int i = 0; u->getColumn(i, &name, &value, &type); ++i) {
    if (type < 1 || type > 5 || bytes(value).empty()) type = 0;
    out += bytes(name) + '|' + bytes(value) + '|' + std::to_string(type) + '\n';
  }
  return out;
}

// A work-table URI read back from its text holds the same table, range and
// columns, where the text can carry them.
void checkWorkTable(ZnWorkTableURI* u) {
  const auto clean = [](const std::string& s, std::string_view forbidden) {
    return ::clean(s, forbidden) && s.find('\0') == std::string::npos;
  };
  if (!clean(bytes(u->getTableName()), "?#")) return;
  ZnbString name, value;
  int type = 0;
  for (int i = 0; u->getColumn(i, &name, &value, &type); ++i) {
    // Values of the checked types are written as given, unprotected.
    const bool checked = type >= 1 && type <= 5 && type != 4;
    if (!clean(bytes(value), checked ? "%',#" : "%")) return;
  }
  const ZnbString text = u->getURIString();
  Owned<ZnURI> back(getURIFromURIString(text));
  auto* table = dynamic_cast<ZnWorkTableURI*>(back.get());
  if (table == nullptr) znb::fuzz::fail("composed work-table URI does not parse", bytes(text));
  const std::string before = tableContents(u);
  const std::string after = tableContents(table);
  if (before != after) znb::fuzz::fail("work-table contents", before, after);
  u->getEscapedURIString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kPrefixes[] = {"", "znr://", "znd://", "znf://", "hvsref://", "x://", "hadoop:///",
                                          "znwt://"};
  znb::fuzz::Input in(data, size);
  const std::string text = kPrefixes[in.pick(8)] + in.rest();
  const ZnbString source = owned(text);

  Owned<ZnURI> u(getURIFromURIString(source));
  if (!u) return 0;
  touchCommon(u.get());
  const std::string lower = znb::fuzz::asciiLower(bytes(source));
  if (u->isReposURI()) {
    checkRepos(static_cast<ZnReposURI*>(u.get()));
  } else if (u->isDataURI()) {
    auto* d = static_cast<ZnDataURI*>(u.get());
    d->getSourceName(), d->getSourceType(), d->getFirstPart(), d->getSecondPart(), d->getMiddlePart();
    d->getObjectName(), d->getFileSource();
    checkData(source);
  } else if (lower.rfind("hvsref://", 0) == 0) {
    checkHVSRef(static_cast<ZnHVSRefURI*>(u.get()), source);
  } else if (auto* hadoop = dynamic_cast<ZnHadoopURI*>(u.get())) {
    checkHadoop(hadoop);
    // Hadoop URIs take no query values.
    ZnbString error;
    if (hadoop->addQueryValue(ZnbString("k", true), ZnbString("v", true), &error))
      znb::fuzz::fail("Hadoop URI took a query value", bytes(error));
    return 0;
  } else if (auto* table = dynamic_cast<ZnWorkTableURI*>(u.get())) {
    checkWorkTable(table);
  } else {
    checkGeneric(u.get());
  }
  // Adding to the query rebuilds it; the pair reads back from the new query.
  const std::string value = text.substr(0, 16);
  ZnbString error;
  ZNB_FUZZ_CHECK(u->addQueryValue(ZnbString("k e&y", true), owned(value), &error));
  touchCommon(u.get());
  if (clean(value, "%") && value.find('\0') == std::string::npos) {
    Owned<ZnURIQueryHandler> h(getURIQueryHandler(u->getQuery(), true));
    bool found = false;
    ZnbString k, v;
    for (int i = 0; h && i < h->getCount(); ++i)
      found = found || (h->get(i, &k, &v) && bytes(k) == "k e&y" && bytes(v) == value);
    if (!found) znb::fuzz::fail("added query pair is missing", value, bytes(u->getQuery()));
  }
  return 0;
}
