#include "tools/znb/io_setup.h"

#include "tools/znb/startup_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "znb/runtime.h"
#include "znb/txtfile.h"
#include "znmsg112.h"
#include "znsys.h"

namespace znb::tool {

TextIOSession::TextIOSession(const char* command) {
  std::error_code ignored;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
  char* error = nullptr;
  ok_ = znbInitialize(exe.c_str(), &error) == 0;
  if (!ok_) {
    std::fprintf(stderr, "znb %s: %s\n", command, error != nullptr ? error : "initialisation failed");
    return;
  }
  // The catalog beside the program (build tree: ../share/msg; installed:
  // ../share/znb/msg) unless the environment names one.
  if (std::getenv("ZENARO_ERROR_LOCATION") == nullptr) {
    const std::string catalog = shippedCatalog(exe);
    if (!catalog.empty()) setenv("ZENARO_ERROR_LOCATION", catalog.c_str(), 1);
  }
  znmsg112_initialize(nullptr);
}

TextIOSession::~TextIOSession() {
  if (ok_) znbShutdown();
}

int encodingByName(const char* command, const char* name) {
  const int encoding = np_uchar_getenc(name);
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
    if (n == 0 && !lineEnd) return true;
    if (!out->writeln(text, n)) {
      std::fprintf(stderr, "znb %s: %s\n", command, out->getErrorMessage().asCstr());
      return false;
    }
  }
}

}  // namespace znb::tool
