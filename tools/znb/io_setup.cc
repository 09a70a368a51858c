/*
 * Looks up encodings by name for the text-file commands and copies a text file line by line,
 * reporting failures on stderr under the command's name.
 */
#include "tools/znb/io_setup.h"

#include <cstdio>

#include "znb/txtfile.h"
#include "znsys.h"

namespace znb::tool {

int encodingByName(const char* command, const char* name) {
  const int encoding = np_uchar_getenc(name);
  // A negative identifier from the character layer marks an unknown name and is passed back
  // unchanged.
  if (encoding < 0) std::fprintf(stderr, "znb %s: unknown encoding '%s'\n", command, name);
  return encoding;
}

bool copyLines(const char* command, ZnbTxtFile* in, const char* inName, ZnbTxtFile* out) {
  for (;;) {
    char* text;
    bool lineEnd;
    const int n = in->readln(-1, &text, &lineEnd);
    if (n < 0) {
      std::fprintf(stderr, "znb %s: %s: %s\n", command, inName, in->getErrorMessage().asCstr());
      return false;
    }
    // Nothing read and no line end means the input is exhausted; an empty line (n 0, lineEnd true)
    // is still written.
    if (n == 0 && !lineEnd) return true;
    if (!out->writeln(text, n)) {
      std::fprintf(stderr, "znb %s: %s\n", command, out->getErrorMessage().asCstr());
      return false;
    }
  }
}

}  // namespace znb::tool
