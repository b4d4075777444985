#pragma once
// The host's own commands, as the pages call them through the bridge: the
// entry assembles one table from every module's commands.

#include "command_table/command_table.hpp"

namespace qor {
class SignInStart;
}

namespace qor::commands {

// The table of every command the host registers. Without start at sign-in
// (no data folder, a test) its two commands answer that it is not available.
Table host_commands(SignInStart* sign_in = nullptr);

}  // namespace qor::commands
