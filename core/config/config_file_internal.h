// The line logic of ZnbConfigFile, reachable without the text-file layer.
// It exists purely as an implementation detail of the core library and its
// tests.

#ifndef ZNB_CORE_CONFIG_CONFIG_FILE_INTERNAL_H_
#define ZNB_CORE_CONFIG_CONFIG_FILE_INTERNAL_H_

#include <cstddef>

#include "znb/configfile.h"
#include "znb/export.h"
#include "znb/string.h"

namespace znb::config {

// Feeds `bytes` bytes of UTF-8 `text` to `file` as read() feeds the lines of
// a file: a byte-order mark at the start dropped, split at each LF (a CR
// before it is dropped), a last line without LF included. Returns what
// read() returns for a file read to its end (false with message 444 when
// memory runs out).
ZNB_CORE_TEST_API bool readConfigText(ZnbConfigFile* file, const char* text, size_t bytes);

// The lines write() would write, each followed by a LF, after a byte-order
// mark when the first line starts with U+FEFF; the null string when write()
// would refuse the content or memory runs out.
ZNB_CORE_TEST_API ZnbString writeConfigText(ZnbConfigFile* file);

// The file and 1-based line that gave `key` its value, when it was read
// from a file; false for a key that is absent, added by setEntry or fed as
// text.
bool entryOrigin(ZnbConfigFile* file, const ZnbString& key, ZnbString* path, int* line);

}  // namespace znb::config

#endif  // ZNB_CORE_CONFIG_CONFIG_FILE_INTERNAL_H_
