#pragma once
// What the running copy is and what may replace it: an AppImage only when
// this program runs from inside one, and a downloaded installer only when
// its bytes are of the kind that copy needs.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::updater {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The AppImage file this copy was started from: APPIMAGE, but only when the
// program's own folder lies inside APPDIR, the AppImage's mount. Every
// program an AppImage starts inherits both variables, so either alone says
// nothing about this copy.
std::optional<std::filesystem::path> running_appimage(const EnvLookup& env,
                                                      const std::filesystem::path& executable_dir);
// The same for this process.
std::optional<std::filesystem::path> running_appimage();

// An ELF executable marked as a type-2 AppImage.
bool is_appimage(std::string_view bytes);
// A Debian binary package (an ar archive whose first member is debian-binary).
bool is_debian_package(std::string_view bytes);

// The environment ("NAME=value" entries) a new copy starts with: the old
// AppImage's own variables gone, and the folders inside its mount taken out
// of the search paths it set, so the new copy never loads the old one's
// libraries. `appdir` empty: only the variables go.
std::vector<std::string> environment_for_new_copy(const std::vector<std::string>& environment,
                                                  const std::string& appdir);

}  // namespace qor::updater
