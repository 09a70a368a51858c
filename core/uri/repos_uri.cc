// Repository URIs: "znr://server/folder/name(type)".

#include <new>

#include "core/uri/uri_impl.h"
#include "znb/path.h"
#include "znb/uri.h"

namespace {

using znb::detail::makeString;
using znb::detail::unescaped;
using znb::detail::view;

constexpr size_t npos = std::string_view::npos;

// server and objectName are unescaped; objectType is kept as it appears in the text.
struct ReposParts {
  ZnbString server;
  ZnbString objectName;
  ZnbString objectType;
};

// Splits a generically parsed "znr" text; false for any other scheme.
bool splitRepos(const znb::detail::UriParts& generic, ReposParts* repos) {
  // The scheme is compared with case, so "ZNR" is not split even though dispatch accepts it.
  if (view(generic.scheme) != "znr") return false;
  repos->server = unescaped(generic.host);
  const std::string_view path = view(generic.path);
  const ZnbString folder = makeString("Folder");
  if (path.empty()) {
    repos->objectName = makeString("");
    repos->objectType = folder;
    return true;
  }
  // The last "(" and last ")" are used. For "a/b(Table)", "(" is at 3 and ")" at 9, giving the
  // name "a/b" and the type "Table".
  const size_t open = path.rfind('(');
  const size_t close = path.rfind(')');
  std::string_view name;
  if (open != npos && close != npos && close > 0) {
    name = path.substr(0, open);
    // A ")" before the "(" closes nothing: the type runs to the end.
    repos->objectType = makeString(path.substr(open + 1, close > open ? close - open - 1 : npos));
  } else {
    // With no parenthesised type, the name stays empty.
    repos->objectType = folder;
  }
  repos->objectName = unescaped(name);
  return true;
}

std::string_view schemeOrRepos(const ZnbString& scheme) {
  // URIs built from components have no scheme and are written as "znr".
  return scheme.length() > 0 ? view(scheme) : std::string_view("znr");
}

// Has no query, fragment or stored text, so getURIString composes the text from these parts.
ZnReposURI* newFolderURI(const ZnbString& scheme, const ZnbString& server, std::string_view path) {
  znb::detail::UriParts parts;
  parts.scheme = scheme;
  parts.host = server;
  parts.path = makeString(path);
  return new (std::nothrow) ZnReposURIImpl(std::move(parts), makeString("Folder"));
}

}  // namespace

// ---- ZnReposURIImpl ------------------------------------------------------------

ZnReposURIImpl::~ZnReposURIImpl() = default;

void ZnReposURIImpl::release() { delete this; }

std::string ZnReposURIImpl::compose(std::string_view path) const {
  std::string uri(schemeOrRepos(parts_.scheme));
  uri.append("://").append(view(parts_.host)).append("/").append(path);
  uri.append("(").append(view(type_)).append(")");
  return uri;
}

ZnbString ZnReposURIImpl::getURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    // A text stored by the factory is returned as given; otherwise the composed text is cached.
    if (parts_.text.length() == 0) parts_.text = makeString(compose(view(parts_.path)));
    return parts_.text;
  });
}

ZnbString ZnReposURIImpl::getEscapedURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    return makeString(compose(view(znb::detail::escapedOrAsIs(parts_.path, std::string_view()))));
  });
}

bool ZnReposURIImpl::addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) {
  return znb::detail::addQueryValueTo(&parts_.query, key, value, false, error);
}

ZnReposURI* ZnReposURIImpl::getParentURI() {
  return znb::detail::guard<ZnReposURI*>(nullptr, [&]() -> ZnReposURI* {
    if (parts_.path.length() == 0) return nullptr;
    // A URI with an empty path is a root and has no parent.
    return newFolderURI(parts_.scheme, parts_.host, znb::detail::parentPath(view(parts_.path)));
  });
}

ZnReposURI* ZnReposURIImpl::getRootURI() {
  return znb::detail::guard<ZnReposURI*>(nullptr,
                                         [&] { return newFolderURI(parts_.scheme, parts_.host, std::string_view()); });
}

ZnbString ZnReposURIImpl::getAuxiliary() { return ZnbString("", false); }

ZnbString ZnReposURIImpl::getLocalURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&] {
    std::string uri(schemeOrRepos(parts_.scheme));
    uri.append(":///").append(view(parts_.path)).append("(").append(view(type_)).append(")");
    return makeString(uri);
  });
}

ZnbString ZnReposURIImpl::getObjectName() {
  return znb::detail::guard<ZnbString>(ZnbString(),
                                       [&] { return makeString(znb::detail::objectName(view(parts_.path))); });
}

// Both conditions must hold, and "Folder" is compared with case.
bool ZnReposURIImpl::isRootFolder() { return parts_.path.length() == 0 && view(type_) == "Folder"; }

// ---- Factories -------------------------------------------------------------------

ZnURI* znb::detail::newReposURIFromText(const ZnbString& text) {
  UriParts generic;
  parseGeneric(text, &generic);
  ReposParts repos;
  UriParts parts;
  parts.text = text;
  parts.scheme = generic.scheme;
  parts.query = generic.query;
  parts.fragment = generic.fragment;
  // When the split fails, host and path stay empty and the type keeps ReposParts' default, while
  // the scheme, query and fragment are still copied.
  if (splitRepos(generic, &repos)) {
    parts.host = repos.server;
    parts.path = repos.objectName;
  }
  return new (std::nothrow) ZnReposURIImpl(std::move(parts), repos.objectType);
}

bool getPathURLComponentsFromString(const ZnbString& text, ZnbString* scheme, ZnbString* server, ZnbString* objectName,
                                    ZnbString* objectType) {
  return znb::detail::guard<bool>(false, [&]() -> bool {
    // The scheme is written even when the split then fails, so a caller can see which scheme was
    // found.
    if (scheme == nullptr) return false;
    znb::detail::UriParts generic;
    znb::detail::parseGeneric(text, &generic);
    *scheme = generic.scheme;
    ReposParts repos;
    if (!splitRepos(generic, &repos)) return false;
    if (server != nullptr) *server = repos.server;
    if (objectName != nullptr) *objectName = repos.objectName;
    if (objectType != nullptr) *objectType = repos.objectType;
    return true;
  });
}

ZnReposURI* getReposURIFromComponents(const ZnbString& server, const ZnbString& path, const ZnbString& objectType) {
  return znb::detail::guard<ZnReposURI*>(nullptr, [&]() -> ZnReposURI* {
    znb::detail::UriParts parts;
    parts.host = unescaped(server);
    const ZnbString unescapedPath = unescaped(path);
    // When the backslashes cannot be converted, the unescaped path is kept as it is; the scheme is
    // left empty, so texts are written with "znr".
    if (!convertBackSlashesToSlashes(unescapedPath, &parts.path)) parts.path = unescapedPath;
    return new (std::nothrow) ZnReposURIImpl(std::move(parts), objectType);
  });
}
