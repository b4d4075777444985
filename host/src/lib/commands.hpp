#pragma once
// The host's own commands, as the pages call them through the bridge: the
// entry assembles one table from every module's commands.

#include "command_table/command_table.hpp"

namespace qor::commands {

// The table of every command the host registers.
Table host_commands();

}  // namespace qor::commands
