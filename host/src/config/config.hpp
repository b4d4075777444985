#pragma once
// The compiled-in configuration: built once, read-only afterwards. Nothing is
// read from a file; the environment only overrides the service origin.

#include <string>
#include <string_view>
#include <vector>

namespace qor::config {

// One row of the page permission table: the pages it applies to (by window
// label or webview label) and the shell facility commands it grants.
struct PermissionRow {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> commands;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string description;
  std::string package_name;
  std::string identifier;
  // Sent as a response header with every stored page.
  std::string content_security_policy;
  std::vector<std::string> icons;
  std::string shipped_program;
  std::vector<PermissionRow> page_permissions;
  // Build-time values.
  std::string default_service_origin;
  // Scheme and host of the panel's search service; its home page is "/".
  std::string search_origin;
  // The minisign public key every update must be signed with.
  std::string update_pubkey;
};

const Config& get();

// The scheme and host under which the stored pages are served.
inline constexpr std::string_view page_scheme = "qor-app";
inline constexpr std::string_view page_host = "host";
// "qor-app://host" followed by the path.
std::string page_url(std::string_view path_and_fragment);

// Whether a page in the given window and webview may call a shell facility
// command. A call no row allows is refused.
bool page_may_call(const Config& config, std::string_view window, std::string_view webview,
                   std::string_view command);

}  // namespace qor::config
