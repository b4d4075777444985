#pragma once
// The operating system's side of addresses on Windows: opening one with the
// user's default handler, and making this program the handler of qor://
// links for the current user.

#include <filesystem>
#include <string>
#include <string_view>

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

// Registers `program` as the handler of the `qor` scheme in `classes_key`
// under HKEY_CURRENT_USER, replacing an earlier registration.
Status register_link_scheme(const std::filesystem::path& program, std::string_view app_id,
                            std::wstring_view classes_key = user_classes_key);

}  // namespace qor::platform
