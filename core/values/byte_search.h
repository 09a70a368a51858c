// Searching bytes from the front and from the end, in time linear in the text
// and the needle. It exists purely as an implementation detail of the core
// library.

#ifndef ZNB_CORE_VALUES_BYTE_SEARCH_H_
#define ZNB_CORE_VALUES_BYTE_SEARCH_H_

#include <cstddef>

namespace znb::detail {

// Which occurrences count: accept(position, context) is asked about every
// occurrence the search meets, in search order, and one it refuses is passed
// over. It must answer in constant time for the search to stay linear.
struct MatchFilter {
  bool (*accept)(const char* position, const void* context);
  const void* context;
};

// First occurrence of `needle` (m > 0 bytes) in `hay` (n bytes) that the
// filter accepts (all do without one), or null.
const char* searchBytes(const char* hay, size_t n, const char* needle, size_t m,
                        const MatchFilter* filter = nullptr);

// Last such occurrence, or null.
const char* searchBytesBack(const char* hay, size_t n, const char* needle, size_t m,
                            const MatchFilter* filter = nullptr);

}  // namespace znb::detail

#endif  // ZNB_CORE_VALUES_BYTE_SEARCH_H_
