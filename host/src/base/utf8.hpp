#pragma once
// UTF-8 text as the host receives it from vovi and the system: validity,
// lengths in the units other parties count, and white space.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qor::utf8 {

bool is_valid(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD (one per
// maximal ill-formed subpart), so that it can be written as JSON.
std::string sanitized(std::string_view bytes);

// Number of Unicode scalar values; text must be valid.
std::size_t count_chars(std::string_view text);

// Length of the text in UTF-16 code units, or nothing when it is not valid UTF-8.
std::optional<std::size_t> utf16_units(std::string_view text);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace qor::utf8
