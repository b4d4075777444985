/*
 * Gathers the home, Documents, Desktop, Downloads and OneDrive folders and the platform's name
 * from the platform layer, and shapes them as JSON. known_folders passes each path through
 * utf8::sanitized so the report is text, while home_folder and one_drive_folder return the
 * system's bytes unchanged.
 */
#include "os/known_folders.hpp"

#include "base/utf8.hpp"
#include "os/platform_folders.hpp"

namespace qor::os {
namespace {

std::optional<std::string> as_text(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return utf8::sanitized(*path);
}

}  // namespace

std::string home_folder() { return platform::home_folder(); }

std::optional<std::string> one_drive_folder() {
  for (const char* var : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    auto value = platform::environment_variable(var);
    // The first variable set to an existing folder wins; a variable that is set but names no
    // folder is skipped.
    if (value && platform::is_existing_folder(*value)) return value;
  }
  return std::nullopt;
}

KnownFolders known_folders() {
  const std::string home = platform::home_folder();
  const platform::UserFolders user = platform::user_folders(home);
  return KnownFolders{
      .platform = std::string(platform::name()),
      .home = utf8::sanitized(home),
      .documents = as_text(user.documents),
      .desktop = as_text(user.desktop),
      .downloads = as_text(user.downloads),
      .one_drive = as_text(one_drive_folder()),
  };
}

nlohmann::json to_json(const KnownFolders& f) {
  const auto or_null = [](const std::optional<std::string>& s) {
    // A folder that was not found is sent as JSON null rather than left out.
    return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
  };
  return nlohmann::json{
      {"desktop", or_null(f.desktop)},   {"documents", or_null(f.documents)},
      {"downloads", or_null(f.downloads)}, {"home", f.home},
      {"oneDrive", or_null(f.one_drive)}, {"platform", f.platform},
  };
}

}  // namespace qor::os
