// Searching bytes from the end, in time linear in the text and the needle.
// It exists purely as an implementation detail of the core library.

#ifndef ZNB_CORE_VALUES_SEARCH_BACK_H_
#define ZNB_CORE_VALUES_SEARCH_BACK_H_

#include <cstddef>

namespace znb::detail {

// Last occurrence of `needle` (m > 0 bytes) in `hay` (n bytes), or null.
const char* searchBytesBack(const char* hay, size_t n, const char* needle, size_t m);

}  // namespace znb::detail

#endif  // ZNB_CORE_VALUES_SEARCH_BACK_H_
