// Pieces of the start-up sequence that stand on their own. Internal to the
// core library; tests reach them through the test export.

#ifndef ZNB_CORE_INIT_STARTUP_INTERNAL_H_
#define ZNB_CORE_INIT_STARTUP_INTERNAL_H_

#include <string>

#include "znb/export.h"

namespace znb::detail {

// The default of "BASE/LIBRARY_PATH" for an executable directory: one
// trailing "/" or "\" is dropped; a directory ending in a separator and "bin"
// (any case) is replaced by its parent, a directory that is just "bin" by
// the empty text; then "lib" is joined on when that directory exists.
//   "/opt/znb/bin" -> "/opt/znb/lib" (when it exists) or "/opt/znb"
ZNB_CORE_TEST_API std::string deriveLibraryPath(const std::string& exePath);

// The message directory start-up settles on for installation `home` when
// neither the environment nor the options name one: home/share/msg, else
// beside home's parent "vexmisc", else "misc/tessel" when "misc" exists,
// else home itself. The candidates tried are logged on "ZN.Base".
ZNB_CORE_TEST_API std::string searchMessagePath(const std::string& home);

}  // namespace znb::detail

#endif  // ZNB_CORE_INIT_STARTUP_INTERNAL_H_
