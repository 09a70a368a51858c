// The exported special members of ZnbDirectoryListing. The class has no data;
// providers' listings derive from it across the library boundary, so these
// members live in the core library and only set up the object.

#include "znb/txtfile.h"

ZnbDirectoryListing::ZnbDirectoryListing() = default;
ZnbDirectoryListing::ZnbDirectoryListing(const ZnbDirectoryListing&) = default;
ZnbDirectoryListing::ZnbDirectoryListing(ZnbDirectoryListing&&) noexcept = default;
ZnbDirectoryListing& ZnbDirectoryListing::operator=(const ZnbDirectoryListing&) = default;
ZnbDirectoryListing& ZnbDirectoryListing::operator=(ZnbDirectoryListing&&) noexcept = default;
