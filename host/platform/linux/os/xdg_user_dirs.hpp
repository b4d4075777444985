#pragma once
// The XDG user directories file (user-dirs.dirs), read the way the desktop
// reads it: XDG_<NAME>_DIR="$HOME/Path" or XDG_<NAME>_DIR="/Path".

#include <optional>
#include <string>
#include <string_view>

namespace qor::os::xdg {

// The value of XDG_<name>_DIR in the file's text, with $HOME expanded; the
// last valid line wins. Nothing when the file names no such folder.
std::optional<std::string> find_user_dir(std::string_view file_text, std::string_view name,
                                         const std::string& home);

// Where the file lives: $XDG_CONFIG_HOME (when absolute) or ~/.config.
std::string user_dirs_file(const std::string& home);

}  // namespace qor::os::xdg
