// Hadoop URIs: "hadoop:///path?znCfg=...,key=value,...".

#include <iterator>
#include <new>

#include "core/uri/uri_impl.h"
#include "znb/message.h"
#include "znb/uri.h"
#include "znsys.h"

namespace {

using znb::detail::makeString;
using znb::detail::trimmed;
using znb::detail::view;

// Ten characters, the "/" after "//" being the path's leading slash; every composed text starts
// with it, and newHadoopURIFromText skips its first nine characters and then one character more.
constexpr std::string_view kPrefix = "hadoop:///";

// The escaping of a settings key or value: the list's separators, a leading
// quote, which the parser would strip, and the control characters, which
// the parser would trim away at an item's ends (white space beyond ASCII is
// escaped as every non-ASCII byte is).
constexpr char kSettingsExtra[] =
    " =#,\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18"
    "\x19\x1A\x1B\x1C\x1D\x1E\x1F\x7F";

// Writes a leading single or double quote as "%27" or "%22", because parseQuery would strip a
// quote at the start of a value, and escapes the rest with kSettingsExtra. For example "'a,b"
// becomes "%27" followed by "a,b" with its comma escaped.
std::string escapedValue(std::string_view value) {
  std::string out;
  size_t from = 0;
  if (!value.empty() && (value[0] == '\'' || value[0] == '"')) {
    out = value[0] == '\'' ? "%27" : "%22";
    from = 1;
  }
  // On failure the whole value is written unescaped, and the assign also drops the quote prefix
  // and anything escapeAppend had already appended.
  if (!znb::detail::escapeAppend(value.substr(from), kSettingsExtra, &out)) out.assign(value);
  return out;
}

// Setters call this on success so that a message left in the caller's string by an earlier call
// does not remain; a null pointer is ignored.
void clear(ZnbString* error) {
  if (error != nullptr) error->assign("");
}

}  // namespace

ZnHadoopURIImpl::~ZnHadoopURIImpl() = default;

// Instances are freed only through this; the object must not be used after the call.
void ZnHadoopURIImpl::release() { delete this; }

ZnbString ZnHadoopURIImpl::getScheme() { return ZnbString("hadoop", true); }

// Items follow a fixed order: each configuration, then properties in the map's iteration order,
// then user and password, domain and buffer size. getEscapedURIString treats a null result as
// failure.
ZnbString ZnHadoopURIImpl::getQuery() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    std::string q;
    auto item = [&q](std::string_view key, std::string_view value) {
      if (!q.empty()) q.push_back(',');
      // Keys are escaped as values are: the parser unescapes both.
      q.append(escapedValue(key)).push_back('=');
      q.append(escapedValue(value));
    };
    // Each configuration is its own "znCfg" item, so the key repeats; parseQuery appends each one
    // again, which keeps their order across a round trip.
    for (const ZnbString& c : configurations_) item("znCfg", view(c));
    for (const auto& [key, value] : properties_) item(key, view(value));
    // The password is written only together with a user, because parseQuery applies credentials
    // only when the user is not empty.
    if (user_.length() > 0) {
      item("znUser", view(user_));
      if (password_.length() > 0) item("znPass", view(password_));
    }
    if (domain_.length() > 0) item("znDomain", view(domain_));
    // Written as decimal text, which parseQuery reads back with asInt.
    if (bufferSizeSet_) item("znBufSz", std::to_string(bufferSize_));
    return makeString(q);
  });
}

ZnbString ZnHadoopURIImpl::getURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    std::string uri(kPrefix);
    uri.append(view(path_));
    bool first = true;
    auto item = [&](std::string_view key, std::string_view value, bool quoted) {
      // The first item opens the query with "?"; each later one is separated by ",".
      uri.push_back(first ? '?' : ',');
      first = false;
      uri.append(key).push_back('=');
      if (quoted) uri.push_back('\'');
      uri.append(value);
      if (quoted) uri.push_back('\'');
    };
    for (const ZnbString& c : configurations_) item("znCfg", view(c), false);
    for (const auto& [key, value] : properties_) item(key, view(value), true);
    if (user_.length() > 0) {
      item("znUser", view(user_), true);
      if (password_.length() > 0) item("znPass", view(password_), true);
    }
    if (domain_.length() > 0) item("znDomain", view(domain_), false);
    return makeString(uri);
  });
}

// The path's "?" is included in the escaping so that it cannot start a query when the text is read
// back. The query comes from getQuery, and no "?" is written when the query is empty.
ZnbString ZnHadoopURIImpl::getEscapedURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    std::string uri(kPrefix);
    uri.append(view(znb::detail::escapedOrAsIs(path_, "?")));
    const ZnbString query = getQuery();
    if (query.isNull()) return ZnbString();
    if (query.length() > 0) uri.append("?").append(view(query));
    return makeString(uri);
  });
}

// Fails on every call, setting the message when error is given.
bool ZnHadoopURIImpl::addQueryValue(const ZnbString&, const ZnbString&, ZnbString* error) {
  if (error != nullptr) error->assign("NOT IMPLEMENTED");
  return false;
}

// A key that is already present has its value replaced, so the last value set for a key is kept.
bool ZnHadoopURIImpl::setProperty(const ZnbString& key, const ZnbString& value, ZnbString* error) {
  return znb::detail::guard<bool>(false, [&] {
    properties_[std::string(view(key))] = value;
    clear(error);
    return true;
  });
}

bool ZnHadoopURIImpl::addConfiguration(const ZnbString& value, ZnbString* error) {
  return znb::detail::guard<bool>(false, [&] {
    configurations_.push_back(value);
    clear(error);
    return true;
  });
}

// Returns false if no size has been set, or if the last znBufSz that parseQuery read could not be
// read as a number; size may be null.
bool ZnHadoopURIImpl::getBufferSize(int* size) {
  if (!bufferSizeSet_) return false;
  if (size != nullptr) *size = bufferSize_;
  return true;
}

// The index counts positions in the map's iteration order, so the same index can name a different
// pair after a property is added.
bool ZnHadoopURIImpl::getProperty(int index, ZnbString* key, ZnbString* value) {
  if (index < 0 || static_cast<size_t>(index) >= properties_.size()) return false;
  // Properties are few; a walk keeps the map the only index.
  auto it = properties_.begin();
  std::advance(it, index);
  return znb::detail::guard<bool>(false, [&] {
    if (key != nullptr) *key = makeString(it->first);
    if (value != nullptr) *value = it->second;
    return true;
  });
}

// Indices follow the order in which configurations were added.
bool ZnHadoopURIImpl::getConfiguration(int index, ZnbString* value) {
  if (index < 0 || static_cast<size_t>(index) >= configurations_.size()) return false;
  if (value != nullptr) *value = configurations_[static_cast<size_t>(index)];
  return true;
}

void ZnHadoopURIImpl::getCredentials(ZnbString* user, ZnbString* password) {
  if (user != nullptr) *user = user_;
  if (password != nullptr) *password = password_;
}

bool ZnHadoopURIImpl::setDomain(const ZnbString& value, ZnbString* error) {
  domain_ = value;
  clear(error);
  return true;
}

// Any int is accepted, including zero and negative values.
bool ZnHadoopURIImpl::setBufferSize(int size, ZnbString* error) {
  bufferSize_ = size;
  bufferSizeSet_ = true;
  clear(error);
  return true;
}

bool ZnHadoopURIImpl::setExtraSetting(const ZnbString& value, ZnbString* error) {
  extra_ = value;
  clear(error);
  return true;
}

bool ZnHadoopURIImpl::setCredentials(const ZnbString& user, const ZnbString& password, ZnbString* error) {
  user_ = user;
  password_ = password;
  clear(error);
  return true;
}

// Merges into the current state rather than replacing it: configurations are appended and
// properties overwritten. Example: "znCfg=a, Foo = 'x y' ,znUser=u,znPass=p" appends "a", sets
// property Foo to "x y", and then sets credentials u and p.
bool ZnHadoopURIImpl::parseQuery(const ZnbString& settings, ZnbString* error) {
  clear(error);
  return znb::detail::guard<bool>(false, [&]() -> bool {
    const std::string_view list = view(settings);
    ZnbString domain, user, password;
    // The "<=" lets a trailing comma produce one last empty item, which is skipped. For "a=1" the
    // comma search gives 3 and "from" becomes 4, which ends the loop.
    for (size_t from = 0; from <= list.size();) {
      size_t comma = list.find(',', from);
      if (comma == std::string_view::npos) comma = list.size();
      const std::string_view item = trimmed(list.substr(from, comma - from));
      from = comma + 1;
      const size_t equals = item.find('=');
      const std::string_view rawKey = trimmed(item.substr(0, equals));
      std::string_view rawValue;
      // An item with no "=" keeps its whole text as the key and gets an empty value. An item
      // starting with "=" has an empty key and is skipped.
      if (equals != std::string_view::npos && equals > 0) {
        rawValue = trimmed(item.substr(equals + 1));
        // When the value starts with a quote, its first and last characters are removed without
        // checking the last one; a value made of a single quote becomes empty.
        if (!rawValue.empty() && (rawValue[0] == '\'' || rawValue[0] == '"'))
          rawValue = rawValue.size() >= 2 ? rawValue.substr(1, rawValue.size() - 2) : std::string_view();
      }
      // Unescaping happens after trimming and quote removal, so escaped spaces and control
      // characters written by escapedValue survive the trim.
      const ZnbString key = znb::detail::unescaped(rawKey);
      const ZnbString value = znb::detail::unescaped(rawValue);
      const std::string_view k = view(key);
      // An item without a key (an empty one between two commas) sets nothing.
      if (k.empty()) continue;
      if (znb::detail::equalsIgnoreCase(k, "zncfg")) {
        configurations_.push_back(value);
      } else if (znb::detail::equalsIgnoreCase(k, "znbufsz")) {
        ZnbString number = value;
        bool failed = false;
        const int size = number.asInt(&failed);
        // When the parse stops here, items applied earlier in the same text stay applied, but
        // domain and credentials from the text are never set.
        if (failed) {
          bufferSizeSet_ = false;
          if (error != nullptr) *error = ZNB_MESSAGE(749);
          return false;
        }
        bufferSize_ = size;
        bufferSizeSet_ = true;
      } else if (znb::detail::equalsIgnoreCase(k, "zndomain")) {
        domain = value;
      } else if (znb::detail::equalsIgnoreCase(k, "znuser")) {
        user = value;
      } else if (znb::detail::equalsIgnoreCase(k, "znpass")) {
        password = value;
      } else {
        // Unknown keys keep the case they were written in, while the zn names above are matched
        // without regard to case.
        properties_[std::string(k)] = value;
      }
    }
    // A domain in the text wins: a user and password given in the same text are then dropped.
    // Credentials are set only when the user is not empty, and nothing is cleared when neither is
    // given.
    if (domain.length() > 0) {
      setDomain(domain, nullptr);
    } else if (user.length() > 0) {
      setCredentials(user, password, nullptr);
    }
    return true;
  });
}

// ---- Factories -------------------------------------------------------------------

ZnURI* znb::detail::newHadoopURIFromText(const ZnbString& text) {
  const std::string_view whole = trimmed(view(text));
  // The first ten characters go: "hadoop://" and whatever character follows
  // (the "/" of a well-formed text), never part of a character.
  size_t skip = kPrefix.size() - 1;
  if (whole.size() > skip) {
    int width = 0;
    // skip grows by the character width that np_uchar_toint reports, or by one byte when it
    // reports none.
    np_uchar_toint(whole.data() + skip, &width);
    skip += static_cast<size_t>(width > 0 ? width : 1);
  }
  // Everything before the first "?" is the trimmed path, or the whole rest when there is no "?".
  const std::string_view rest = whole.size() > skip ? whole.substr(skip) : std::string_view();
  const size_t question = rest.find('?');
  auto* uri = new (std::nothrow) ZnHadoopURIImpl(makeString(trimmed(rest.substr(0, question))));
  if (uri == nullptr) return nullptr;
  if (question != std::string_view::npos) {
    bool parsed = false;
    // The URI is released before the exception is rethrown, so it is not leaked.
    try {
      parsed = uri->parseQuery(makeString(trimmed(rest.substr(question + 1))), nullptr);
    } catch (...) {
      uri->release();
      throw;
    }
    // A query that fails to parse, such as a non-numeric znBufSz, makes creation fail as a whole.
    if (!parsed) {
      uri->release();
      return nullptr;
    }
  }
  return uri;
}

ZnHadoopURI* getHadoopURIFromComponents(const ZnbString& path) {
  return znb::detail::guard<ZnHadoopURI*>(nullptr, [&]() -> ZnHadoopURI* {
    // A null path is replaced by an empty one.
    return new (std::nothrow) ZnHadoopURIImpl(path.isNull() ? ZnbString("", true) : path);
  });
}
