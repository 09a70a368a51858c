// What the text-file commands need for one run: the core library initialised
// (which loads the I/O library from this program's directory) and the
// message catalog, so that failures read as the library's texts.
#pragma once

class ZnbTxtFile;

namespace znb::tool {

class TextIOSession {
 public:
  // Initialises; ok() tells whether it worked (the reason went to stderr,
  // prefixed with `command`).
  explicit TextIOSession(const char* command);
  ~TextIOSession();
  TextIOSession(const TextIOSession&) = delete;
  TextIOSession& operator=(const TextIOSession&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The identifier of the encoding called `name`, or -1 (after a message on
// stderr) when the character layer does not know it.
int encodingByName(const char* command, const char* name);

// Copies every line of `in` (named `inName` in messages) to `out`, each
// ended with out's line end. False, with the reason on stderr prefixed with
// `command`, when a read or a write fails. Neither file is closed.
bool copyLines(const char* command, ZnbTxtFile* in, const char* inName, ZnbTxtFile* out);

}  // namespace znb::tool
