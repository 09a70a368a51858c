// The generic URI, the dispatch from texts and components to the URI kinds,
// and native paths.

#include "znb/uri.h"

#include <new>

#include "core/uri/uri_impl.h"
#include "znb/path.h"

namespace {

// The kinds by the start of the URI text, tested in this order.
struct UriKind {
  std::string_view prefix;  // lower case
  ZnURI* (*fromText)(const ZnbString& text);
};

constexpr UriKind kUriKinds[] = {
    {"znr://", znb::detail::newReposURIFromText},
    {"znd://", znb::detail::newDataURIFromText},
    {"znf://", znb::detail::newDataURIFromText},
    {"znwt://", znb::detail::newWorkTableURIFromText},
    {"hadoop://", znb::detail::newHadoopURIFromText},
    {"hvsref://", znb::detail::newHVSRefURIFromText},
};

// True when "scheme://" would start a text of another kind than the generic
// one (letters compared without regard to case).
bool isKindScheme(std::string_view scheme) {
  for (const UriKind& kind : kUriKinds) {
    const std::string_view kindScheme = kind.prefix.substr(0, kind.prefix.size() - 3);
    if (znb::detail::equalsIgnoreCase(scheme, kindScheme)) return true;
  }
  return false;
}

// Schemes common enough to be kept as constants: a parse then has no record
// to make or free for them. Matched exactly; any other spelling is copied.
constexpr const char* kCommonSchemes[] = {"http", "https", "file", "ftp"};

void setScheme(ZnbString* out, std::string_view scheme) {
  for (const char* common : kCommonSchemes) {
    if (scheme == common) {
      *out = ZnbString(common, true);
      return;
    }
  }
  znb::detail::setString(out, scheme);
}

}  // namespace

namespace znb::detail {

void parseGeneric(const ZnbString& text, UriParts* parts) {
  parts->text = text;
  const std::string_view t = view(text);
  if (t.empty()) return;

  const size_t colon = t.find(':');
  if (colon != std::string_view::npos && colon > 0) setScheme(&parts->scheme, t.substr(0, colon));
  // The authority's "//" must follow the ":" (or, without one, the first
  // character).
  const size_t slashes = t.find("//", colon == std::string_view::npos ? 1 : colon + 1);
  if (slashes == std::string_view::npos) return;
  const size_t hostStart = slashes + 2;
  const size_t pathSlash = t.find('/', hostStart);
  if (pathSlash == std::string_view::npos) return;
  if (pathSlash > hostStart) setString(&parts->host, t.substr(hostStart, pathSlash - hostStart));

  size_t pathEnd = t.size();
  const size_t question = t.find('?', pathSlash);
  if (question != std::string_view::npos) {
    const size_t hash = t.find('#', question);
    if (hash != std::string_view::npos) setUnescaped(&parts->fragment, t.substr(hash + 1));
    const size_t queryEnd = hash == std::string_view::npos ? t.size() : hash;
    setUnescaped(&parts->query, t.substr(question + 1, queryEnd - question - 1));
    pathEnd = question;
  } else {
    const size_t hash = t.find('#', pathSlash);
    if (hash != std::string_view::npos) {
      setUnescaped(&parts->fragment, t.substr(hash + 1));
      pathEnd = hash;
    }
  }
  setUnescaped(&parts->path, t.substr(pathSlash + 1, pathEnd - pathSlash - 1));
}

std::string composeGeneric(std::string_view scheme, std::string_view host, std::string_view path) {
  std::string uri;
  uri.reserve(scheme.size() + host.size() + path.size() + 5);
  if (!scheme.empty()) {
    // "scheme://" of a URI kind would read back as that kind. A second ":"
    // keeps the text generic and the components the same: the scheme ends
    // at the first ":", the authority starts after the first "//".
    uri.append(scheme);
    if (isKindScheme(scheme)) uri.push_back(':');
    uri.append(host.empty() ? ":///" : "://");
  } else {
    uri.append(host.empty() ? "/" : "//");
  }
  if (!host.empty()) uri.append(host).push_back('/');
  uri.append(path);
  return uri;
}

}  // namespace znb::detail

namespace {

using znb::detail::view;

ZnURI* newGenericURI(znb::detail::UriParts parts) { return new (std::nothrow) ZnURIImpl(std::move(parts)); }

}  // namespace

// ---- ZnURIImpl ---------------------------------------------------------------

ZnURIImpl::~ZnURIImpl() = default;

void ZnURIImpl::release() { delete this; }

ZnbString ZnURIImpl::getURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    if (parts_.text.length() == 0)
      parts_.text = znb::detail::makeString(
          znb::detail::composeGeneric(view(parts_.scheme), view(parts_.host), view(parts_.path)));
    return parts_.text;
  });
}

ZnbString ZnURIImpl::getEscapedURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    using znb::detail::escapeAppend;
    std::string path;
    std::string uri;
    if (escapeAppend(view(parts_.path), " ?#", &path)) {
      uri = znb::detail::composeGeneric(view(parts_.scheme), view(parts_.host), path);
    } else {
      uri = znb::detail::composeGeneric(view(parts_.scheme), view(parts_.host), view(parts_.path));
    }
    // A component that cannot be escaped (invalid UTF-8) is written as it is.
    // A "#" in the query and a "?" in the fragment are escaped too: written
    // plainly they would move the query's or the fragment's border when the
    // text is read back.
    if (parts_.query.length() > 0) {
      uri.push_back('?');
      const size_t mark = uri.size();
      if (!escapeAppend(view(parts_.query), " ?#", &uri)) uri.replace(mark, std::string::npos, view(parts_.query));
    }
    if (parts_.fragment.length() > 0) {
      uri.push_back('#');
      const size_t mark = uri.size();
      if (!escapeAppend(view(parts_.fragment), " #?", &uri))
        uri.replace(mark, std::string::npos, view(parts_.fragment));
    }
    return znb::detail::makeString(uri);
  });
}

bool ZnURIImpl::addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) {
  return znb::detail::addQueryValueTo(&parts_.query, key, value, true, error);
}

// ---- Dispatch ----------------------------------------------------------------

ZnURI* getURIFromURIString(const ZnbString& text) {
  return znb::detail::guard<ZnURI*>(nullptr, [&]() -> ZnURI* {
    const std::string_view t = view(text);
    const size_t marker = t.find("://");
    if (marker == std::string_view::npos || marker == 0) return nullptr;
    // A kind's prefix is letters and "://", so a text starts with it exactly
    // when its first "://" ends a scheme equal to the kind's.
    const std::string_view scheme = t.substr(0, marker);
    for (const UriKind& kind : kUriKinds) {
      if (kind.prefix.size() == marker + 3 &&
          znb::detail::equalsIgnoreCase(scheme, kind.prefix.substr(0, marker)))
        return kind.fromText(text);
    }
    auto* uri = new (std::nothrow) ZnURIImpl();
    if (uri == nullptr) return nullptr;
    try {
      znb::detail::parseGeneric(text, &uri->parts());
    } catch (...) {
      uri->release();
      throw;
    }
    return uri;
  });
}

ZnURI* getFullURI(const ZnbString& scheme, const ZnbString& host, const ZnbString& path, const ZnbString& query,
                  const ZnbString& fragment) {
  return znb::detail::guard<ZnURI*>(nullptr, [&]() -> ZnURI* {
    const std::string_view s = view(scheme);
    if (znb::detail::equalsIgnoreCase(s, "znr")) return getReposURIFromComponents(host, path, ZnbString("", true));
    if (s == "znd" || s == "znf") {
      const ZnbString empty("", true);
      return getDataURIFromComponents(scheme, host, path, empty, empty, empty, empty, empty);
    }
    if (znb::detail::equalsIgnoreCase(s, "znwt")) return getWorkTableURIFromComponents(path);
    if (znb::detail::equalsIgnoreCase(s, "hvsref")) return getHVSRefURIFromComponents(host, path, query);

    znb::detail::UriParts parts;
    parts.scheme = scheme;
    parts.host = host;
    if (!convertBackSlashesToSlashes(path, &parts.path)) parts.path = path;
    parts.query = query;
    parts.fragment = fragment;
    return newGenericURI(std::move(parts));
  });
}

ZnURI* getURI(const ZnbString& scheme, const ZnbString& host, const ZnbString& path) {
  const ZnbString empty("", true);
  return getFullURI(scheme, host, path, empty, empty);
}

bool getNativePath(ZnURI* uri, ZnbString* out) {
  return znb::detail::guard<bool>(false, [&]() -> bool {
    if (uri == nullptr || out == nullptr) return false;
    const ZnbString path = uri->getPath();
    ZnbString native;
    if (!convertSlashesToBackSlashes(path, &native)) native = path;
    const ZnbString host = uri->getHost();
    if (host.length() == 0) {
      *out = native;
      return true;
    }
    std::string unc("\\\\");
    unc.append(view(host)).push_back('\\');
    unc.append(view(native));
    *out = znb::detail::makeString(unc);
    return true;
  });
}
