// The subcommands of the znb host. Each takes the arguments after its own
// name (argv[0] is the subcommand name) and returns the process exit code:
// 0 on success, 1 when the work failed, 2 on a usage error.
#pragma once

namespace znb::tool {

struct Command {
  const char* name;
  const char* synopsis;  // one usage line, shown by --help
  int (*run)(int argc, char** argv);
};

// Every subcommand, in the order --help lists them; ends with a null name.
extern const Command kCommands[];

}  // namespace znb::tool
