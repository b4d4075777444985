/*
 * Builds the update check URL from the service origin and tells whether an address uses https.
 * update_endpoint trims trailing slashes, appends kEndpointPath, checks the result's shape, then
 * fills target, architecture and version into both the plain and the percent-encoded brace
 * placeholders.
 */
#include "updater/endpoint.hpp"

#include <optional>
#include <utility>

namespace qor::updater {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // Resumes after the inserted text, so a value that itself contains `from` is not replaced again.
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

bool lower_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only `a` is folded to lower case; `b` must already be lower case.
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// Why a text is no absolute URL with a host, or nothing when it is one.
std::optional<std::string> url_problem(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return "relative URL without a base";
  for (char c : url.substr(0, colon)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.')) {
      return "invalid scheme";
    }
  }
  const std::string_view rest = url.substr(colon + 3);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.find_first_of(" \t\r\n<>\\^`{|}\"") != std::string_view::npos) return "empty or invalid host";
  return std::nullopt;
}

}  // namespace

Result<std::string> update_endpoint(std::string_view origin, std::string_view current_version) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  std::string url(origin);
  url += kEndpointPath;
  // Checked before the placeholders are filled, so the version text plays no part in this check.
  if (auto problem = url_problem(url)) return fail("bad update URL: " + *problem);
  const std::pair<std::string_view, std::string_view> fills[] = {
      {"target", kTarget}, {"arch", kArch}, {"current_version", current_version}};
  for (const auto& [name, value] : fills) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return url;
}

bool is_https(std::string_view url) { return url.size() > 8 && lower_equal(url.substr(0, 8), "https://"); }

}  // namespace qor::updater
