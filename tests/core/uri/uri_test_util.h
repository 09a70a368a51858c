// Helpers shared by the URI tests.

#ifndef ZNB_TESTS_CORE_URI_URI_TEST_UTIL_H_
#define ZNB_TESTS_CORE_URI_URI_TEST_UTIL_H_

#include <memory>
#include <string>

#include "znb/string.h"
#include "znb/uri.h"

namespace znb::testing {

// Releases a URI or query handler at the end of a scope.
struct ReleaseDeleter {
  template <typename T>
  void operator()(T* object) const {
    if (object != nullptr) object->release();
  }
};
template <typename T>
using Owned = std::unique_ptr<T, ReleaseDeleter>;

inline Owned<ZnURI> parseUri(const std::string& text) {
  return Owned<ZnURI>(getURIFromURIString(ZnbString(text.c_str(), false)));
}

inline ZnbString str(const std::string& text) { return ZnbString(text.c_str(), false); }

// The text of a string; a null string reads as "<null>" so that null and
// empty stay apart in expectations.
inline std::string text(const ZnbString& s) { return s.isNull() ? std::string("<null>") : std::string(s.asCstr()); }

}  // namespace znb::testing

#endif  // ZNB_TESTS_CORE_URI_URI_TEST_UTIL_H_
