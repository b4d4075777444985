#pragma once
// Finds the exact text of a top-level member in JSON that has already been
// validated, without building anything: the state document is relayed as
// vovi wrote it.

#include <optional>
#include <string_view>

namespace qor::sidecar {

// The first member named `key` (compared without unescaping) of the object
// `json`, or nothing when there is none.
std::optional<std::string_view> member_text(std::string_view json, std::string_view key);

// The same for a member known to be the object's last and only one of its
// name: its text runs to the object's closing brace, so a large value (the
// state document) is never walked.
std::optional<std::string_view> last_member_text(std::string_view json, std::string_view key);

}  // namespace qor::sidecar
