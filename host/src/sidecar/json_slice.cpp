/*
 * Scans already-validated JSON by hand to find where a top-level member's value begins and ends.
 * skip_string, skip_value and skip_ws step over tokens without checking them. value_start walks an
 * object's members in order. member_text then cuts the value's text by walking the value, while
 * last_member_text trims back from the end of the input instead.
 */
#include "sidecar/json_slice.hpp"

#include <cstring>

namespace qor::sidecar {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

// s[i] is the opening quote; gives the index just past the closing quote.
std::size_t skip_string(std::string_view s, std::size_t i) {
  ++i;
  for (;;) {
    const void* q = std::memchr(s.data() + i, '"', s.size() - i);
    if (q == nullptr) return s.size();
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - s.data());
    std::size_t backslashes = 0;
    while (at - backslashes > i && s[at - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at + 1;
    i = at + 1;
  }
}

std::size_t skip_value(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  const char c = s[i];
  if (c == '"') return skip_string(s, i);
  if (c == '{' || c == '[') {
    // One counter serves both braces and brackets because valid JSON nests them properly; strings
    // are skipped whole, so brackets inside them are never counted.
    int depth = 0;
    while (i < s.size()) {
      const char d = s[i];
      if (d == '"') {
        i = skip_string(s, i);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_ws(s[i])) ++i;
  return i;
}

}  // namespace

namespace {

// Walks the members up to `key`; gives where its value starts.
std::optional<std::size_t> value_start(std::string_view s, std::string_view key) {
  std::size_t i = skip_ws(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  i = skip_ws(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    const std::size_t name_end = skip_string(s, i);
    // The name keeps its escapes, so only a key written without them can match.
    const std::string_view name = s.substr(i + 1, name_end - i - 2);
    i = skip_ws(s, name_end);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    const std::size_t start = skip_ws(s, i + 1);
    if (name == key) return start;
    i = skip_ws(s, skip_value(s, start));
    if (i >= s.size() || s[i] != ',') return std::nullopt;
    i = skip_ws(s, i + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> member_text(std::string_view s, std::string_view key) {
  const auto start = value_start(s, key);
  if (!start) return std::nullopt;
  return s.substr(*start, skip_value(s, *start) - *start);
}

std::optional<std::string_view> last_member_text(std::string_view s, std::string_view key) {
  const auto start = value_start(s, key);
  if (!start) return std::nullopt;
  std::size_t close = s.size();
  while (close > *start && is_ws(s[close - 1])) --close;
  if (close == *start || s[close - 1] != '}') return std::nullopt;
  --close;
  while (close > *start && is_ws(s[close - 1])) --close;
  return s.substr(*start, close - *start);
}

}  // namespace qor::sidecar
