// The query handler: "key=value&key=value" as an ordered list of pairs.

#include <new>

#include "core/uri/uri_impl.h"
#include "znb/uri.h"

using znb::detail::view;

ZnURIQueryHandlerImpl::~ZnURIQueryHandlerImpl() = default;

void ZnURIQueryHandlerImpl::release() { delete this; }

// Without duplicates, the position of each key is kept in index_, and a repeated key overwrites
// its value in place, keeping its first position. If appending fails, the index entry is erased so
// that the index and the list stay in step. False comes only from allocation failure.
bool ZnURIQueryHandlerImpl::add(const ZnbString& key, const ZnbString& value) {
  try {
    if (!allowDuplicates_) {
      // Keys are compared byte for byte; the index keeps a long query from
      // costing a scan of the list per pair.
      const auto [slot, inserted] = index_.try_emplace(std::string(view(key)), pairs_.size());
      if (!inserted) {
        pairs_[slot->second].second = value;
        return true;
      }
      try {
        pairs_.emplace_back(key, value);
      } catch (const std::bad_alloc&) {
        index_.erase(slot);
        throw;
      }
      return true;
    }
    pairs_.emplace_back(key, value);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Index 0 is the first pair added.
bool ZnURIQueryHandlerImpl::get(int index, ZnbString* key, ZnbString* value) {
  if (index < 0 || static_cast<size_t>(index) >= pairs_.size()) return false;
  const auto& pair = pairs_[static_cast<size_t>(index)];
  if (key != nullptr) *key = pair.first;
  if (value != nullptr) *value = pair.second;
  return true;
}

// The separators are escaped in keys and values so that a pair cannot split or merge when the
// string is parsed again; no pairs give an empty string.
ZnbString ZnURIQueryHandlerImpl::getQueryString() {
  return znb::detail::guard<ZnbString>(ZnbString(), [&]() -> ZnbString {
    constexpr std::string_view kEscaped = " &=#";
    std::string query;
    for (const auto& [key, value] : pairs_) {
      if (!query.empty()) query.push_back('&');
      // A part that cannot be escaped (invalid UTF-8) is written as it is.
      size_t mark = query.size();
      // Replacing from the mark removes any partly appended escape before the raw key is written.
      if (!znb::detail::escapeAppend(view(key), kEscaped, &query)) query.replace(mark, std::string::npos, view(key));
      query.push_back('=');
      mark = query.size();
      if (!znb::detail::escapeAppend(view(value), kEscaped, &query))
        query.replace(mark, std::string::npos, view(value));
    }
    return znb::detail::makeString(query);
  });
}

bool ZnURIQueryHandlerImpl::parse(const ZnbString& query) {
  return znb::detail::guard<bool>(false, [&]() -> bool {
    const std::string_view text = view(query);
    bool result = true;
    size_t start = 0;
    while (start < text.size()) {
      const size_t amp = text.find('&', start);
      const size_t end = amp == std::string_view::npos ? text.size() : amp;
      const std::string_view segment = text.substr(start, end - start);
      const size_t equals = segment.find('=');
      // Segments that are empty, have no "=", or start with "=" add nothing.
      if (equals != std::string_view::npos && equals > 0)
        result =
            add(znb::detail::unescaped(segment.substr(0, equals)), znb::detail::unescaped(segment.substr(equals + 1)));
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
    return result;
  });
}

// Gives null only when allocation fails; the outcome of parse is not passed on. The caller must
// release the handler.
ZnURIQueryHandler* getURIQueryHandler(const ZnbString& query, bool allowDuplicates) {
  auto* handler = new (std::nothrow) ZnURIQueryHandlerImpl(allowDuplicates);
  if (handler != nullptr && query.length() > 0) handler->parse(query);
  return handler;
}
