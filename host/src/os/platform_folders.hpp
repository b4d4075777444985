#pragma once
// What each platform supplies for the known folders.

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace qor::os::platform
