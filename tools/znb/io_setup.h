// What the text-file commands share besides their host session: encodings
// by name and a line-by-line copy.
#pragma once

class ZnbTxtFile;

namespace znb::tool {

// The identifier of the encoding called `name`, or -1 (after a message on
// stderr) when the character layer does not know it.
int encodingByName(const char* command, const char* name);

// Copies every line of `in` (named `inName` in messages) to `out`, each
// ended with out's line end. False, with the reason on stderr prefixed with
// `command`, when a read or a write fails. Neither file is closed.
bool copyLines(const char* command, ZnbTxtFile* in, const char* inName, ZnbTxtFile* out);

}  // namespace znb::tool
