// The helpers every URI kind uses: trimming a text, the parts of a path, and
// adding a value to a stored query.

#include <string_view>

#include "core/uri/uri_impl.h"
#include "znb/uri.h"
#include "znsys.h"

namespace znb::detail {

std::string_view trimmed(std::string_view text) {
  // One forward pass: a character's width is only known from its start.
  size_t start = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    int width = 0;
    const bool space = np_uchar_isspace(text.data() + i, &width) != 0;
    if (width <= 0 || static_cast<size_t>(width) > text.size() - i) width = 1;
    if (!space) {
      if (start == text.size()) start = i;
      end = i + static_cast<size_t>(width);
    }
    i += static_cast<size_t>(width);
  }
  return start >= end ? std::string_view() : text.substr(start, end - start);
}

std::string_view parentPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos || slash == 0 ? std::string_view() : path.substr(0, slash);
}

std::string_view objectName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos || slash == 0 ? path : path.substr(slash + 1);
}

bool addQueryValueTo(ZnbString* query, const ZnbString& key, const ZnbString& value, bool allowDuplicates,
                     ZnbString* error) {
  ZnURIQueryHandler* handler = getURIQueryHandler(*query, allowDuplicates);
  if (handler == nullptr) return true;
  bool added = handler->add(key, value);
  // A null rebuild means memory ran out: the query is kept as it was.
  const ZnbString rebuilt = handler->getQueryString();
  if (rebuilt.isNull()) {
    added = false;
  } else {
    *query = rebuilt;
  }
  if (!added && error != nullptr) error->assign("Error adding query value");
  handler->release();
  return added;
}

}  // namespace znb::detail
