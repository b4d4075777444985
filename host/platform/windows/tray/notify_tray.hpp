#pragma once
// The tray icon on Win32: one notification-area icon (version 4 of its
// messages) with the tray's three looks from the program's resources, the
// tooltip "qor" and the popup menu; added again when Explorer restarts.

#include <functional>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "shell/platform.hpp"
#include "shell/tray_icon.hpp"

namespace qor::platform {

class NotifyTray : public shell::TrayIcon {
 public:
  explicit NotifyTray(shell::TrayEvents events);
  ~NotifyTray() override;
  NotifyTray(const NotifyTray&) = delete;
  NotifyTray& operator=(const NotifyTray&) = delete;

  void set_icon(tray::IconState state) override;
  void set_menu(const std::vector<tray::MenuItem>& items) override;
  bool shown() const override { return added_; }

  // The window the shell's messages for the icon reach, and what they do
  // (for tests: the same path a click takes).
  HWND window() const { return window_; }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);
  const std::vector<tray::MenuItem>& menu() const { return items_; }
  tray::IconState icon() const { return state_; }
  // The popup menu as the user sees it; the caller destroys it.
  HMENU build_popup() const;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  bool add();
  void show_menu(POINT at);
  NOTIFYICONDATAW data() const;

  shell::TrayEvents events_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  bool added_ = false;
  tray::IconState state_ = tray::IconState::off;
  HICON icon_ = nullptr;
  std::vector<tray::MenuItem> items_;
};

// The icon's resource number for a look, as the program's resources hold them.
int tray_icon_resource(tray::IconState state);

}  // namespace qor::platform
