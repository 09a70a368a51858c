// Uses the installed headers and libraries: a string from the memory pool,
// and the singleton library's module holder.
#include <cstdio>
#include <cstring>

#include "znb/sings/sings.h"
#include "znb/znb.h"

int main() {
  if (!ZnbMemPool::initialize()) return 1;
  int status = 0;
  {
    ZnbString text("h\xC3\xA9llo", false);
    if (!text.uppercase() || std::strcmp(text.asCstr(), "H\xC3\x89LLO") != 0 || text.length() != 5) {
      status = 2;
    }
    // No such plug-in: null, and the table of loaded modules is there.
    if (znbGetModuleFunction("znbNoSuchPlugin", "entry") != nullptr) status = 3;
    ModuleHolder holder;
    if (!holder.initialize(nullptr) || holder.getObject() == nullptr) status = 4;
    holder.terminate();
  }
  ZnbMemPool::terminate();
  std::puts(status == 0 ? "host ok" : "host failed");
  return status;
}
