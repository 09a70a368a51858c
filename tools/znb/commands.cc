// The table of znb's subcommands.

#include "tools/znb/commands.h"

namespace znb::tool {

const Command kCommands[] = {
    {nullptr, nullptr, nullptr},
};

}  // namespace znb::tool
