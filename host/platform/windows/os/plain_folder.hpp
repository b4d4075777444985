#pragma once
// Whether a folder entry, read without following it, is a plain folder: it
// has the directory attribute and is not a reparse point that stands for
// another name (a junction, a symbolic link). Other reparse points, such as
// placeholders of files kept in the cloud, are still the folder itself.

#include <windows.h>

namespace qor::os::platform {

constexpr bool is_name_surrogate(DWORD tag) { return (tag & 0x20000000u) != 0; }

constexpr bool is_plain_folder_entry(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !is_name_surrogate(reparse_tag);
}

}  // namespace qor::os::platform
