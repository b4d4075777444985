#pragma once
// The main window's decisions as plain functions: where the service lives,
// how the webviews share the window, where a navigation may go and what the
// service's page is handed.

#include <optional>
#include <string>
#include <string_view>

namespace qor::main_window {

// The service origin: QOR_ORIGIN (trimmed of white space, without trailing
// "/") when that leaves text, else the last state document's qorOrigin, else
// the default. An origin of any form but https, or http on localhost or
// 127.0.0.1 with a port, gives the default instead, with a warning.
std::string resolve_service_origin(const std::optional<std::string>& env_origin,
                                   const std::optional<std::string>& last_state, std::string_view fallback);

// https, or http on localhost or 127.0.0.1 with a port, and parses.
bool is_accepted_origin(std::string_view origin);

// The origin followed by the path, with "/" put in front of a path without one.
std::string address_for(std::string_view origin, std::string_view path);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
  bool operator==(const Rect&) const = default;
};

struct Layout {
  Rect app;
  bool panel_shown = false;
  Rect panelbar;
  Rect panel;
};

inline constexpr int kBarHeight = 44;

// The three webviews' bounds for a client area of w × h logical pixels.
Layout compute_layout(double width, double height, bool panel_open);

// The service's path that toggles the browser panel.
inline constexpr std::string_view kBrowserTogglePath = "/desktop/browser";

// An origin as browsers write it: "scheme://host" with ":port" only when the
// port is not the scheme's default; empty when it does not parse.
std::string canonical_origin(std::string_view origin);

enum class Navigation { toggle_panel, allow, open_in_panel, hand_to_system, refuse };
enum class NewWindow { load_in_app, open_in_panel, nothing };

// The "app" webview's rules, against the origin captured at its creation.
Navigation classify_navigation(std::string_view origin, std::string_view target);
NewWindow classify_new_window(std::string_view origin, std::string_view target);
// The same for the address "app" committed to: a blob: document stays only
// when it is the service's own (its inner origin is the service's).
Navigation classify_committed(std::string_view origin, std::string_view address);

// A mailto: address as it is handed to the mail program: its recipients
// and only the to, cc, bcc, subject and body fields, so that no other field
// (a file to attach, say) reaches a program that would act on it.
std::string mail_link_for_system(std::string_view target);

// The user code as the service's page may receive it: "-", digits and ASCII
// letters only, at most 16 of them.
std::string sanitise_user_code(std::string_view code);

// The script that hands a user code to the service's page; it acts only in a
// document of `origin`, whatever the page on screen has become meanwhile.
std::string autopair_script(std::string_view kept_code, std::string_view origin);

// The project a service address shows: the UUID after "/projects/", or none.
std::optional<std::string> project_of(std::string_view address);

// The page script injected into every document of the "app" webview.
const std::string& injected_page_script();

// Which windows hide instead of closing.
bool hides_on_close(std::string_view window_label);

}  // namespace qor::main_window
