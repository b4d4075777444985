#pragma once
// The browser bar's five commands: moving the panel, reading its address,
// handing the page on screen to vovi, the workspace shown, and the project
// the service's page shows.

#include "command_table/command_table.hpp"

namespace qor::main_window {

void register_panel_commands(commands::Table& table);

}  // namespace qor::main_window
