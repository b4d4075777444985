#pragma once
// A task's working folder, shown in the file manager only after the host has
// rebuilt its location and checked vovi's answer against the file system.

#include "command_table/command_table.hpp"
#include "lib/task_folder_check.hpp"

namespace qor::commands {

// qor_open_task_folder.
void register_task_folder_command(Table& table);

}  // namespace qor::commands
