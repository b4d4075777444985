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

}  // namespace qor::sidecar
