#pragma once
// A task's working folder, shown in the file manager only after the host has
// rebuilt its location and checked vovi's answer against the file system.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/result.hpp"

namespace qor::commands {

// The checks after vovi has answered `taskFolder.path`, in order: the folder
// the host built for the task, or the failure text.
Result<std::string> checked_task_folder(const nlohmann::json& answer, std::string_view task_id,
                                        const std::string& home);

// qor_open_task_folder.
void register_task_folder_command(Table& table);

}  // namespace qor::commands
