#include "windows/tray/notify_tray.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include "base/log.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

constexpr UINT kIconId = 1;
constexpr UINT kIconMessage = WM_APP + 2;
constexpr const wchar_t* kClass = L"qor.tray";

HICON load_icon(tray::IconState state) {
  const int size = ::GetSystemMetrics(SM_CXSMICON);
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(tray_icon_resource(state)),
                                         IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace

int tray_icon_resource(tray::IconState state) {
  switch (state) {
    case tray::IconState::on: return 101;
    case tray::IconState::needs_you: return 102;
    case tray::IconState::off: return 103;
  }
  return 103;
}

NotifyTray::NotifyTray(shell::TrayEvents events) : events_(std::move(events)) {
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
  icon_ = load_icon(state_);
  added_ = add();
  if (added_) log::debug("the tray icon is in the notification area");
  else log::warn("the tray icon could not be added: " + win::last_error_text());
  if (events_.shown_changed) events_.shown_changed(added_);
}

NotifyTray::~NotifyTray() {
  if (added_) {
    NOTIFYICONDATAW d = data();
    ::Shell_NotifyIconW(NIM_DELETE, &d);
  }
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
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
  if (!::Shell_NotifyIconW(NIM_ADD, &d)) return false;
  d.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &d);
  return true;
}

void NotifyTray::set_icon(tray::IconState state) {
  if (state == state_ && icon_ != nullptr) return;
  HICON next = load_icon(state);
  if (next == nullptr) return;
  state_ = state;
  NOTIFYICONDATAW d = data();
  d.uFlags = NIF_ICON;
  d.hIcon = next;
  if (added_) ::Shell_NotifyIconW(NIM_MODIFY, &d);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
  icon_ = next;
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
      case WM_LBUTTONUP:
        if (events_.activate) events_.activate(tray::Point{at.x, at.y});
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
  if (msg == taskbar_created_ && taskbar_created_ != 0) {
    const bool was = added_;
    added_ = add();
    if (added_ != was && events_.shown_changed) events_.shown_changed(added_);
    return 0;
  }
  return ::DefWindowProcW(window_, msg, wp, lp);
}

LRESULT CALLBACK NotifyTray::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (auto* self = reinterpret_cast<NotifyTray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    return self->on_message(msg, wp, lp);
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace qor::platform
