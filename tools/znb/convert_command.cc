// znb convert --from NAME --to NAME [--bom] [--eol lf|crlf|cr|nel] IN OUT:
// rewrites a text file in another encoding, line by line. A byte-order mark
// at the start of IN is recognised and not copied; --bom writes one to OUT.

#include <cstdio>
#include <cstring>

#include "tools/znb/commands.h"
#include "tools/znb/host_session.h"
#include "tools/znb/io_setup.h"
#include "znb/txtfile.h"

namespace znb::tool {

namespace {

constexpr char kUsage[] = "Usage: znb convert --from NAME --to NAME [--bom] [--eol lf|crlf|cr|nel] IN OUT\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The line-end flag for an --eol value; 0 for an unknown one.
int lineEndFlag(const char* name) {
  if (std::strcmp(name, "lf") == 0) return ZnbTxtFileEolLF;
  if (std::strcmp(name, "crlf") == 0) return ZnbTxtFileEolCRLF;
  if (std::strcmp(name, "cr") == 0) return ZnbTxtFileEolCR;
  if (std::strcmp(name, "nel") == 0) return ZnbTxtFileEolNEL;
  return 0;
}

}  // namespace

int runConvertCommand(int argc, char** argv) {
  const char* from = nullptr;
  const char* to = nullptr;
  int outFlags = 0;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--from") == 0 && hasValue) {
      from = argv[++i];
    } else if (std::strcmp(argv[i], "--to") == 0 && hasValue) {
      to = argv[++i];
    } else if (std::strcmp(argv[i], "--bom") == 0) {
      outFlags |= ZnbTxtFileWriteBOM;
    } else if (std::strcmp(argv[i], "--eol") == 0 && hasValue) {
      const int flag = lineEndFlag(argv[++i]);
      if (flag == 0) return usage();
      outFlags |= flag;
    } else {
      return usage();
    }
  }
  if (from == nullptr || to == nullptr || argc - i != 2) return usage();
  const char* inPath = argv[i];
  const char* outPath = argv[i + 1];

  HostSession session("convert", HostSetup().withoutStartup());
  if (!session.ok()) return 1;
  const int inEncoding = encodingByName("convert", from);
  const int outEncoding = encodingByName("convert", to);
  if (inEncoding < 0 || outEncoding < 0) return 2;

  ZnbString error;
  ZnbTxtFile* in = znbTxtFileOpen(inPath, ZnbTxtFileRead, inEncoding, ZnbTxtFileDetectBOM, &error);
  if (in == nullptr) {
    std::fprintf(stderr, "znb convert: %s\n", error.asCstr());
    return 1;
  }
  ZnbTxtFile* out = znbTxtFileOpen(outPath, ZnbTxtFileWrite, outEncoding, outFlags, &error);
  if (out == nullptr) {
    std::fprintf(stderr, "znb convert: %s\n", error.asCstr());
    in->release();
    return 1;
  }
  bool ok = copyLines("convert", in, inPath, out);
  in->close();
  in->release();
  if (!out->close() && ok) {
    std::fprintf(stderr, "znb convert: %s\n", out->getErrorMessage().asCstr());
    ok = false;
  }
  out->release();
  return ok ? 0 : 1;
}

}  // namespace znb::tool
