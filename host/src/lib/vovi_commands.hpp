#pragma once
// The page commands that are checked here and then forwarded to vovi: state,
// pairing, confirmations, take-over, task controls and settings.

#include <string_view>

#include "command_table/command_table.hpp"

namespace qor::commands {

// A folder root the pages may send: 1 to 1024 UTF-8 bytes, no NUL, no ".." segment.
bool is_folder_root(std::string_view root);
inline constexpr std::size_t kMaxRoots = 32;

void register_vovi_commands(Table& table);

}  // namespace qor::commands
