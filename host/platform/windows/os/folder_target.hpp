#pragma once
// How a folder is named to the shell to open it: with a trailing separator.
// Without one the shell may take "tasks\<id>" for a program named
// "tasks\<id>.exe" (or any other extension in PATHEXT) lying beside the
// folder and run it.

#include <string>

namespace qor::os::platform {

inline std::wstring folder_to_open(std::wstring path) {
  if (path.empty()) return path;
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  if (path.back() != L'\\') path.push_back(L'\\');
  return path;
}

}  // namespace qor::os::platform
