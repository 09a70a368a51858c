// The built-in provider of scheme "file": local files, the standard streams
// and directory listings.
#pragma once

#include "znb/txtfile.h"
#include "znb/uri.h"

namespace znbio {

// The byte-stream factory: a ZnbIORawText named after the URI's path, not yet
// opened. Null with message 444 when it cannot be allocated.
ZnbIORaw* createFileRawIO(ZnURI* uri, ZnbString* error);
// The listing factory: a ZnbDirectoryListingImpl over the URI's path, opened.
// Null with the open's message on failure.
ZnbDirectoryListing* createFileDirectoryListing(ZnbIO* root, ZnURI* uri, int flags,
                                                ZnbString* error);

}  // namespace znbio
