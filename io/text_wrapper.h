// The text layer: ZnbIOTextWrapper, the one implementation of ZnbTxtFile.
#pragma once

#include "znb/txtfile.h"

namespace znbio {

// Builds the text layer over `raw` for `root` and runs its open step. Takes
// ownership of `raw` whatever happens. Null on failure with the reason in
// *error (when given): message 444 when the text layer cannot be allocated
// (raw is released), the open step's text when it fails (the layer is
// destroyed, closing and releasing raw).
ZnbTxtFile* openTextLayer(ZnbIO* root, ZnbIORaw* raw, int mode, int encoding, int flags,
                          ZnbString* error);

}  // namespace znbio
