// znb: the command-line host of the znb base libraries.

#include <cstdio>
#include <cstring>

#include "tools/znb/commands.h"

namespace {

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage: znb [--version | --help]\n"
      "       znb COMMAND [ARGS...]\n"
      "\n"
      "The command-line host of the znb base libraries.\n"
      "\n"
      "Options:\n"
      "  --version  print the library set's version and exit\n"
      "  --help     print this text and exit\n",
      out);
  // An empty command table leaves out the Commands heading.
  if (znb::tool::kCommands[0].name == nullptr) return;
  std::fputs("\nCommands:\n", out);
  for (const znb::tool::Command* c = znb::tool::kCommands; c->name != nullptr; ++c)
    std::fprintf(out, "  %s\n", c->synopsis);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("znb %s\n", ZNB_VERSION);
    return 0;
  }
  // -h and --help count only as the sole argument.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    printUsage(stdout);
    return 0;
  }
  if (argc > 1) {
    for (const znb::tool::Command* c = znb::tool::kCommands; c->name != nullptr; ++c)
      if (std::strcmp(argv[1], c->name) == 0) return c->run(argc - 1, argv + 1);
    std::fprintf(stderr, "znb: unknown command '%s'\n\n", argv[1]);
  }
  // With no arguments the usage goes to stdout and the exit code is 0; an unknown command sends it
  // to stderr and exits with 2.
  printUsage(argc > 1 ? stderr : stdout);
  return argc > 1 ? 2 : 0;
}
