#include "windows/tray/sheet_window.hpp"

#include <algorithm>

#include "shell/sheet_window.hpp"
#include "tray/sheet_position.hpp"

namespace qor::platform {
using shell::kSheet;

bool WinSheetWindow::exists() const { return shell_.has_window(kSheet); }

Status WinSheetWindow::make(const std::string& page, const std::string& first_state, std::function<void()> loaded) {
  return shell::make_sheet(shell_, page, first_state, std::move(loaded));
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

// The system's frame is known as soon as the window is made, shown or not.
tray::Frame WinSheetWindow::frame() const {
  const HWND window = shell_.window_handle(kSheet);
  if (window == nullptr) return {};
  POINT origin{0, 0};
  RECT client{};
  RECT outer{};
  if (!::ClientToScreen(window, &origin) || !::GetClientRect(window, &client) || !::GetWindowRect(window, &outer)) {
    return {};
  }
  return {static_cast<int>(origin.x - outer.left), static_cast<int>(outer.right - (origin.x + client.right)),
          static_cast<int>(origin.y - outer.top), static_cast<int>(outer.bottom - (origin.y + client.bottom))};
}

// The placement is the client area's; the frame the system adds goes
// around it, its caption above, and the whole frame stays in the work area.
void WinSheetWindow::move(tray::Point at) {
  const HWND window = shell_.window_handle(kSheet);
  if (window == nullptr) return;
  POINT origin{0, 0};
  ::ClientToScreen(window, &origin);
  RECT outer{};
  ::GetWindowRect(window, &outer);
  const int width = static_cast<int>(outer.right - outer.left);
  const int height = static_cast<int>(outer.bottom - outer.top);
  int left = at.x - static_cast<int>(origin.x - outer.left);
  int top = at.y - static_cast<int>(origin.y - outer.top);
  if (const auto m = monitor()) {
    const auto& a = m->work_area;
    left = std::max(a.x, std::min(left, a.x + a.width - width));
    top = std::max(a.y, std::min(top, a.y + a.height - height));
  }
  ::SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WinSheetWindow::release() { shell_.close_window(kSheet); }
void WinSheetWindow::hide() {
  if (const HWND window = shell_.window_handle(kSheet)) ::ShowWindow(window, SW_HIDE);
}

void WinSheetWindow::present() {
  shell_.show_window(kSheet);
  shell_.unminimise_window(kSheet);
  shell_.focus_window(kSheet);
}

}  // namespace qor::platform
