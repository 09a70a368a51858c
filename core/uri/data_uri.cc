// Data URIs: "znd://source.type/first/second/middle/object" and
// "znf://fileSource.type/source/first/second/middle/object".

#include <algorithm>
#include <new>

#include "core/uri/uri_impl.h"
#include "znb/uri.h"

namespace {

using znb::detail::makeString;
using znb::detail::unescaped;
using znb::detail::view;

// Shorthand for the not-found position that the finds in splitData compare against.
constexpr size_t npos = std::string_view::npos;

// An empty component counts as not given, so the constructor and compose leave it and its
// separator out.
bool isSet(const ZnbString& s) { return s.length() > 0; }

// Splits a generically parsed text into the data components. False (only the
// scheme set) for schemes other than "znd" and "znf".
bool splitData(const znb::detail::UriParts& generic, ZnDataURIParts* data) {
  // The scheme is stored before it is checked, so a caller gets it back even for a scheme this
  // code does not split.
  data->scheme = generic.scheme;
  const std::string_view scheme = view(generic.scheme);
  const bool znd = scheme == "znd";
  if (!znd && scheme != "znf") return false;

  // The host: a name before the first "." (when that is not the first
  // character) and a type after it.
  const std::string_view host = view(generic.host);
  // For example, the host "sales.SQL" gives the name "sales" and the type "SQL". A host with no
  // dot, or one starting with a dot, is all name, and its type is "ODBC" for znd or empty for znf.
  // Only the name is unescaped.
  const size_t dot = host.find('.');
  ZnbString hostName;
  ZnbString hostType;
  if (dot == npos || dot == 0) {
    hostName = unescaped(host);
    hostType = makeString(znd ? "ODBC" : "");
  } else {
    hostName = unescaped(host.substr(0, dot));
    hostType = makeString(host.substr(dot + 1));
  }
  data->sourceType = hostType;
  // For znd the host names the source. For znf it names the file source, and the source name comes
  // from the first path segment below.
  if (znd) {
    data->sourceName = hostName;
    data->fileSource = makeString("");
  } else {
    data->fileSource = hostName;
  }

  // The path (already unescaped once) at its first three and its last "/".
  // A segment exists only between two slashes that are there: a missing
  // slash never makes an earlier segment count a second time.
  const std::string_view path = view(generic.path);
  // An empty path leaves every path component unset, and the split still counts as successful.
  if (path.empty()) return true;
  // a, b and c are the first three slashes and z is the last one. For the znd path
  // "f/s/m1/m2/obj", a=1, b=3 and z=9. That gives first "f", second "s", middle "m1/m2" and object
  // "obj".
  const size_t a = path.find('/');
  const size_t b = a == npos ? npos : path.find('/', a + 1);
  const size_t c = b == npos ? npos : path.find('/', b + 1);
  const size_t z = path.rfind('/');
  auto piece = [&](size_t from, size_t to) { return unescaped(path.substr(from, to - from)); };
  if (znd) {
    if (a != npos && a > 0) data->firstPart = piece(0, a);
    if (b != npos && b - a > 1) data->secondPart = piece(a + 1, b);
    // z - b > 1 needs at least one byte between the second slash and the last slash. With only two
    // slashes, z equals b and the middle stays unset.
    if (b != npos && z - b > 1) data->middlePart = piece(b + 1, z);
  } else {
    if (a != npos && a > 0) data->sourceName = piece(0, a);
    if (b != npos && b - a > 1) data->firstPart = piece(a + 1, b);
    if (c != npos && c - b > 1) data->secondPart = piece(b + 1, c);
    if (c != npos && z - c > 1) data->middlePart = piece(c + 1, z);
  }
  // A path with no slash is the object name alone. A path that ends in a slash leaves the object
  // name unset.
  if (z == npos) {
    data->objectName = piece(0, path.size());
  } else if (z + 1 < path.size()) {
    data->objectName = piece(z + 1, path.size());
  }
  return true;
}

// A null output pointer means the caller does not want that component.
void setIfGiven(ZnbString* out, const ZnbString& value) {
  if (out != nullptr) *out = value;
}

}  // namespace

// ---- ZnDataURIImpl -------------------------------------------------------------

ZnDataURIImpl::ZnDataURIImpl(const ZnbString& text, ZnDataURIParts parts) : text_(text), data_(std::move(parts)) {
  // path_ ends in "/" after the middle part and never holds the object name. For a scheme other
  // than znd or znf, path_ and host_ keep their defaults.
  const std::string_view scheme = view(data_.scheme);
  std::string path;
  std::string host;
  if (scheme == "znd") {
    path.append(view(data_.firstPart)).append("/").append(view(data_.secondPart)).append("/");
    path.append(view(data_.middlePart)).append("/");
    host.append(view(data_.sourceName));
    if (isSet(data_.sourceType)) host.append(".").append(view(data_.sourceType));
  } else if (scheme == "znf") {
    path.append(view(data_.sourceName)).append("/").append(view(data_.firstPart)).append("/");
    path.append(view(data_.secondPart)).append("/").append(view(data_.middlePart)).append("/");
    if (isSet(data_.fileSource)) host.append(view(data_.fileSource)).append(".").append(view(data_.sourceType));
  } else {
    return;
  }
  path_ = makeString(path);
  host_ = makeString(host);
}

ZnDataURIImpl::~ZnDataURIImpl() = default;

void ZnDataURIImpl::release() { delete this; }

// The query is not part of the composed text.
std::string ZnDataURIImpl::compose(bool escaped) const {
  const std::string_view scheme = view(data_.scheme);
  const bool znd = scheme == "znd";
  if (!znd && scheme != "znf") return std::string();

  // Path segments in order, the object name last; each but the object name
  // is followed by "/". Escaping touches only bytes of non-ASCII characters.
  auto component = [escaped](const ZnbString& s) {
    return escaped ? znb::detail::escapedOrAsIs(s, std::string_view()) : s;
  };
  std::vector<ZnbString> segments;
  std::string uri(scheme);
  const ZnbString& lead = znd ? data_.sourceName : data_.fileSource;
  if (isSet(lead)) {
    // Only a znd source name is escaped here. A znf file source goes in as it is.
    uri.append("://").append(view(znd ? component(lead) : lead)).append(".").append(view(data_.sourceType));
    uri.push_back('/');
  } else {
    uri.append(":///");
  }
  if (!znd) segments.push_back(data_.sourceName);
  segments.insert(segments.end(), {data_.firstPart, data_.secondPart, data_.middlePart, data_.objectName});

  int last = static_cast<int>(segments.size()) - 1;
  while (last >= 0 && !isSet(segments[static_cast<size_t>(last)])) --last;
  // Without a file source the source name is always written.
  if (!znd && !isSet(lead)) last = std::max(last, 0);
  const int objectIndex = static_cast<int>(segments.size()) - 1;
  for (int i = 0; i <= last; ++i) {
    uri.append(view(component(segments[static_cast<size_t>(i)])));
    if (i != objectIndex) uri.push_back('/');
  }
  return uri;
}

ZnbString ZnDataURIImpl::getURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    // A text given at construction is returned unchanged. An empty one is composed once and kept.
    if (text_.length() == 0) text_ = makeString(compose(false));
    return text_;
  });
}

ZnbString ZnDataURIImpl::getEscapedURIString() {
  // The escaped form is not cached and is composed again on every call.
  return znb::detail::guard<ZnbString>(ZnbString(), [&] { return makeString(compose(true)); });
}

bool ZnDataURIImpl::addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) {
  return znb::detail::addQueryValueTo(&query_, key, value, false, error);
}

// ---- Factories -------------------------------------------------------------------

ZnURI* znb::detail::newDataURIFromText(const ZnbString& text) {
  UriParts generic;
  parseGeneric(text, &generic);
  ZnDataURIParts data;
  // The split's result is ignored, so any scheme yields an object. A null return means only that
  // the allocation failed.
  splitData(generic, &data);
  return new (std::nothrow) ZnDataURIImpl(text, std::move(data));
}

bool getDataURIComponentsFromString(const ZnbString& text, ZnbString* scheme, ZnbString* sourceName,
                                    ZnbString* sourceType, ZnbString* firstPart, ZnbString* secondPart,
                                    ZnbString* middlePart, ZnbString* objectName, ZnbString* fileSource) {
  return znb::detail::guard<bool>(false, [&]() -> bool {
    znb::detail::UriParts generic;
    znb::detail::parseGeneric(text, &generic);
    ZnDataURIParts data;
    const bool known = splitData(generic, &data);
    setIfGiven(scheme, data.scheme);
    // For an unknown scheme, the outputs other than the scheme are left as the caller had them.
    if (!known) return false;
    setIfGiven(sourceName, data.sourceName);
    setIfGiven(sourceType, data.sourceType);
    setIfGiven(firstPart, data.firstPart);
    setIfGiven(secondPart, data.secondPart);
    setIfGiven(middlePart, data.middlePart);
    setIfGiven(objectName, data.objectName);
    setIfGiven(fileSource, data.fileSource);
    return true;
  });
}

ZnDataURI* getDataURIFromComponents(const ZnbString& scheme, const ZnbString& fileSource, const ZnbString& sourceName,
                                    const ZnbString& sourceType, const ZnbString& firstPart,
                                    const ZnbString& secondPart, const ZnbString& middlePart,
                                    const ZnbString& objectName) {
  return znb::detail::guard<ZnDataURI*>(nullptr, [&]() -> ZnDataURI* {
    ZnDataURIParts data;
    data.scheme = scheme;
    // The components are stored unescaped, and the scheme is not touched. compose(true) escapes
    // their non-ASCII bytes again.
    data.fileSource = unescaped(fileSource);
    data.sourceName = unescaped(sourceName);
    data.sourceType = unescaped(sourceType);
    data.firstPart = unescaped(firstPart);
    data.secondPart = unescaped(secondPart);
    data.middlePart = unescaped(middlePart);
    data.objectName = unescaped(objectName);
    // The text is empty here, so the first getURIString composes it from the components.
    return new (std::nothrow) ZnDataURIImpl(ZnbString(), std::move(data));
  });
}
