#pragma once
// Why the shell could not start an installer, in the words a user reads in
// the log.

#include <cstdint>
#include <string>

#include <windows.h>

namespace qor::updater::platform {

// From the error the shell left (and, where it left none, the result code
// it gave instead).
std::string start_failure_text(DWORD error, INT_PTR shell_result = 0);

}  // namespace qor::updater::platform
