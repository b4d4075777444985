/*
 * Parses semantic version strings into three numbers plus pre-release identifiers, and orders them
 * by precedence. Parsing first checks and strips build metadata, then splits off the pre-release
 * part, then requires exactly three dotted numbers. compare never sees build metadata, because
 * parse discards it.
 */
#include "updater/version.hpp"

#include <charconv>

namespace qor::updater {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<unsigned long long> number(std::string_view s) {
  // Numeric parts refuse leading zeros such as "01", and values too large for unsigned long long,
  // which from_chars reports as an error.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  }
  // An all-digit identifier with a leading zero, as in "rc.01", is refused; otherwise letters,
  // digits and '-' are allowed.
  return !(is_digits(s) && s.size() > 1 && s[0] == '0');
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (std::size_t at = 0;;) {
      const auto dot = build.find('.', at);
      // Build identifiers may be all digits with leading zeros, hence the extra is_digits case; an
      // empty one, as in "1.0.0+a..b", fails.
      if (!is_identifier(build.substr(at, dot - at)) && !is_digits(build.substr(at, dot - at))) return std::nullopt;
      if (dot == std::string_view::npos) break;
      at = dot + 1;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // The first '-' splits off the pre-release, so "1.0.0-x-y" keeps "x-y" as one identifier, and
  // "1.0.0-" fails.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  for (std::size_t at = 0; !pre.empty();) {
    const auto dot = pre.find('.', at);
    const auto id = pre.substr(at, dot - at);
    if (!is_identifier(id)) return std::nullopt;
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return v;
}

int Version::compare(const Version& o) const {
  if (major != o.major) return major < o.major ? -1 : 1;
  if (minor != o.minor) return minor < o.minor ? -1 : 1;
  if (patch != o.patch) return patch < o.patch ? -1 : 1;
  // A release ranks above its own pre-releases: 1.0.0 > 1.0.0-rc.1.
  if (pre.empty() || o.pre.empty()) return pre.empty() == o.pre.empty() ? 0 : (pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
    // All-digit identifiers compare as numbers ("rc.2" < "rc.10") and rank below alphanumeric
    // ones; text compares bytewise.
    const bool a_num = is_digits(pre[i]), b_num = is_digits(o.pre[i]);
    if (a_num && b_num) {
      const auto a = number(pre[i]).value_or(0), b = number(o.pre[i]).value_or(0);
      if (a != b) return a < b ? -1 : 1;
    } else if (a_num != b_num) {
      return a_num ? -1 : 1;
    } else if (pre[i] != o.pre[i]) {
      return pre[i] < o.pre[i] ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the longer list is greater: "alpha" < "alpha.1".
  if (pre.size() == o.pre.size()) return 0;
  return pre.size() < o.pre.size() ? -1 : 1;
}

}  // namespace qor::updater
