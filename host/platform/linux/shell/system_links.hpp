#pragma once
// The operating system's side of addresses: opening one with the user's
// default handler, and making this program the handler of qor:// links.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qor::platform {

// Opens the address with the default handler (mail program, settings...).
Status open_with_system(const std::string& url);

// The Exec line of a desktop entry that starts `program` with one link, or
// with the given arguments (already in the entry's own syntax).
std::string desktop_exec_line(const std::filesystem::path& program, std::string_view args = "%u");

// The program's real path, once links are followed, when every folder it
// lies in belongs to root or this user and no one else can write to it:
// else another user could put their own program there once qor has ended.
Result<std::filesystem::path> program_only_we_can_change(const std::filesystem::path& program);

// The program a qor:// link starts: the AppImage file when this copy runs
// from one (never its mount, which is gone when qor ends), else this
// program; checked as above.
Result<std::filesystem::path> link_handler_program(const std::optional<std::filesystem::path>& appimage,
                                                   const std::filesystem::path& own_program);

// Registers `program` for the user as the handler of the `qor` scheme: a
// desktop entry in the user's applications folder, made the default for
// x-scheme-handler/qor.
Status register_link_scheme(const std::filesystem::path& program, std::string_view app_id,
                            const std::filesystem::path& applications_dir);

// $XDG_DATA_HOME/applications.
std::filesystem::path user_applications_dir();

}  // namespace qor::platform
