// Replacing a text file so that a failed write leaves the old file intact.
// An implementation detail of the core library (configuration files use it).
#pragma once

#include <functional>

#include "znb/string.h"
#include "znb/txtfile.h"

namespace znb::textio {

// How a text file is written: its encoding (-1: the locale's) and whether a
// byte-order mark starts it (only the UTF-8 and UTF-16 encodings have one).
struct TextForm {
  int encoding = -1;
  bool mark = false;
};

// Replaces the file at `path` with the text `fill` writes (lines end as the
// text layer's default). The text goes to a new file in the same directory,
// which is flushed to the storage and then renamed over the target, and the
// directory is flushed after it: a reader sees the old file or the new one,
// never a part of either. A symbolic link is followed to the file it names
// (the link stays a link); an existing file's permission bits are kept, and
// its owner and group as far as the process may set them; a new file gets
// 0666 less the umask. A target that is no regular file (a device, a pipe)
// cannot be replaced and is written to directly; so is a path that names no
// local file (a URI, which a provider serves, or a standard stream's name).
//
// On failure (`fill` returning false, any file-system failure up to the
// rename) the new file is removed, the target is untouched and `*error`
// holds the reason with the system's text. A failure to flush the directory
// after the rename is not reported: the new content is in place by then,
// and saying otherwise would tell the caller the old one still is.
bool replaceTextFile(const char* path, const TextForm& form,
                     const std::function<bool(ZnbTxtFile*)>& fill, ZnbString* error);

}  // namespace znb::textio
