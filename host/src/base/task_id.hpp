#pragma once
// The task id check: 36 characters, "-" at the 9th, 14th, 19th and 24th
// places and hexadecimal digits (either case) everywhere else.

#include <string_view>

namespace qor {

inline bool is_task_id(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

inline constexpr std::string_view task_id_failure = "task id is not a UUID";

}  // namespace qor
