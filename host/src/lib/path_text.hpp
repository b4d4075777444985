#pragma once
// Checks on paths as text, made before anything touches the file system.

#include <string_view>

namespace qor {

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
