// znb: the command-line host of the znb base libraries.

#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[] =
    "Usage: znb [--version | --help]\n"
    "\n"
    "The command-line host of the znb base libraries.\n"
    "\n"
    "Options:\n"
    "  --version  print the library set's version and exit\n"
    "  --help     print this text and exit\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("znb %s\n", ZNB_VERSION);
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1) std::fprintf(stderr, "znb: unknown command '%s'\n\n", argv[1]);
  std::fputs(kUsage, argc > 1 ? stderr : stdout);
  return argc > 1 ? 2 : 0;
}
