#pragma once
// The checks on vovi's answer for a task's folder, made on the real file
// system before anything is opened.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace qor::commands {

// The checks after vovi has answered `taskFolder.path`, in order: the folder
// the host built for the task, or the failure text.
Result<std::string> checked_task_folder(const nlohmann::json& answer, std::string_view task_id,
                                        const std::string& home);

}  // namespace qor::commands
