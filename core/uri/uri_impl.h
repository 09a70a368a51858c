// Private to the core library's URI family: the implementation classes and
// the helpers they share. Never installed.
//
// Parsing works on byte offsets of the UTF-8 text. Every delimiter the
// grammars look for ("/", ":", "?", "#", "(", ")", ".", "&", "=") is ASCII,
// and an ASCII byte is never part of a multi-byte or invalid sequence as the
// character layer reads it, so cutting at those bytes gives exactly the
// pieces that character positions would give, without walking the text
// character by character for every search.

#ifndef ZNB_CORE_URI_URI_IMPL_H_
#define ZNB_CORE_URI_URI_IMPL_H_

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "znb/string.h"
#include "znb/uri.h"

namespace znb::detail {

// Runs `work` and returns its result, or `onFailure` when it throws: memory
// for the std::string and container work inside can run out, and nothing may
// be thrown across the library's interface.
template <typename R, typename Work>
R guard(R onFailure, Work&& work) noexcept {
  try {
    return work();
  } catch (const std::exception&) {
    return onFailure;
  }
}

// The bytes of a string, terminator excluded (empty for null).
inline std::string_view view(const ZnbString& s) { return {s.asCstr(), s.cStrSize() - 1}; }

// An owned string holding exactly the bytes of `bytes` (empty, not null, for
// an empty view). Throws std::bad_alloc when memory runs out.
ZnbString makeString(std::string_view bytes);
// makeString assigned to *out in place (a copy of a new string would cost two
// more updates of its shared count). Throws as makeString does.
void setString(ZnbString* out, std::string_view bytes);

// ASCII letters compared without regard to case; `lowerAscii` is lower case.
bool startsWithIgnoreCase(std::string_view text, std::string_view lowerAscii);
bool equalsIgnoreCase(std::string_view text, std::string_view lowerAscii);

// The escaping of getEscapeStringForURI, appended to *out. `extra` is the set
// of one-byte characters to escape. False (with *out holding a partial
// result) at an invalid UTF-8 sequence. REQUIRES: `text` is followed by a
// terminator or by an ASCII byte.
bool escapeAppend(std::string_view text, std::string_view extra, std::string* out);
// `text` escaped with `extra`; the text itself when escaping fails.
ZnbString escapedOrAsIs(const ZnbString& text, std::string_view extra);
// The unescaping of getUnEscapeStringFromURI, appended to *out.
void unescapeAppend(std::string_view text, std::string* out);
// The same written to out[0, text.size()), which is room enough since
// unescaping never lengthens a text; returns the bytes written.
size_t unescapeInto(std::string_view text, char* out);
// `text` unescaped, assigned to *out in place. Throws as makeString does.
void setUnescaped(ZnbString* out, std::string_view text);
// `text` unescaped; a null text stays null. Throw as makeString does.
ZnbString unescaped(const ZnbString& text);
ZnbString unescaped(std::string_view text);

// `text` without the white space (np_uchar_isspace) at its ends, as
// ZnbString::trim removes it. REQUIRES as escapeAppend.
std::string_view trimmed(std::string_view text);

// Components of the generic grammar. Unset ones are null.
struct UriParts {
  ZnbString text;
  ZnbString scheme;
  ZnbString host;
  ZnbString path;      // unescaped
  ZnbString query;     // unescaped
  ZnbString fragment;  // unescaped
};

// Parses `text` with the generic grammar into *parts. REQUIRES: every member
// of *parts is null (components that are not found are left alone).
void parseGeneric(const ZnbString& text, UriParts* parts);

// "//host/path", "/path", "scheme:///path" or "scheme://host/path".
std::string composeGeneric(std::string_view scheme, std::string_view host, std::string_view path);

// The path up to / after its last "/", when that "/" is not the first
// character; otherwise empty / the whole path (getParentURI, getObjectName).
std::string_view parentPath(std::string_view path);
std::string_view objectName(std::string_view path);

// addQueryValue over a stored query.
bool addQueryValueTo(ZnbString* query, const ZnbString& key, const ZnbString& value, bool allowDuplicates,
                     ZnbString* error);

// Factories the kind table dispatches to; each keeps `text` as the URI text.
ZnURI* newDataURIFromText(const ZnbString& text);
ZnURI* newReposURIFromText(const ZnbString& text);
ZnURI* newHVSRefURIFromText(const ZnbString& text);
ZnURI* newHadoopURIFromText(const ZnbString& text);
ZnURI* newWorkTableURIFromText(const ZnbString& text);

}  // namespace znb::detail

// The generic URI.
class ZnURIImpl final : public ZnURI {
 public:
  ZnURIImpl() = default;
  explicit ZnURIImpl(znb::detail::UriParts parts) : parts_(std::move(parts)) {}
  // For filling in place.
  znb::detail::UriParts& parts() { return parts_; }

  void release() override;
  ZnbString getScheme() override { return parts_.scheme; }
  ZnbString getHost() override { return parts_.host; }
  ZnbString getPath() override { return parts_.path; }
  ZnbString getQuery() override { return parts_.query; }
  ZnbString getFragment() override { return parts_.fragment; }
  ZnbString getURIString() override;
  ZnbString getEscapedURIString() override;
  bool isReposURI() override { return false; }
  bool isDataURI() override { return false; }
  bool addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) override;
  virtual ~ZnURIImpl();

 private:
  znb::detail::UriParts parts_;
};

// The seven components of a data URI.
struct ZnDataURIParts {
  ZnbString scheme;
  ZnbString sourceName;
  ZnbString sourceType;
  ZnbString firstPart;
  ZnbString secondPart;
  ZnbString middlePart;
  ZnbString objectName;
  ZnbString fileSource;
};

class ZnDataURIImpl final : public ZnDataURI {
 public:
  // Derives host and path from the components. `text` may be null.
  ZnDataURIImpl(const ZnbString& text, ZnDataURIParts parts);

  void release() override;
  ZnbString getScheme() override { return data_.scheme; }
  ZnbString getHost() override { return host_; }
  ZnbString getPath() override { return path_; }
  ZnbString getQuery() override { return query_; }
  ZnbString getFragment() override { return ZnbString(); }
  ZnbString getURIString() override;
  ZnbString getEscapedURIString() override;
  bool isReposURI() override { return false; }
  bool isDataURI() override { return true; }
  bool addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) override;
  ZnbString getSourceName() override { return data_.sourceName; }
  ZnbString getSourceType() override { return data_.sourceType; }
  ZnbString getFirstPart() override { return data_.firstPart; }
  ZnbString getSecondPart() override { return data_.secondPart; }
  ZnbString getMiddlePart() override { return data_.middlePart; }
  ZnbString getObjectName() override { return data_.objectName; }
  ZnbString getFileSource() override { return data_.fileSource; }
  virtual ~ZnDataURIImpl();

 private:
  std::string compose(bool escaped) const;

  ZnbString text_;
  ZnbString host_;
  ZnbString path_;
  ZnbString query_;  // only through addQueryValue
  ZnDataURIParts data_;
};

class ZnReposURIImpl final : public ZnReposURI {
 public:
  ZnReposURIImpl(znb::detail::UriParts parts, ZnbString type) : parts_(std::move(parts)), type_(std::move(type)) {}

  void release() override;
  ZnbString getScheme() override { return parts_.scheme; }
  ZnbString getHost() override { return parts_.host; }
  ZnbString getPath() override { return parts_.path; }
  ZnbString getQuery() override { return parts_.query; }
  ZnbString getFragment() override { return parts_.fragment; }
  ZnbString getURIString() override;
  ZnbString getEscapedURIString() override;
  bool isReposURI() override { return true; }
  bool isDataURI() override { return false; }
  bool addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) override;
  ZnbString getObjectType() override { return type_; }
  ZnbString getServer() override { return parts_.host; }
  ZnReposURI* getParentURI() override;
  ZnReposURI* getRootURI() override;
  ZnbString getAuxiliary() override;
  ZnbString getLocalURIString() override;
  ZnbString getObjectName() override;
  bool isRootFolder() override;
  virtual ~ZnReposURIImpl();

 private:
  std::string compose(std::string_view path) const;

  znb::detail::UriParts parts_;
  ZnbString type_;
};

class ZnHVSRefURIImpl final : public ZnHVSRefURI {
 public:
  // The scheme is set to "hvsref" whatever `parts` holds.
  explicit ZnHVSRefURIImpl(znb::detail::UriParts parts);

  void release() override;
  ZnbString getScheme() override { return parts_.scheme; }
  ZnbString getHost() override { return parts_.host; }
  ZnbString getPath() override { return parts_.path; }
  ZnbString getQuery() override { return parts_.query; }
  ZnbString getFragment() override { return parts_.fragment; }
  ZnbString getURIString() override;
  ZnbString getEscapedURIString() override;
  bool isReposURI() override { return false; }
  bool isDataURI() override { return false; }
  bool addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) override;
  ZnbString getServer() override { return parts_.host; }
  ZnHVSRefURI* getParentURI() override;
  ZnbString getLocalURIString() override;
  ZnbString getObjectName() override;
  ZnbString getObjectType() override;
  ZnbString getServiceType() override;
  virtual ~ZnHVSRefURIImpl();

 private:
  // The value of the first pair whose key is exactly `key`; null when none.
  ZnbString queryValue(std::string_view key) const;

  znb::detail::UriParts parts_;
};

class ZnHadoopURIImpl final : public ZnHadoopURI {
 public:
  explicit ZnHadoopURIImpl(ZnbString path) : path_(std::move(path)) {}

  void release() override;
  ZnbString getScheme() override;
  ZnbString getHost() override { return ZnbString("", true); }
  ZnbString getPath() override { return path_; }
  ZnbString getQuery() override;
  ZnbString getFragment() override { return ZnbString("", true); }
  ZnbString getURIString() override;
  ZnbString getEscapedURIString() override;
  bool isReposURI() override { return false; }
  bool isDataURI() override { return false; }
  bool addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) override;
  bool setProperty(const ZnbString& key, const ZnbString& value, ZnbString* error) override;
  bool addConfiguration(const ZnbString& value, ZnbString* error) override;
  ZnbString getDomain() override { return domain_; }
  bool getBufferSize(int* size) override;
  bool getProperty(int index, ZnbString* key, ZnbString* value) override;
  int getPropertyCount() override { return static_cast<int>(properties_.size()); }
  ZnbString getExtraSetting() override { return extra_; }
  bool getConfiguration(int index, ZnbString* value) override;
  int getConfigurationCount() override { return static_cast<int>(configurations_.size()); }
  void getCredentials(ZnbString* user, ZnbString* password) override;
  bool setDomain(const ZnbString& value, ZnbString* error) override;
  bool setBufferSize(int size, ZnbString* error) override;
  bool setExtraSetting(const ZnbString& value, ZnbString* error) override;
  bool parseQuery(const ZnbString& settings, ZnbString* error) override;
  bool setCredentials(const ZnbString& user, const ZnbString& password, ZnbString* error) override;
  virtual ~ZnHadoopURIImpl();

 private:
  ZnbString path_;
  std::vector<ZnbString> configurations_;
  std::map<std::string, ZnbString> properties_;  // byte order of the keys
  ZnbString user_;
  ZnbString password_;
  ZnbString domain_;
  ZnbString extra_;
  int bufferSize_ = 0;
  bool bufferSizeSet_ = false;
};

class ZnWorkTableURIImpl final : public ZnWorkTableURI {
 public:
  ZnWorkTableURIImpl(ZnbString name, int64_t start, int64_t count);

  void release() override;
  ZnbString getScheme() override;
  ZnbString getHost() override { return ZnbString("", true); }
  ZnbString getPath() override { return name_; }
  ZnbString getQuery() override { return descriptors_; }
  ZnbString getFragment() override { return range_; }
  ZnbString getURIString() override;
  ZnbString getEscapedURIString() override;
  bool isReposURI() override { return false; }
  bool isDataURI() override { return false; }
  bool addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) override;
  bool addColumn(const ZnbString& name, const ZnbString& value, int type, ZnbString* error) override;
  bool getColumn(int index, ZnbString* name, ZnbString* value, int* type) override;
  int getColumnCount() override { return static_cast<int>(columns_.size()); }
  ZnbString getTableName() override { return name_; }
  bool getRange(int64_t* start, int64_t* count) override;
  void setTableName(const ZnbString& name) override { name_ = name; }
  bool setRange(int64_t start, int64_t count, ZnbString* error) override;
  virtual ~ZnWorkTableURIImpl();

 private:
  struct Column {
    ZnbString name;
    ZnbString value;
    int type;
  };
  std::string compose(bool escaped) const;

  ZnbString name_;
  ZnbString descriptors_;
  ZnbString range_;
  int64_t start_ = -1;
  int64_t count_ = -1;
  std::vector<Column> columns_;
  // Names in lower case (Unicode), for the duplicate check without a scan.
  std::unordered_map<std::string, size_t> names_;
};

class ZnURIQueryHandlerImpl final : public ZnURIQueryHandler {
 public:
  explicit ZnURIQueryHandlerImpl(bool allowDuplicates) : allowDuplicates_(allowDuplicates) {}

  void release() override;
  bool add(const ZnbString& key, const ZnbString& value) override;
  int getCount() override { return static_cast<int>(pairs_.size()); }
  bool get(int index, ZnbString* key, ZnbString* value) override;
  ZnbString getQueryString() override;
  bool parse(const ZnbString& query) override;
  virtual ~ZnURIQueryHandlerImpl();

 private:
  std::vector<std::pair<ZnbString, ZnbString>> pairs_;
  // Without duplicates: the place of each key in pairs_.
  std::unordered_map<std::string, size_t> index_;
  bool allowDuplicates_;
};

#endif  // ZNB_CORE_URI_URI_IMPL_H_
