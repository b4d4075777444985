#pragma once
// The operating system's side of addresses on Windows: opening one with the
// user's default handler, and making this program the handler of qor://
// links for the current user.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <windows.h>

#include "base/result.hpp"

namespace qor::platform {

// Opens the address with the default handler.
Status open_with_system(const std::string& url);

// Where a user's own link schemes live, under HKEY_CURRENT_USER.
inline constexpr std::wstring_view user_classes_key = L"Software\\Classes";

// The values the scheme's keys get, for `program` (a \\?\ prefix dropped).
struct LinkSchemeValues {
  std::wstring description;  // the scheme key's default value
  std::wstring icon;         // DefaultIcon
  std::wstring command;      // shell\open\command
};
LinkSchemeValues link_scheme_values(const std::filesystem::path& program, std::string_view app_id);

// The program a qor:// link starts: this program, unless it lies where
// another user could put their own program in its place once qor has ended
// or where it may be gone when the link is clicked: a network share (a UNC
// path or a mapped drive), a removable drive, the temporary folder, or a
// folder that everyone may change. `drive_type` is the system's
// GetDriveTypeW, for a drive root such as "D:\\".
Result<std::filesystem::path> link_handler_program(
    const std::filesystem::path& own_program,
    const std::function<UINT(const std::wstring&)>& drive_type = [](const std::wstring& root) {
      return ::GetDriveTypeW(root.c_str());
    });

// Whether the folder's access list lets everyone (any user of the machine,
// not only this one, the system and the administrators) add, remove or
// replace its entries or change the list itself.
Result<bool> everyone_may_change(const std::filesystem::path& folder);

// Registers `program` as the handler of the `qor` scheme in `classes_key`
// under HKEY_CURRENT_USER, replacing an earlier registration.
Status register_link_scheme(const std::filesystem::path& program, std::string_view app_id,
                            std::wstring_view classes_key = user_classes_key);

}  // namespace qor::platform
