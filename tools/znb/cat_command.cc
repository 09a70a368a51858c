// znb cat [--encoding NAME] [--detect-bom] FILE...: writes the lines of each
// file to standard output as UTF-8, each ended with LF.

#include <cstdio>
#include <cstring>

#include "tools/znb/commands.h"
#include "tools/znb/host_session.h"
#include "tools/znb/io_setup.h"
#include "znb/txtfile.h"

namespace znb::tool {

namespace {

constexpr char kUsage[] = "Usage: znb cat [--encoding NAME] [--detect-bom] FILE...\n";

// Copies one file's lines to `out`; false (with the reason on stderr) on a
// failure.
bool catFile(const char* path, int encoding, int flags, ZnbTxtFile* out) {
  ZnbString error;
  ZnbTxtFile* in = znbTxtFileOpen(path, ZnbTxtFileRead, encoding, flags, &error);
  if (in == nullptr) {
    std::fprintf(stderr, "znb cat: %s\n", error.asCstr());
    return false;
  }
  const bool ok = copyLines("cat", in, path, out);
  in->close();
  in->release();
  return ok;
}

}  // namespace

int runCatCommand(int argc, char** argv) {
  const char* encodingName = nullptr;
  int flags = 0;
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    if (std::strcmp(argv[first], "--encoding") == 0 && first + 1 < argc) {
      encodingName = argv[++first];
    } else if (std::strcmp(argv[first], "--detect-bom") == 0) {
      flags |= ZnbTxtFileDetectBOM;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (first >= argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  HostSession session("cat", HostSetup().withoutStartup());
  if (!session.ok()) return 1;
  const int encoding = encodingName != nullptr ? encodingByName("cat", encodingName) : 0;
  if (encoding < 0) return 2;

  ZnbString error;
  ZnbTxtFile* out = znbTxtFileOpen("__stdout__", ZnbTxtFileWrite, 0, ZnbTxtFileEolLF, &error);
  if (out == nullptr) {
    std::fprintf(stderr, "znb cat: %s\n", error.asCstr());
    return 1;
  }
  bool ok = true;
  for (int i = first; i < argc && ok; ++i) ok = catFile(argv[i], encoding, flags, out);
  if (!out->close()) {
    if (ok) std::fprintf(stderr, "znb cat: %s\n", out->getErrorMessage().asCstr());
    ok = false;
  }
  out->release();
  return ok ? 0 : 1;
}

}  // namespace znb::tool
