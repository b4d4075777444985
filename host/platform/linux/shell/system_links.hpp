#pragma once
// The operating system's side of addresses: opening one with the user's
// default handler, and making this program the handler of qor:// links.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qor::platform {

// Opens the address with the default handler (mail program, settings...).
Status open_with_system(const std::string& url);

// The Exec line of a desktop entry that starts `program` with one link.
std::string desktop_exec_line(const std::filesystem::path& program);

// Registers `program` for the user as the handler of the `qor` scheme: a
// desktop entry in the user's applications folder, made the default for
// x-scheme-handler/qor.
Status register_link_scheme(const std::filesystem::path& program, std::string_view app_id,
                            const std::filesystem::path& applications_dir);

// $XDG_DATA_HOME/applications.
std::filesystem::path user_applications_dir();

}  // namespace qor::platform
