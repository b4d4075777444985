#pragma once
// The tray icon on Win32: one notification-area icon (version 4 of its
// messages) with the tray's three looks from the program's resources, the
// tooltip "qor" and the popup menu; added again when Explorer restarts. The
// icon's own notification (which Windows shows as a toast, and holds back
// itself while the user asked not to be disturbed) is how qor asks for the
// user outside its windows.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "shell/platform.hpp"
#include "tray/tray_icon.hpp"

namespace qor::platform {

class NotifyTray : public tray::TrayIcon {
 public:
  // How the icon reaches the notification area (tests watch the calls).
  using ShellNotify = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;
  explicit NotifyTray(shell::TrayEvents events, ShellNotify notify = &::Shell_NotifyIconW);
  ~NotifyTray() override;
  NotifyTray(const NotifyTray&) = delete;
  NotifyTray& operator=(const NotifyTray&) = delete;

  void set_icon(tray::IconState state) override;
  void set_menu(const std::vector<tray::MenuItem>& items) override;
  bool shown() const override { return added_; }

  // Shows the icon's notification with the program's large icon, in place
  // of the one on screen; title and text are cut to what the system holds.
  bool show_info(std::string_view title, std::string_view text);
  // Takes it away (a notification with no text).
  bool withdraw_info();
  // Where a click on the notification, or its going away, is told.
  void set_info_events(shell::NotifierEvents events) { info_events_ = std::move(events); }

  // The window the shell's messages for the icon reach, and what they do
  // (for tests: the same path a click takes).
  HWND window() const { return window_; }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);
  const std::vector<tray::MenuItem>& menu() const { return items_; }
  tray::IconState icon() const { return state_; }
  HICON icon_handle() const { return icon_; }
  // The popup menu as the user sees it; the caller destroys it.
  HMENU build_popup() const;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  bool add();
  // Loads the look's icon at the DPI of the screen now and shows it.
  void reload_icon();
  void show_menu(POINT at);
  NOTIFYICONDATAW data() const;

  shell::TrayEvents events_;
  ShellNotify notify_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  bool added_ = false;
  bool unlocks_watched_ = false;
  tray::IconState state_ = tray::IconState::off;
  HICON icon_ = nullptr;
  std::vector<tray::MenuItem> items_;
  shell::NotifierEvents info_events_;
  HICON info_icon_ = nullptr;
};

// The tray icon's notification as the host's notifier. The icon is made
// first and outlives it.
class TrayNotifier final : public shell::Notifier {
 public:
  TrayNotifier(NotifyTray& tray, shell::NotifierEvents events);
  ~TrayNotifier() override;
  TrayNotifier(const TrayNotifier&) = delete;
  TrayNotifier& operator=(const TrayNotifier&) = delete;

  void show(const tray::Notification& notification) override;
  void withdraw() override;

 private:
  NotifyTray& tray_;
};

// The icon's resource number for a look, as the program's resources hold them.
int tray_icon_resource(tray::IconState state);

// The look's small icon at `dpi`, from the program's resources.
HICON load_tray_icon(tray::IconState state, UINT dpi);

// The program's own icon at the large size for `dpi`, for its notifications.
HICON load_large_app_icon(UINT dpi);

}  // namespace qor::platform
