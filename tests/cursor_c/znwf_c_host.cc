// The C++ side of the C-language cursor test: brings the library up and
// hands the C code a ZNWF cursor. Everything else happens in C.

#include <cstdio>

#include "znb/cursor.h"
#include "znb/runtime.h"

extern "C" ZnwfCursor* znwfTestOpen(const char* exePath) {
  char* error = nullptr;
  if (znbInitialize(exePath, &error) != 0) {
    std::fprintf(stderr, "znbInitialize: %s\n", error != nullptr ? error : "?");
    return nullptr;
  }
  ZnbStringZNWFCursor* cursor = createStringZNWFCursor();
  return cursor != nullptr ? cursor->getCursor() : nullptr;
}

extern "C" void znwfTestClose(void) { znbShutdown(); }
