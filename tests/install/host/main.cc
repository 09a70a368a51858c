// Uses the installed headers and library: a string from the memory pool.
#include <cstdio>
#include <cstring>

#include "znb/znb.h"

int main() {
  if (!ZnbMemPool::initialize()) return 1;
  int status = 0;
  {
    ZnbString text("h\xC3\xA9llo", false);
    if (!text.uppercase() || std::strcmp(text.asCstr(), "H\xC3\x89LLO") != 0 || text.length() != 5) {
      status = 2;
    }
  }
  ZnbMemPool::terminate();
  std::puts(status == 0 ? "host ok" : "host failed");
  return status;
}
