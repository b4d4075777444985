#include "windows/tray/sheet_window.hpp"

#include "config/config.hpp"
#include "tray/sheet_position.hpp"

namespace qor::platform {
namespace {

constexpr const char* kSheet = "sheet";

}  // namespace

bool WinSheetWindow::exists() const { return shell_.has_window(kSheet); }

Status WinSheetWindow::make(const std::string& page) {
  shell::WindowSpec window;
  window.label = kSheet;
  window.title = "qor";
  window.size = {tray::kSheetWidth, tray::kSheetHeight};
  window.utility = true;
  window.visible = false;
  if (Status made = shell_.create_window(window); !made) return made;
  shell::WebviewSpec view;
  view.window = kSheet;
  view.label = kSheet;
  view.url = config::page_url("/" + page);
  view.fill_window = true;
  view.kind = shell::WebviewKind::own_page;
  return shell_.add_webview(std::move(view));
}

void WinSheetWindow::run_script(const std::string& script) { (void)shell_.evaluate(kSheet, script); }

// The process is aware of each monitor's DPI, so the system speaks in
// physical pixels, as the tray's positions are.
std::optional<tray::Monitor> WinSheetWindow::monitor() const {
  const HWND window = shell_.window_handle(kSheet);
  if (window == nullptr) return std::nullopt;
  const HMONITOR m = ::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (m == nullptr || !::GetMonitorInfoW(m, &info)) return std::nullopt;
  const RECT& a = info.rcWork;
  return tray::Monitor{WebView2Shell::dpi_of(window) / 96.0, {a.left, a.top, a.right - a.left, a.bottom - a.top}};
}

// The placement is the client area's; the frame the system adds goes
// around it, its caption above.
void WinSheetWindow::move(tray::Point at) {
  const HWND window = shell_.window_handle(kSheet);
  if (window == nullptr) return;
  RECT client{};
  ::GetClientRect(window, &client);
  POINT origin{0, 0};
  ::ClientToScreen(window, &origin);
  RECT outer{};
  ::GetWindowRect(window, &outer);
  const int dx = origin.x - outer.left;
  const int dy = origin.y - outer.top;
  ::SetWindowPos(window, nullptr, at.x - dx, at.y - dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WinSheetWindow::present() {
  shell_.show_window(kSheet);
  shell_.unminimise_window(kSheet);
  shell_.focus_window(kSheet);
}

}  // namespace qor::platform
