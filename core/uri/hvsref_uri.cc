// Server-reference URIs: "hvsref://server/folder/name?ObjectType=...".

#include <new>

#include "core/uri/uri_impl.h"
#include "znb/uri.h"

namespace {

using znb::detail::makeString;
using znb::detail::view;

// Built once on first use and shared by all instances.
const ZnbString& hvsrefScheme() {
  static const ZnbString scheme("hvsref", true);
  return scheme;
}

}  // namespace

// ---- ZnHVSRefURIImpl -----------------------------------------------------------

ZnHVSRefURIImpl::ZnHVSRefURIImpl(znb::detail::UriParts parts) : parts_(std::move(parts)) {
  // Overrides whatever scheme the parser found, so composed texts use "hvsref" in lower case.
  parts_.scheme = hvsrefScheme();
}

ZnHVSRefURIImpl::~ZnHVSRefURIImpl() = default;

void ZnHVSRefURIImpl::release() { delete this; }

ZnbString ZnHVSRefURIImpl::getURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    if (parts_.text.length() == 0) {
      std::string uri(view(parts_.scheme));
      uri.append("://").append(view(parts_.host)).append("/").append(view(parts_.path));
      if (parts_.query.length() > 0) uri.append("?").append(view(parts_.query));
      parts_.text = makeString(uri);
    }
    return parts_.text;
  });
}

ZnbString ZnHVSRefURIImpl::getEscapedURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    std::string uri(view(parts_.scheme));
    uri.append("://").append(view(parts_.host)).append("/");
    uri.append(view(znb::detail::escapedOrAsIs(parts_.path, " ?#")));
    if (parts_.query.length() > 0) {
      uri.push_back('?');
      // The handler rejects duplicates, so a repeated key is written once, at its first position,
      // holding its last value. If the handler cannot be allocated, the raw query is written
      // instead.
      ZnURIQueryHandler* handler = getURIQueryHandler(parts_.query, false);
      if (handler != nullptr) {
        uri.append(view(handler->getQueryString()));
        handler->release();
      } else {
        uri.append(view(parts_.query));
      }
    }
    // "?" escaped too, so that a fragment behind an empty query is read back
    // as a fragment.
    if (parts_.fragment.length() > 0) uri.append("#").append(view(znb::detail::escapedOrAsIs(parts_.fragment, " #?")));
    return makeString(uri);
  });
}

bool ZnHVSRefURIImpl::addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) {
  return znb::detail::addQueryValueTo(&parts_.query, key, value, false, error);
}

// The parent keeps only the host, with no query, fragment or stored text, so its getURIString
// composes a fresh text. An empty path has no parent and gives null.
ZnHVSRefURI* ZnHVSRefURIImpl::getParentURI() {
  return znb::detail::guard<ZnHVSRefURI*>(nullptr, [&]() -> ZnHVSRefURI* {
    if (parts_.path.length() == 0) return nullptr;
    znb::detail::UriParts parent;
    parent.host = parts_.host;
    parent.path = makeString(znb::detail::parentPath(view(parts_.path)));
    return new (std::nothrow) ZnHVSRefURIImpl(std::move(parent));
  });
}

ZnbString ZnHVSRefURIImpl::getLocalURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    std::string uri(view(parts_.scheme));
    uri.append(":///").append(view(parts_.path));
    if (parts_.query.length() > 0) uri.append("?").append(view(parts_.query));
    return makeString(uri);
  });
}

ZnbString ZnHVSRefURIImpl::getObjectName() {
  return znb::detail::guard<ZnbString>(ZnbString(),
                                       [&] { return makeString(znb::detail::objectName(view(parts_.path))); });
}

// Keys are compared exactly, with case. The result is null when there is no query, the handler
// cannot be made, or the key is absent.
ZnbString ZnHVSRefURIImpl::queryValue(std::string_view key) const {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    if (parts_.query.length() == 0) return ZnbString();
    // Duplicates kept, so that the first pair of a repeated key is the one read.
    ZnURIQueryHandler* handler = getURIQueryHandler(parts_.query, true);
    if (handler == nullptr) return ZnbString();
    ZnbString found;
    ZnbString pairKey;
    ZnbString pairValue;
    for (int i = 0; handler->get(i, &pairKey, &pairValue); ++i) {
      if (view(pairKey) == key) {
        found = pairValue;
        break;
      }
    }
    handler->release();
    return found;
  });
}

ZnbString ZnHVSRefURIImpl::getObjectType() { return queryValue("ObjectType"); }

ZnbString ZnHVSRefURIImpl::getServiceType() {
  const ZnbString value = queryValue("ServiceType");
  // A missing ServiceType gives an empty string rather than null, whereas a missing ObjectType
  // stays null.
  return value.isNull() ? ZnbString("", false) : value;
}

// ---- Factories -------------------------------------------------------------------

ZnURI* znb::detail::newHVSRefURIFromText(const ZnbString& text) {
  UriParts parts;
  parseGeneric(text, &parts);
  // Keeping the original text makes getURIString return it unchanged.
  parts.text = text;
  return new (std::nothrow) ZnHVSRefURIImpl(std::move(parts));
}

bool getHVSRefURIComponentsFromString(const ZnbString& text, ZnbString* server, ZnbString* path, ZnbString* query,
                                      ZnbString* fragment) {
  // Reports true in every case; parts that parseGeneric cannot find are left as their defaults.
  // Path, query and fragment come back unescaped, but the host does not.
  return znb::detail::guard<bool>(true, [&]() -> bool {
    znb::detail::UriParts parts;
    znb::detail::parseGeneric(text, &parts);
    if (server != nullptr) *server = parts.host;
    if (path != nullptr) *path = parts.path;
    if (query != nullptr) *query = parts.query;
    if (fragment != nullptr) *fragment = parts.fragment;
    return true;
  });
}

ZnHVSRefURI* getHVSRefURIFromComponents(const ZnbString& server, const ZnbString& path, const ZnbString& query) {
  return znb::detail::guard<ZnHVSRefURI*>(nullptr, [&]() -> ZnHVSRefURI* {
    znb::detail::UriParts parts;
    parts.host = znb::detail::unescaped(server);
    parts.path = znb::detail::unescaped(path);
    // The query is stored exactly as given, and only when it is not empty; server and path are
    // unescaped first.
    if (query.length() > 0) parts.query = query;
    return new (std::nothrow) ZnHVSRefURIImpl(std::move(parts));
  });
}
