#pragma once
// Checks on paths as text, made before anything touches the file system.

#include <filesystem>
#include <string>
#include <string_view>

namespace qor {

// Paths and UTF-8 text: the host keeps paths as UTF-8 text, and the standard
// library reads plain strings in the system's code page on Windows, so every
// crossing goes through these. On Linux both are plain copies.
inline std::filesystem::path path_of(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string text_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Whether some segment between "/" or "\" separators is exactly "..".
inline bool has_parent_segment(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace qor
