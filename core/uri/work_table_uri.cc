// Work-table URIs: "znwt://table?column,column=Integer'5'#start=0,count=10".

#include <cinttypes>
#include <new>

#include "core/uri/uri_impl.h"
#include "znb/datavar.h"
#include "znb/message.h"
#include "znb/uri.h"
#include "znlog.h"

namespace {

using znb::detail::makeString;
using znb::detail::trimmed;
using znb::detail::view;

// Every composed text starts with these bytes; the factory drops as many bytes from the front of
// the trimmed text without comparing them.
constexpr std::string_view kPrefix = "znwt://";

// Hands a failure to the caller's error string, or to the kind's logger.
void report(const ZnbString& message, ZnbString* error) {
  // A given error string takes the message and nothing is logged; the logger is used only when the
  // caller passes no error string.
  if (error != nullptr) {
    *error = message;
  } else if (ZnLogger* log = znlogGetLogger("ZN.Base.URI.WorkTable"); log != nullptr) {
    ZN_LOG(log, kZnLogNotable, "%s", message.asCstr());
  }
}

// The word the conversion message names a checked type by; null for the
// types whose values are not checked.
const char* checkedTypeWord(int type) {
  switch (type) {
    case ZNB_TYPE_BOOLEAN: return "boolean";
    case ZNB_TYPE_INTEGER: return "integer";
    case ZNB_TYPE_REAL: return "real";
    case ZNB_TYPE_DATE: return "date";
    default: return nullptr;
  }
}

// The value is loaded into a datavar and converted in place; for dates a successful conversion is
// not enough, since a null date result also counts as a value that does not convert.
bool convertsTo(const ZnbString& value, int type) {
  ZnbDatavar v;
  v.assign(value);
  if (!v.setType(static_cast<znbType>(type))) return false;
  return type != ZNB_TYPE_DATE || !v.asDate().isNull();
}

// "'" and "," are written "%27" and "%2C" inside a quoted value so that
// neither ends it early when the descriptor list is read back; "#" is
// written "%23", since the first "#" of a text starts its range.
void appendQuoted(std::string_view value, std::string* out) {
  // Example: a'b,c#d is written as 'a%27b%2Cc%23d'.
  out->push_back('\'');
  for (char c : value) {
    if (c == '\'') {
      out->append("%27");
    } else if (c == ',') {
      out->append("%2C");
    } else if (c == '#') {
      out->append("%23");
    } else {
      out->push_back(c);
    }
  }
  out->push_back('\'');
}

// Reverses appendQuoted: only these three upper-case escapes are decoded, so "%2c" or "%41" stay
// as they are. Example: "a%2Cb" gives "a,b".
std::string unquoted(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value.substr(i, 3) == "%27") {
      out.push_back('\'');
      i += 2;
    } else if (value.substr(i, 3) == "%2C") {
      out.push_back(',');
      i += 2;
    } else if (value.substr(i, 3) == "%23") {
      out.push_back('#');
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

// -1 means unset for either value. Example: (0, 10) gives "start=0,count=10", (-1, 5) gives
// "count=5", and (-1, -1) gives an empty text, so compose writes no "#".
std::string rangeText(int64_t start, int64_t count) {
  std::string range;
  if (start != -1) range = "start=" + std::to_string(start);
  if (count != -1) range.append(range.empty() ? "count=" : ",count=").append(std::to_string(count));
  return range;
}

// The text as a 64-bit integer; false when it is none.
bool toInt64(std::string_view text, int64_t* out) {
  // The failure flag of asInt64 decides, not the value, so a text "0" is accepted and one like "x"
  // is not.
  ZnbString s = makeString(text);
  bool failed = false;
  *out = s.asInt64(&failed);
  return !failed;
}

// Reads "start=S,count=C" (either order, either may be missing); reading
// stops at the first other key, a missing "=" or a value that is no integer.
void parseRange(std::string_view range, int64_t* start, int64_t* count) {
  // Trace of "start=0,count=10": "=" at 5, key "start", no comma before 7, value "0"; from becomes
  // 8, key "count", no comma so the end is taken, value "10"; from passes the end and the loop
  // stops. Values read before an early stop are kept.
  size_t from = 0;
  while (from < range.size()) {
    const size_t equals = range.find('=', from);
    if (equals == std::string_view::npos) return;
    const std::string_view key = trimmed(range.substr(from, equals - from));
    size_t comma = range.find(',', equals + 1);
    if (comma == std::string_view::npos) comma = range.size();
    int64_t number = 0;
    if (!toInt64(trimmed(range.substr(equals + 1, comma - equals - 1)), &number)) return;
    if (znb::detail::equalsIgnoreCase(key, "start")) {
      *start = number;
    } else if (znb::detail::equalsIgnoreCase(key, "count")) {
      *count = number;
    } else {
      return;
    }
    from = comma + 1;
  }
}

// Adds every descriptor of the list; false at the first one refused.
bool addDescriptors(ZnWorkTableURI* uri, std::string_view list) {
  // The loop runs while from <= size, so a trailing comma yields an empty last item whose empty
  // name addColumn refuses, failing the whole list.
  for (size_t from = 0; from <= list.size();) {
    size_t comma = list.find(',', from);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view item = trimmed(list.substr(from, comma - from));
    from = comma + 1;
    const size_t equals = item.find('=');
    const std::string_view name = trimmed(item.substr(0, equals));
    int type = 0;
    std::string value;
    // An item with no "=" keeps its whole text as the name, and one starting with "=" gets an
    // empty name; both get an empty value and type 0.
    if (equals != std::string_view::npos && equals > 0) {
      std::string_view rest = item.substr(equals + 1);
      rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t\r\n\f\v")));
      const size_t quote = rest.find('\'');
      if (quote == std::string_view::npos) {
        // No quoted value: the text is taken as an untyped value.
        value = unquoted(rest);
      } else {
        // The text before the first quote is the type word, e.g. "Integer" in Integer'5', turned
        // into a type code.
        if (quote > 0) {
          const std::string word(trimmed(rest.substr(0, quote)));
          type = znbTypeFromString(word.c_str());
        }
        // The last byte is taken as the closing quote: for Integer'5' the quote is at 7 and size
        // 10, so inner is substr(8, 1), "5". A lone "'" gives an empty value.
        const std::string_view inner =
            rest.size() > quote + 1 ? rest.substr(quote + 1, rest.size() - quote - 2) : std::string_view();
        value = unquoted(inner);
      }
    }
    // No error string is passed, so a refused column is only logged.
    if (!uri->addColumn(makeString(name), makeString(value), type, nullptr)) return false;
  }
  return true;
}

}  // namespace

ZnWorkTableURIImpl::ZnWorkTableURIImpl(ZnbString name, int64_t start, int64_t count)
    : name_(std::move(name)), descriptors_("", true), start_(start), count_(count) {
  range_ = makeString(rangeText(start, count));
}

ZnWorkTableURIImpl::~ZnWorkTableURIImpl() = default;

void ZnWorkTableURIImpl::release() { delete this; }

ZnbString ZnWorkTableURIImpl::getScheme() { return ZnbString("znwt", true); }

// When escaping the name fails, the partial output is cut back to the prefix and the raw name
// written. Descriptors and range are appended as stored in both forms.
std::string ZnWorkTableURIImpl::compose(bool escaped) const {
  std::string uri(kPrefix);
  if (!escaped || !znb::detail::escapeAppend(view(name_), "", &uri)) {
    uri.resize(kPrefix.size());
    uri.append(view(name_));
  }
  if (descriptors_.length() > 0) uri.append("?").append(view(descriptors_));
  if (range_.length() > 0) uri.append("#").append(view(range_));
  return uri;
}

ZnbString ZnWorkTableURIImpl::getURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&] { return makeString(compose(false)); });
}

ZnbString ZnWorkTableURIImpl::getEscapedURIString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&] { return makeString(compose(true)); });
}

// Duplicates are allowed and only the descriptor text is rewritten; columns_ and names_ stay as
// they were, so getColumnCount does not count the added value.
bool ZnWorkTableURIImpl::addQueryValue(const ZnbString& key, const ZnbString& value, ZnbString* error) {
  return znb::detail::addQueryValueTo(&descriptors_, key, value, true, error);
}

bool ZnWorkTableURIImpl::addColumn(const ZnbString& name, const ZnbString& value, int type, ZnbString* error) {
  if (name.length() == 0) {
    report(ZNB_MESSAGE(1795), error);
    return false;
  }
  try {
    // Names are folded to lower case before the duplicate check, so "Name" and "name" count as the
    // same column.
    ZnbString folded = name;
    if (!folded.lowercase()) throw std::bad_alloc();
    std::string key(view(folded));
    if (names_.count(key) != 0) {
      report(ZNB_MESSAGE(1776, "column", name.asCstr()), error);
      return false;
    }
    std::string descriptor(view(name));
    // An empty value leaves the descriptor as the bare name.
    if (value.length() > 0) {
      descriptor.push_back('=');
      // A checked type is validated, then written as Type'value' with no escaping; any other type
      // is quoted through appendQuoted, with the type word in front only for strings.
      if (const char* word = checkedTypeWord(type)) {
        if (!convertsTo(value, type)) {
          report(ZNB_MESSAGE(1778, value.asCstr(), word), error);
          return false;
        }
        descriptor.append(znbTypeToString(static_cast<znbType>(type))).push_back('\'');
        descriptor.append(view(value)).push_back('\'');
      } else {
        if (type == ZNB_TYPE_STRING) descriptor.append(znbTypeToString(ZNB_TYPE_STRING));
        appendQuoted(view(value), &descriptor);
      }
    }
    // The new text and a reserved slot are made before any member changes, so a throw from these
    // allocations leaves descriptors_, columns_ and names_ as they were.
    std::string text(view(descriptors_));
    if (!text.empty()) text.push_back(',');
    text.append(descriptor);
    ZnbString newText = makeString(text);
    columns_.reserve(columns_.size() + 1);
    names_.emplace(std::move(key), columns_.size());
    columns_.push_back(Column{name, value, type});
    descriptors_ = std::move(newText);
  } catch (const std::exception&) {
    report(ZNB_MESSAGE(29, "(column descriptor)"), error);
    return false;
  }
  // Success clears the caller's error string.
  if (error != nullptr) error->assign("");
  return true;
}

bool ZnWorkTableURIImpl::getColumn(int index, ZnbString* name, ZnbString* value, int* type) {
  // An index out of range still writes every given output, as null strings and type 0, and returns
  // false.
  const bool inRange = index >= 0 && static_cast<size_t>(index) < columns_.size();
  const Column* column = inRange ? &columns_[static_cast<size_t>(index)] : nullptr;
  if (name != nullptr) *name = column != nullptr ? column->name : ZnbString();
  if (value != nullptr) *value = column != nullptr ? column->value : ZnbString();
  if (type != nullptr) *type = column != nullptr ? column->type : 0;
  return inRange;
}

bool ZnWorkTableURIImpl::getRange(int64_t* start, int64_t* count) {
  // Only start_ decides: a URI holding just "count=10" has start_ -1 and reports false with both
  // outputs 0.
  const bool given = start_ >= 0;
  if (start != nullptr) *start = given ? start_ : 0;
  if (count != nullptr) *count = given ? count_ : 0;
  return given;
}

bool ZnWorkTableURIImpl::setRange(int64_t start, int64_t count, ZnbString* error) {
  // The fields change before the text is built; on failure range_ is empty while start_ and count_
  // keep the new values.
  start_ = start;
  count_ = count;
  try {
    range_ = makeString(rangeText(start, count));
  } catch (const std::exception&) {
    range_ = ZnbString("", true);
    report(ZNB_MESSAGE(29, "(URI fragment)"), error);
    return false;
  }
  if (error != nullptr) error->assign("");
  return true;
}

// ---- Factories -------------------------------------------------------------------

ZnURI* znb::detail::newWorkTableURIFromText(const ZnbString& text) {
  const std::string_view whole = trimmed(view(text));
  const std::string_view rest = whole.size() > kPrefix.size() ? whole.substr(kPrefix.size()) : std::string_view();
  const size_t question = rest.find('?');
  const size_t hash = rest.find('#', question == std::string_view::npos ? 0 : question);
  std::string_view name = rest;
  std::string_view descriptors;
  std::string_view range;
  if (question != std::string_view::npos) {
    name = rest.substr(0, question);
    descriptors = rest.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos : hash - question - 1);
  } else if (hash != std::string_view::npos) {
    name = rest.substr(0, hash);
  }
  if (hash != std::string_view::npos) range = rest.substr(hash + 1);
  descriptors = trimmed(descriptors);

  int64_t start = -1;
  int64_t count = -1;
  parseRange(range, &start, &count);
  auto* uri = new (std::nothrow) ZnWorkTableURIImpl(makeString(trimmed(name)), start, count);
  if (uri == nullptr) return nullptr;
  bool added = false;
  try {
    // An empty list ("znwt://t?#...") names no column.
    added = descriptors.empty() || addDescriptors(uri, descriptors);
  } catch (...) {
    uri->release();
    throw;
  }
  if (!added) {
    uri->release();
    return nullptr;
  }
  return uri;
}

ZnWorkTableURI* getWorkTableURIFromComponents(const ZnbString& name) {
  // -1 for both values means no range, so the fragment is empty.
  return getWorkTableURIFromComponents(name, -1, -1);
}

ZnWorkTableURI* getWorkTableURIFromComponents(const ZnbString& name, int64_t start, int64_t count) {
  return znb::detail::guard<ZnWorkTableURI*>(nullptr, [&]() -> ZnWorkTableURI* {
    return new (std::nothrow) ZnWorkTableURIImpl(name, start, count);
  });
}
