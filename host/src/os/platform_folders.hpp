#pragma once
// What each platform supplies for the known folders.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qor::os::platform {

std::string_view name();

// The user's home folder, or empty when the system does not know it.
std::string home_folder();

struct UserFolders {
  std::optional<std::string> documents;
  std::optional<std::string> desktop;
  std::optional<std::string> downloads;
};

// The user's folders as the system names them now; home is the home folder.
UserFolders user_folders(const std::string& home);

// The user's roaming application-data folder; nothing when it cannot be
// determined.
std::optional<std::string> roaming_app_data_folder();

// An environment variable's value as text; nothing when it is unset.
std::optional<std::string> environment_variable(const char* name);
// Whether the path names an existing folder (links followed).
bool is_existing_folder(const std::string& path);

// The canonical path of an existing entry, every link followed.
Result<std::string> canonical_path(const std::string& path);
// Whether the entry itself, its last step not followed, is a folder and not
// a link; the system's error text when it cannot be read.
Result<bool> is_plain_folder(const std::string& path);
// Shows a folder in the desktop's file manager.
Status open_folder(const std::string& path);

}  // namespace qor::os::platform
