// Paths: separator conversion between the "/" of URIs and the "\" of native
// Windows-style paths.
//
//   ZnbString out;
//   convertBackSlashesToSlashes(ZnbString("c:\\data\\x.txt", true), &out);  // "c:/data/x.txt"
//
// Thread safety: every function may be called from any thread.

#ifndef ZNB_PATH_H_
#define ZNB_PATH_H_

#include "znb/export.h"
#include "znb/string.h"

// *out = `path` with every "\" replaced by "/"; true. A null or empty `path`
// makes *out empty and returns false; so does a null `out` (nothing written).
ZNB_CORE_API bool convertBackSlashesToSlashes(const ZnbString& path, ZnbString* out);

// *out = `path` with every "/" replaced by "\"; true. A null or empty `path`
// makes *out empty and returns false; so does a null `out` (nothing written).
ZNB_CORE_API bool convertSlashesToBackSlashes(const ZnbString& path, ZnbString* out);

// ---- Joining, splitting and listing ---------------------------------------

class ZnbDirectoryListing;

// `directory` and `name` joined by the system layer's rule (one "/" between
// them; an empty directory gives the name; an absolute name stays as it is).
// An empty string when the layer cannot join them, never a partial path.
ZNB_CORE_API ZnbString znbConcatPath(const ZnbString& directory, const ZnbString& name);

// Splits `path` at its last "/": returns the directory part and sets *name
// (when given) to the name part. A bare name gives an empty directory. On
// failure the result is empty and *name stays cleared.
ZNB_CORE_API ZnbString znbParsePath(const ZnbString& path, ZnbString* name);

// Opens a listing of directory `path` through the I/O library's root object
// (flags: ZnbDirectoryListing's). Null on failure with the reason in *error
// (when given). The caller calls next() first and releases the listing.
// REQUIRES: the I/O library is bound (znbSetIORoot).
ZNB_CORE_API ZnbDirectoryListing* znbDirectoryOpen(const ZnbString& path, int flags,
                                                   ZnbString* error);

#endif  // ZNB_PATH_H_
