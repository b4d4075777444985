#pragma once
// The checks of a task folder that vovi named, against the folder the host
// builds for the task and the real file system.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace qor::commands {

// The checks after vovi has answered `taskFolder.path`, in order: the folder
// the host built for the task, or the failure text.
Result<std::string> checked_task_folder(const nlohmann::json& answer, std::string_view task_id,
                                        const std::string& home);

}  // namespace qor::commands
