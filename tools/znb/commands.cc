// The table of znb's subcommands.

#include "tools/znb/commands.h"

namespace znb::tool {

const Command kCommands[] = {
    {"uri", "uri TEXT...  show each text's URI kind, components and composed forms", runUriCommand},
    {"config", "config list|get|set|delete|comment FILE [KEY [VALUE]]  read or edit a configuration file in place", runConfigCommand},
    {"cat", "cat [--encoding NAME] [--detect-bom] FILE...  write text files to standard output as UTF-8 lines", runCatCommand},
    {"convert", "convert --from NAME --to NAME [--bom] [--eol lf|crlf|cr|nel] IN OUT  convert a text file to another encoding", runConvertCommand},
    {"options", "options [--config FILE] [--set KEY=VALUE] [--options 'K=V;K2=V2'] [--user-dir DIR] [--get KEY]  run start-up and print the effective options", runOptionsCommand},
    {"password", "password encode|decode [--key-file FILE]  encode a password read from the terminal or standard input, or decode one", runPasswordCommand},
    {nullptr, nullptr, nullptr},
};

}  // namespace znb::tool
