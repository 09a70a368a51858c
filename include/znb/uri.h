// URIs: the names of data sources, files, repository objects, server objects,
// work tables and Hadoop files.
//
// Every URI is a ZnURI. The kind is chosen by the start of the text (letters
// compared without regard to case):
//
//   "znr://"             repository URI (ZnReposURI)
//   "znd://", "znf://"   data URI (ZnDataURI)
//   "znwt://"            work-table URI (ZnWorkTableURI)
//   "hadoop://"          Hadoop URI (ZnHadoopURI)
//   "hvsref://"          server-reference URI (ZnHVSRefURI)
//   anything else with "://" after its first character: generic URI
//
//   ZnURI* uri = getURIFromURIString(ZnbString("file:///c:/data/x.txt", true));
//   if (uri != nullptr) {
//     ZnbString native;
//     getNativePath(uri, &native);          // "c:\data\x.txt"
//     uri->release();
//   }
//
// Generic grammar. For a text t (positions count characters):
//   scheme    t before its first ":" (when that is not the first character);
//   authority t after the first "//" that follows the ":" (or the first
//             character), up to the next "/"; without that "/" nothing but
//             the scheme is kept;
//   path      after that "/", up to the first "?" (or "#" when there is no
//             "?"); query after "?" up to the first "#" behind it; fragment
//             after that "#".
// Path, query and fragment are stored unescaped (getUnEscapeStringFromURI);
// the host is kept as written. Malformed text never fails: components that
// cannot be found stay null. getURIString returns the text as given; a URI
// built from components composes it on first use:
//
//   scheme  host  form
//   empty   set   "//host/path"
//   empty   empty "/path"
//   set     empty "scheme:///path"
//   set     set   "scheme://host/path"
//
// A scheme that names one of the kinds above ("znr", "ZND", "hadoop", ...)
// gets a second ":" ("ZND:://host/path", "hadoop::///path"), so that the
// text reads back as a generic URI with the same components.
//
// getEscapedURIString always composes, escaping the path (space, "?", "#"),
// and appends "?" and the query (space, "?" and "#" escaped) and "#" and the
// fragment (space, "#" and "?" escaped) when they are not empty, so that the
// text reads back into the same components. Only those characters and the
// bytes of non-ASCII characters are escaped: "%", "/" and ":" pass unchanged,
// so a component holding a literal "%XX" is read back decoded.
//
// Ownership: every factory returns a new object that belongs to the caller,
// who destroys it with release(); never with delete. When memory runs out,
// factories return null, operations returning text a null string, and
// operations returning bool false. Nothing is thrown.
//
// Thread safety: a URI or query handler object belongs to one thread at a
// time; the free functions may be called from any thread.

#ifndef ZNB_URI_H_
#define ZNB_URI_H_

#include <cstdint>

#include "znb/export.h"
#include "znb/string.h"

// The common interface of every URI kind. It has no virtual destructor:
// objects are destroyed by release() only.
class ZNB_CORE_API ZnURI {
 public:
  // Destroys the object.
  virtual void release() = 0;
  virtual ZnbString getScheme() = 0;
  // The authority between "//" and the next "/".
  virtual ZnbString getHost() = 0;
  // Unescaped, without its leading "/".
  virtual ZnbString getPath() = 0;
  // Unescaped, without "?".
  virtual ZnbString getQuery() = 0;
  // Unescaped, without "#".
  virtual ZnbString getFragment() = 0;
  // The URI text as given; when there is none, composed from the unescaped
  // components (the kind's format) and kept as the text from then on.
  virtual ZnbString getURIString() = 0;
  // The URI composed from its components with escaping.
  virtual ZnbString getEscapedURIString() = 0;
  virtual bool isReposURI() = 0;
  virtual bool isDataURI() = 0;
  // Adds key=value to the query through a ZnURIQueryHandler (duplicate keys
  // allowed for generic URIs; for the other kinds an existing key, compared
  // byte for byte, so with regard to case, gets the new value). The query becomes the
  // handler's rebuilt, escaped query string. The URI text is not changed.
  // Returns true; false only when memory runs out while adding, and then
  // *error (when given) becomes "Error adding query value". When no handler
  // can be allocated at all, nothing changes and the result is true.
  virtual bool addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) = 0;

 protected:
  ZnURI() = default;
  ~ZnURI() = default;
  ZnURI(const ZnURI&) = default;
  ZnURI& operator=(const ZnURI&) = default;
};

// A data URI: "znd" names data reached through a data source, "znf" file
// based data. Besides the ZnURI components it has seven text components:
//
//   component     in "znd://host/path"           in "znf://host/path"
//   source name   host before the first "."      first path segment
//   source type   host after it ("ODBC" if none) host after it (empty if none)
//   first part    first path segment             second path segment
//   second part   second path segment            third path segment
//   middle part   between 2nd and last "/"       between 3rd and last "/"
//   object name   after the last "/"             after the last "/"
//   file source   always empty                   host before the first "."
//
// A part is the text between two slashes that are both there (so a path
// with one "/" has a first part and an object name, nothing between); a path
// without "/" is all object name. Path components are unescaped once more
// after the generic parse.
//
// getHost() is "source.type" ("znd"; the source name alone when the type is
// empty) or "fileSource.type" ("znf"; empty when the file source is empty);
// getPath() is "first/second/middle/" ("znd") or
// "source/first/second/middle/" ("znf"), never the object name. Query and
// fragment of a text are not kept.
//
// Composed forms (getURIString without a text, getEscapedURIString): the
// segments up to the last non-empty one of first, second, middle part and
// object name, each followed by "/" except the object name:
//   "znd://source.type/first/second/middle/object"  ("znd:///first/..." when
//   the source name is empty);
//   "znf://fileSource.type/source/first/second/middle/object"
//   ("znf:///source/first/..." when the file source is empty).
// An empty type still writes the ".". Another scheme composes to an empty
// string. Escaping (getEscapedURIString) touches only the bytes of non-ASCII
// characters in source name, parts and object name.
class ZNB_CORE_API ZnDataURI : public ZnURI {
 public:
  virtual ZnbString getSourceName() = 0;
  virtual ZnbString getSourceType() = 0;
  virtual ZnbString getFirstPart() = 0;
  virtual ZnbString getSecondPart() = 0;
  virtual ZnbString getMiddlePart() = 0;
  virtual ZnbString getObjectName() = 0;
  virtual ZnbString getFileSource() = 0;

 protected:
  ~ZnDataURI() = default;
};

// A repository URI, "znr://server/folder/name(type)": the host is the
// server, the path the object's folder path and name (unescaped, without the
// type). A text without "(type)" names the root folder. Composed as
// "scheme://server/path(type)" ("znr://..." when the scheme is empty, as it
// is for URIs built from components); escaping touches only the bytes of
// non-ASCII characters of the path.
class ZNB_CORE_API ZnReposURI : public ZnURI {
 public:
  // The type written in parentheses.
  virtual ZnbString getObjectType() = 0;
  // The host.
  virtual ZnbString getServer() = 0;
  // A new URI for the containing folder: same scheme and server, the path up
  // to its last "/" (empty when there is none after the first character),
  // type "Folder". Null when the path is empty or memory runs out.
  virtual ZnReposURI* getParentURI() = 0;
  // A new URI with the same scheme and server, an empty path and type
  // "Folder". Null when memory runs out.
  virtual ZnReposURI* getRootURI() = 0;
  // Always an empty string.
  virtual ZnbString getAuxiliary() = 0;
  // "scheme:///path(type)" ("znr:///path(type)" when the scheme is empty).
  virtual ZnbString getLocalURIString() = 0;
  // The path after its last "/" (all of it when there is none after the
  // first character).
  virtual ZnbString getObjectName() = 0;
  // True when the path is empty and the type is exactly "Folder".
  virtual bool isRootFolder() = 0;

 protected:
  ~ZnReposURI() = default;
};

// A server-reference URI, "hvsref://server/folder/name?ObjectType=...":
// an object held by a data-management server. Scheme always "hvsref"; host,
// path, query and fragment follow the generic grammar. getURIString composes
// "hvsref://server/path?query" when there is no text; getEscapedURIString
// escapes the path (space, "?", "#"), rebuilds the query through a
// ZnURIQueryHandler and escapes the fragment (space, "#", "?").
class ZNB_CORE_API ZnHVSRefURI : public ZnURI {
 public:
  // The host.
  virtual ZnbString getServer() = 0;
  // A new URI with the same server and the path up to its last "/" (empty
  // when there is none after the first character), without query or
  // fragment. Null when the path is empty or memory runs out.
  virtual ZnHVSRefURI* getParentURI() = 0;
  // "hvsref:///path", then "?" and the query when it is not empty.
  virtual ZnbString getLocalURIString() = 0;
  // The path after its last "/" (all of it when there is none after the
  // first character).
  virtual ZnbString getObjectName() = 0;
  // The value of the first query pair whose key is exactly "ObjectType"; a
  // null string when there is none.
  virtual ZnbString getObjectType() = 0;
  // The value of the first query pair whose key is exactly "ServiceType"; an
  // empty string when there is none.
  virtual ZnbString getServiceType() = 0;

 protected:
  ~ZnHVSRefURI() = default;
};

// A Hadoop URI, "hadoop:///path?setting,setting,...": a file in a Hadoop
// file system and the settings needed to reach it. It has no host. Settings
// are "key=value" items separated by ","; keys are compared without regard to
// case: "znCfg" (a configuration file, repeatable, order kept), "znBufSz"
// (the transfer size, an integer), "znDomain", "znUser", "znPass"; any other
// key is a free-form property (one value per key, kept in ascending key
// order, keys compared with regard to case). A value written in "'" or '"'
// loses its first and last characters; keys and values are unescaped.
//
// getScheme() is "hadoop"; host and fragment are empty; getPath() is the path
// as written (not unescaped); getQuery() is the settings list composed as
// "znCfg=c,...,key=value,...,znUser=u,znPass=p,znDomain=d,znBufSz=n" with
// every value escaped (space, "=", "#", "," and a leading quote), so that it
// parses back to the same settings. addQueryValue is not offered: false with
// *error "NOT IMPLEMENTED". getURIString() is "hadoop:///path" and the
// settings after "?" with values in single quotes and unescaped, without the
// transfer size; getEscapedURIString() is "hadoop:///", the path escaped ("?"
// and non-ASCII bytes), and "?" and getQuery() when that is not empty.
// Every setter clears *error (when given) and returns true.
class ZNB_CORE_API ZnHadoopURI : public ZnURI {
 public:
  // Sets the key's value, adding the key when it is new.
  virtual bool setProperty(const ZnbString& key, const ZnbString& value, ZnbString* error) = 0;
  // Appends to the configuration list.
  virtual bool addConfiguration(const ZnbString& value, ZnbString* error) = 0;
  virtual ZnbString getDomain() = 0;
  // False when the transfer size is not set; otherwise *size and true.
  virtual bool getBufferSize(int* size) = 0;
  // The index-th property in key order; false when out of range.
  virtual bool getProperty(int index, ZnbString* key, ZnbString* value) = 0;
  virtual int getPropertyCount() = 0;
  // A setting for the provider that the URI text does not carry.
  virtual ZnbString getExtraSetting() = 0;
  // The index-th configuration entry; false when out of range.
  virtual bool getConfiguration(int index, ZnbString* value) = 0;
  virtual int getConfigurationCount() = 0;
  virtual void getCredentials(ZnbString* user, ZnbString* password) = 0;
  virtual bool setDomain(const ZnbString& value, ZnbString* error) = 0;
  // Sets the transfer size and marks it set.
  virtual bool setBufferSize(int size, ZnbString* error) = 0;
  virtual bool setExtraSetting(const ZnbString& value, ZnbString* error) = 0;
  // Applies a settings list (see above). A non-empty "znDomain" wins over
  // "znUser"/"znPass"; a password without a user is dropped. The only
  // failure: a "znBufSz" value that is no integer leaves the size unset,
  // sets *error to catalog message 749 and returns false.
  virtual bool parseQuery(const ZnbString& settings, ZnbString* error) = 0;
  virtual bool setCredentials(const ZnbString& user, const ZnbString& password, ZnbString* error) = 0;

 protected:
  ~ZnHadoopURI() = default;
};

// A work-table URI, "znwt://name?col,col=Type'value',...#start=S,count=C":
// an in-memory work table with column descriptors and a row range. getPath()
// is the table name, getQuery() the descriptor text, getFragment() the range
// text ("start=S", then "count=C", joined by "," when both are given); the
// host is empty. A descriptor is the column name, or name=Type'value' for a
// typed value (Type the znbTypeToString word), or name='value' for type 0
// and other types outside the table (with "'", "," and "#" written "%27",
// "%2C" and "%23").
// getURIString() is "znwt://name", "?descriptors" and "#range" when they are
// not empty; getEscapedURIString() the same with the non-ASCII bytes of the
// name escaped. addQueryValue adds to the descriptor text as a query with
// duplicates allowed.
//
// Failures (addColumn, setRange) put the catalog message into *error when it
// is given; otherwise it is logged at level 3 on "ZN.Base.URI.WorkTable".
class ZNB_CORE_API ZnWorkTableURI : public ZnURI {
 public:
  // Adds a column. Fails (nothing changed) for an empty name (1795), a name
  // already used, compared without regard to case (1776), and a value of
  // type 1, 2, 3 or 5 that does not convert to a boolean, integer, real or
  // date (1778).
  virtual bool addColumn(const ZnbString& name, const ZnbString& value, int type, ZnbString* error) = 0;
  // The index-th column; out of range: null name and value, type 0, false.
  virtual bool getColumn(int index, ZnbString* name, ZnbString* value, int* type) = 0;
  virtual int getColumnCount() = 0;
  virtual ZnbString getTableName() = 0;
  // False with both 0 when no start is given; otherwise both and true.
  virtual bool getRange(int64_t* start, int64_t* count) = 0;
  virtual void setTableName(const ZnbString& name) = 0;
  // Sets start and count (-1: not given) and rebuilds the range text.
  virtual bool setRange(int64_t start, int64_t count, ZnbString* error) = 0;

 protected:
  ~ZnWorkTableURI() = default;
};

// An ordered list of query pairs, parsed from and rebuilt into a query text
// "key=value&key=value". Keys and values are held unescaped.
class ZNB_CORE_API ZnURIQueryHandler {
 public:
  // Destroys the handler.
  virtual void release() = 0;
  // With duplicates allowed the pair is appended. Otherwise the first pair
  // whose key equals `key` (case-sensitive) gets the new value, or the pair
  // is appended. Always true.
  virtual bool add(const ZnbString& key, const ZnbString& value) = 0;
  virtual int getCount() = 0;
  // Copies the pair at the 0-based `index` to the given outputs; false when
  // there is none.
  virtual bool get(int index, ZnbString* key, ZnbString* value) = 0;
  // The pairs in order as "key=value" joined by "&"; keys and values escaped
  // with space, "&", "=" and "#" (as written when escaping fails).
  virtual ZnbString getQueryString() = 0;
  // Adds a pair for every "&"-separated segment whose first "=" comes after
  // its first character: key before it, value after it, each unescaped.
  // Segments without such an "=" are skipped. Always true.
  virtual bool parse(const ZnbString& query) = 0;

 protected:
  ZnURIQueryHandler() = default;
  ~ZnURIQueryHandler() = default;
  ZnURIQueryHandler(const ZnURIQueryHandler&) = default;
  ZnURIQueryHandler& operator=(const ZnURIQueryHandler&) = default;
};

// ---- Dispatch --------------------------------------------------------------

// The URI of the kind the text's prefix selects, holding `text` as its URI
// text. Null for a null or empty text, for a text without "://" after its
// first character, for a Hadoop text whose settings fail to parse, for a
// work-table text with a column descriptor that addColumn refuses, and when
// memory runs out.
ZNB_CORE_API ZnURI* getURIFromURIString(const ZnbString& text);

// A URI built from components, by scheme:
//   "znr" (any case): getReposURIFromComponents(host, path, empty);
//   "znd", "znf" (exact case): getDataURIFromComponents(scheme, host, path,
//     and five empty strings): the host becomes the file source and the path
//     the source name;
//   "znwt" (any case): getWorkTableURIFromComponents(path);
//   "hvsref" (any case): getHVSRefURIFromComponents(host, path, query);
//   any other (including "hadoop"): a generic URI without text, with the
//     path's backslashes turned into slashes.
// Null when memory runs out.
ZNB_CORE_API ZnURI* getFullURI(const ZnbString& scheme, const ZnbString& host, const ZnbString& path,
                               const ZnbString& query, const ZnbString& fragment);

// getFullURI with an empty query and fragment.
ZNB_CORE_API ZnURI* getURI(const ZnbString& scheme, const ZnbString& host, const ZnbString& path);

// ---- Escaping and paths ----------------------------------------------------

// Appends `text` to *out with every byte of a multi-byte character written as
// "%XX" (upper-case hex), and a one-byte character written so when it is one
// of the first `extraCount` characters of `extraChars`; everything else
// unchanged. An empty text appends nothing (a null *out becomes empty).
// Returns true when the whole text was escaped. An invalid UTF-8 sequence stops the work: false, and *out is
// left as it was. A null `out` gives false and *error (when given) "The
// output variable is not allocated or defined to be used.".
ZNB_CORE_API bool getEscapeStringForURI(const ZnbString& text, const char* extraChars, int64_t extraCount,
                                        ZnbString* out, ZnbString* error);

// Sets *out to `text` with every "%" followed by two hex digits (either case)
// replaced by the byte they denote; a decoded zero byte is dropped. A "%"
// followed by anything else is copied together with the two bytes after it;
// a "%" among the last two bytes is copied as it is. The result may hold
// bytes that are not valid UTF-8. False only for a null `out`.
ZNB_CORE_API bool getUnEscapeStringFromURI(const ZnbString& text, ZnbString* out);

// *out = the URI's path with "/" turned into "\"; with a host,
// "\\host\path" (a UNC path). False only for a null `uri` or `out`.
ZNB_CORE_API bool getNativePath(ZnURI* uri, ZnbString* out);

// ---- Data URIs ---------------------------------------------------------------

// Splits a data URI text into its components (see ZnDataURI). *scheme is
// always set; the other outputs only for the schemes "znd" and "znf" (exact
// case), which return true. Every null output is skipped. Path components
// are unescaped once more after the generic parse.
ZNB_CORE_API bool getDataURIComponentsFromString(const ZnbString& text, ZnbString* scheme, ZnbString* sourceName,
                                                 ZnbString* sourceType, ZnbString* firstPart, ZnbString* secondPart,
                                                 ZnbString* middlePart, ZnbString* objectName, ZnbString* fileSource);

// A data URI from components, each unescaped (as given when that fails); no
// URI text until getURIString composes one. Note the order: the file source
// comes second. Null when memory runs out.
ZNB_CORE_API ZnDataURI* getDataURIFromComponents(const ZnbString& scheme, const ZnbString& fileSource,
                                                 const ZnbString& sourceName, const ZnbString& sourceType,
                                                 const ZnbString& firstPart, const ZnbString& secondPart,
                                                 const ZnbString& middlePart, const ZnbString& objectName);

// ---- Repository URIs -----------------------------------------------------------

// Splits a repository URI text. *scheme (when given) receives the scheme;
// only a given `scheme` equal to "znr" (exact case) goes on and returns true,
// setting the server (host, unescaped), the object name (path before the last
// "(", unescaped again) and the type (between the last "(" and the last ")").
// An empty path gives type "Folder" and an empty name; a path without
// "(...)" gives an empty name and type "Folder". Null outputs are skipped.
ZNB_CORE_API bool getPathURLComponentsFromString(const ZnbString& text, ZnbString* scheme, ZnbString* server,
                                                 ZnbString* objectName, ZnbString* objectType);

// A repository URI with host = `server` unescaped, path = `path` unescaped
// with backslashes turned into slashes, and type `objectType` as given. Its
// scheme and URI text stay empty until getURIString composes "znr://...".
// Null when memory runs out.
ZNB_CORE_API ZnReposURI* getReposURIFromComponents(const ZnbString& server, const ZnbString& path,
                                                   const ZnbString& objectType);

// ---- Server-reference URIs and queries --------------------------------------

// Parses `text` with the generic grammar and copies host, path, query and
// fragment to the given outputs. Always true (the outputs stay as they were
// when memory runs out).
ZNB_CORE_API bool getHVSRefURIComponentsFromString(const ZnbString& text, ZnbString* server, ZnbString* path,
                                                   ZnbString* query, ZnbString* fragment);

// A server-reference URI with host = `server` and path = `path`, each
// unescaped, and the query as given when it is not empty. Null when memory
// runs out.
ZNB_CORE_API ZnHVSRefURI* getHVSRefURIFromComponents(const ZnbString& server, const ZnbString& path,
                                                     const ZnbString& query);

// ---- Hadoop and work-table URIs ----------------------------------------------

// A Hadoop URI with that path and no settings. Null when memory runs out.
ZNB_CORE_API ZnHadoopURI* getHadoopURIFromComponents(const ZnbString& path);

// A work-table URI naming table `name`, with the range not given, or with
// `start` and `count` (-1: not given). Null when memory runs out.
ZNB_CORE_API ZnWorkTableURI* getWorkTableURIFromComponents(const ZnbString& name);
ZNB_CORE_API ZnWorkTableURI* getWorkTableURIFromComponents(const ZnbString& name, int64_t start, int64_t count);

// A new query handler, filled from `query` when it is not empty. Null when
// memory runs out. The caller releases it.
ZNB_CORE_API ZnURIQueryHandler* getURIQueryHandler(const ZnbString& query, bool allowDuplicates);

#endif  // ZNB_URI_H_
