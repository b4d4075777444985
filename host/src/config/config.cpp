/*
 * Builds the compiled-in configuration once and answers two questions from it: the URL of a stored
 * page, and whether a page may call a shell facility command. The version must come from the
 * build; the two origins fall back to test defaults when the build gives none. The permission
 * table holds one row granting the own-page commands to the window labelled sheet or the webview
 * labelled panelbar, and page_may_call scans the rows for a grant.
 */
#include "config/config.hpp"

#include <algorithm>

#include "base/app_id.hpp"

#ifndef QOR_VERSION
#error "QOR_VERSION must be defined by the build"
#endif
#ifndef QOR_DEFAULT_ORIGIN
#define QOR_DEFAULT_ORIGIN "https://app.qor.test"
#endif
#ifndef QOR_SEARCH_ORIGIN
#define QOR_SEARCH_ORIGIN "https://search.qor.test"
#endif

namespace qor::config {
namespace {

// The default, mostly read-only sets of the shell's core facilities, granted
// to the two pages that show the host's own UI.
std::vector<std::string> own_page_grants() {
  std::vector<std::string> out;
  // Each grant reads "plugin:" then the facility, "|" and the command, e.g. "plugin:path|join".
  auto add = [&](std::string_view facility, std::initializer_list<std::string_view> names) {
    for (auto n : names) out.push_back("plugin:" + std::string(facility) + "|" + std::string(n));
  };
  add("path", {"resolve", "join", "normalize", "dirname", "extname", "basename", "is_absolute"});
  add("event", {"listen", "unlisten", "emit", "emit_to"});
  add("app", {"version", "name", "identifier", "app_version", "bundle_type", "supports_multiple_windows",
              "register_listener"});
  add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  add("resources", {"close"});
  add("menu", {"append", "create_default", "insert", "items", "popup", "prepend", "remove", "text", "set_text",
               "is_enabled", "set_enabled", "is_checked", "set_checked"});
  add("tray", {"get_by_id", "remove_by_id", "set_icon", "set_menu", "set_title", "set_tooltip", "set_visible",
               "set_temp_dir_path"});
  add("webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
  add("window", {"available_monitors", "current_monitor", "primary_monitor", "monitor_from_point",
                 "cursor_position", "inner_position", "outer_position", "inner_size", "outer_size",
                 "scale_factor", "theme", "title", "is_fullscreen", "is_minimized", "is_maximized",
                 "is_focused", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable",
                 "is_closable", "is_visible", "is_enabled", "is_always_on_top", "internal_toggle_maximize"});
  return out;
}

Config build() {
  Config c;
  c.product_name = "qor";
  c.version = QOR_VERSION;
  c.description = "qor for Mac / Windows";
  c.package_name = "qor-desktop";
  c.identifier = std::string(app_identifier);
  // The shell's bridge travels by script message, not by a network origin,
  // so connect-src names only the ipc: scheme.
  c.content_security_policy =
      "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; connect-src ipc:";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.shipped_program = "binaries/vovi";
  c.page_permissions = {PermissionRow{{"sheet"}, {"panelbar"}, own_page_grants()}};
  c.default_service_origin = QOR_DEFAULT_ORIGIN;
  c.search_origin = QOR_SEARCH_ORIGIN;
  c.update_pubkey = QOR_UPDATE_PUBKEY;
  return c;
}

bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

const Config& get() {
  // A function-local static is initialised once on first call, thread-safely under C++11 rules, so
  // get may be called from any thread.
  static const Config config = build();
  return config;
}

std::string page_url(std::string_view path_and_fragment) {
  std::string out = std::string(page_scheme) + "://" + std::string(page_host);
  if (path_and_fragment.empty() || path_and_fragment.front() != '/') out += '/';
  out += path_and_fragment;
  return out;
}

bool page_may_call(const Config& config, std::string_view window, std::string_view webview,
                   std::string_view command) {
  for (const auto& row : config.page_permissions) {
    // A row applies when either label matches; the command must then be in that same row, so
    // grants never combine across rows.
    const bool applies = contains(row.windows, window) || contains(row.webviews, webview);
    if (applies && contains(row.commands, command)) return true;
  }
  return false;
}

}  // namespace qor::config
