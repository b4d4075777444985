#pragma once
// Where the host's log goes on Windows. A program started from the Start
// menu, at sign-in or by a link has no standard error: its lines then go to
// a file in the user's local data folder as well.

#include <filesystem>

#include <windows.h>

#include "base/result.hpp"

namespace qor::win {

// Whether a standard handle leads anywhere (a console, a pipe, a file).
bool leads_somewhere(HANDLE handle);

// %LOCALAPPDATA%\<app id>\logs.
Result<std::filesystem::path> log_folder();

// Every line from now on in the file in `folder` too; the file's path.
Result<std::filesystem::path> keep_log_in_file(const std::filesystem::path& folder);

}  // namespace qor::win
