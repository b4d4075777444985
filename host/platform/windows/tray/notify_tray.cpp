#include "windows/tray/notify_tray.hpp"

#include <shellapi.h>
#include <windowsx.h>
#include <wtsapi32.h>

#include <iterator>
#include <utility>

#include "base/log.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

constexpr UINT kIconId = 1;
constexpr UINT kIconMessage = WM_APP + 2;
constexpr const wchar_t* kClass = L"qor.tray";

// An icon's size at a DPI (SM_CXSMICON, SM_CXICON). GetSystemMetrics
// answers for the DPI the session started with, so a per-monitor aware
// program asks for the DPI at hand where the system can say.
int icon_size(int metric, UINT dpi) {
  using ForDpi = int(WINAPI*)(int, UINT);
  static const auto for_dpi = reinterpret_cast<ForDpi>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  const int size = for_dpi != nullptr && dpi != 0 ? for_dpi(metric, dpi) : ::GetSystemMetrics(metric);
  return size > 0 ? size : (metric == SM_CXICON ? 32 : 16);
}

// The DPI of the screen the notification area is on: the primary's, where
// the hidden window sits.
UINT current_dpi(HWND window) {
  const UINT dpi = window != nullptr ? ::GetDpiForWindow(window) : 0;
  return dpi != 0 ? dpi : ::GetDpiForSystem();
}

// The program's icon `resource` at `size`: what LoadIconMetric does, at the
// size for the DPI at hand: a larger image of the icon scaled down, never a
// smaller one blown up. Version 6 of the common controls has it; the
// program's manifest asks for that version, and the call is looked up so an
// older one still runs.
HICON load_icon(int resource, int size) {
  const HINSTANCE module = ::GetModuleHandleW(nullptr);
  const auto name = MAKEINTRESOURCEW(resource);
  using ScaleDown = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
  static const auto scale_down = [] {
    HMODULE controls = ::LoadLibraryW(L"comctl32.dll");
    return controls == nullptr ? nullptr
                               : reinterpret_cast<ScaleDown>(
                                     reinterpret_cast<void*>(::GetProcAddress(controls, "LoadIconWithScaleDown")));
  }();
  HICON icon = nullptr;
  if (scale_down != nullptr && SUCCEEDED(scale_down(module, name, size, size, &icon)) && icon != nullptr) return icon;
  return static_cast<HICON>(::LoadImageW(module, name, IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

// The program's own icon, the first in its resources.
constexpr int kAppIconResource = 1;

}  // namespace

HICON load_tray_icon(tray::IconState state, UINT dpi) {
  return load_icon(tray_icon_resource(state), icon_size(SM_CXSMICON, dpi));
}

HICON load_large_app_icon(UINT dpi) { return load_icon(kAppIconResource, icon_size(SM_CXICON, dpi)); }

int tray_icon_resource(tray::IconState state) {
  switch (state) {
    case tray::IconState::on: return 101;
    case tray::IconState::needs_you: return 102;
    case tray::IconState::off: return 103;
  }
  return 103;
}

NotifyTray::NotifyTray(shell::TrayEvents events, ShellNotify notify)
    : events_(std::move(events)), notify_(std::move(notify)) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &NotifyTray::proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  ::RegisterClassExW(&wc);  // already registered by an earlier tray: safe to go on
  // A hidden top-level window: "TaskbarCreated" is sent to top-level windows only.
  window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"qor", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                              nullptr);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // The session's lock and unlock: back at an unlocked session, a user
  // tends to look first at what waits for them.
  unlocks_watched_ = ::WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION) != FALSE;
  icon_ = load_tray_icon(state_, current_dpi(window_));
  added_ = add();
  if (added_) log::debug("the tray icon is in the notification area");
  else log::warn("the tray icon could not be added: " + win::last_error_text());
  if (events_.shown_changed) events_.shown_changed(added_);
}

NotifyTray::~NotifyTray() {
  if (added_) {
    NOTIFYICONDATAW d = data();
    notify_(NIM_DELETE, &d);
  }
  if (unlocks_watched_) ::WTSUnRegisterSessionNotification(window_);
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
  if (info_icon_ != nullptr) ::DestroyIcon(info_icon_);
}

NOTIFYICONDATAW NotifyTray::data() const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = window_;
  d.uID = kIconId;
  return d;
}

bool NotifyTray::add() {
  NOTIFYICONDATAW d = data();
  d.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
  d.uCallbackMessage = kIconMessage;
  d.hIcon = icon_;
  wcscpy_s(d.szTip, L"qor");
  if (!notify_(NIM_ADD, &d)) return false;
  d.uVersion = NOTIFYICON_VERSION_4;
  notify_(NIM_SETVERSION, &d);
  return true;
}

void NotifyTray::reload_icon() {
  HICON next = load_tray_icon(state_, current_dpi(window_));
  if (next == nullptr) return;
  NOTIFYICONDATAW d = data();
  d.uFlags = NIF_ICON;
  d.hIcon = next;
  if (added_) notify_(NIM_MODIFY, &d);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
  icon_ = next;
}

void NotifyTray::set_icon(tray::IconState state) {
  if (state == state_ && icon_ != nullptr) return;
  state_ = state;
  reload_icon();
}

bool NotifyTray::show_info(std::string_view title, std::string_view text) {
  if (!added_) return false;
  HICON large = load_large_app_icon(current_dpi(window_));
  NOTIFYICONDATAW d = data();
  d.uFlags = NIF_INFO;
  // The program's large icon; Windows holds it back during quiet hours and
  // focus assist, as the user asked.
  d.dwInfoFlags = NIIF_RESPECT_QUIET_TIME | (large != nullptr ? NIIF_USER | NIIF_LARGE_ICON : NIIF_INFO);
  d.hBalloonIcon = large;
  // An empty text would take the notification away: a title alone is
  // shown as the text.
  if (text.empty()) std::swap(title, text);
  win::copy_cut(win::widen(title), d.szInfoTitle, std::size(d.szInfoTitle));
  win::copy_cut(win::widen(text), d.szInfo, std::size(d.szInfo));
  const bool ok = notify_(NIM_MODIFY, &d) != FALSE;
  if (!ok) log::warn("the notification could not be shown: " + win::last_error_text());
  if (info_icon_ != nullptr) ::DestroyIcon(info_icon_);
  info_icon_ = large;
  return ok;
}

bool NotifyTray::withdraw_info() {
  if (!added_) return false;
  NOTIFYICONDATAW d = data();
  d.uFlags = NIF_INFO;
  return notify_(NIM_MODIFY, &d) != FALSE;
}

void NotifyTray::set_menu(const std::vector<tray::MenuItem>& items) { items_ = items; }

HMENU NotifyTray::build_popup() const {
  HMENU menu = ::CreatePopupMenu();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto& item = items_[i];
    if (item.separator()) {
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
    ::AppendMenuW(menu, flags, static_cast<UINT_PTR>(i + 1), win::widen(item.label).c_str());
  }
  return menu;
}

void NotifyTray::show_menu(POINT at) {
  HMENU menu = build_popup();
  // The menu closes when the user clicks elsewhere only while its owner is
  // the foreground window, and the message after it lets the menu go.
  ::SetForegroundWindow(window_);
  const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                     (::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  const int chosen = ::TrackPopupMenuEx(menu, flags, at.x, at.y, window_, nullptr);
  ::PostMessageW(window_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  // Cancelled with Escape, the menu leaves the keyboard nowhere: it goes
  // back to the notification area. A click elsewhere has moved it already.
  if (chosen == 0 && ::GetForegroundWindow() == window_) {
    NOTIFYICONDATAW d = data();
    notify_(NIM_SETFOCUS, &d);
  }
  if (chosen > 0 && static_cast<std::size_t>(chosen) <= items_.size() && events_.menu) {
    const std::string id = items_[static_cast<std::size_t>(chosen) - 1].id;
    events_.menu(id);
  }
}

LRESULT NotifyTray::on_message(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kIconMessage) {
    // Version 4: the event in the low word, the position in wParam.
    const POINT at{GET_X_LPARAM(wp), GET_Y_LPARAM(wp)};
    switch (LOWORD(lp)) {
      // A left click (after its button-up) and Enter or Space on the icon
      // chosen from the keyboard (Win+B, arrows).
      case NIN_SELECT:
      case NIN_KEYSELECT:
        if (events_.activate) events_.activate(tray::Point{at.x, at.y});
        return 0;
      // The pointer on the icon, or the button down on it: the sheet's page
      // gets the time until the click.
      case WM_MOUSEMOVE:
      case WM_LBUTTONDOWN:
        if (events_.click_likely) events_.click_likely();
        return 0;
      // The notification: clicked, or gone by itself or with its close button.
      case NIN_BALLOONUSERCLICK:
        if (info_events_.activated) info_events_.activated();
        return 0;
      case NIN_BALLOONTIMEOUT:
        if (info_events_.closed) info_events_.closed();
        return 0;
      // Wine sends both a right-button release and a context-menu message
      // for one click: the menu opens on the second alone.
      case WM_CONTEXTMENU:
        show_menu(at);
        return 0;
      default:
        return 0;
    }
  }
  if (msg == WM_WTSSESSION_CHANGE) {
    if (wp == WTS_SESSION_UNLOCK && events_.click_likely) events_.click_likely();
    return 0;
  }
  // The screen's scale changed: the icon is loaded again at the new size.
  if (msg == WM_DPICHANGED || msg == WM_DISPLAYCHANGE) {
    reload_icon();
    return msg == WM_DPICHANGED ? 0 : ::DefWindowProcW(window_, msg, wp, lp);
  }
  if (msg == taskbar_created_ && taskbar_created_ != 0) {
    // The icon is gone with the old taskbar; Explorer restarts after a
    // change of scale too, so it comes back loaded afresh.
    const bool was = added_;
    added_ = false;
    reload_icon();
    added_ = add();
    if (added_ != was && events_.shown_changed) events_.shown_changed(added_);
    return 0;
  }
  return ::DefWindowProcW(window_, msg, wp, lp);
}

TrayNotifier::TrayNotifier(NotifyTray& tray, shell::NotifierEvents events) : tray_(tray) {
  tray_.set_info_events(std::move(events));
}

TrayNotifier::~TrayNotifier() { tray_.set_info_events({}); }

void TrayNotifier::show(const tray::Notification& notification) {
  tray_.show_info(notification.title, notification.body);
}

void TrayNotifier::withdraw() { tray_.withdraw_info(); }

LRESULT CALLBACK NotifyTray::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (auto* self = reinterpret_cast<NotifyTray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    return self->on_message(msg, wp, lp);
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace qor::platform
