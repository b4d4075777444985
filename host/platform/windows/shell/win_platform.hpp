#pragma once
// The host's platform on Windows: the UI thread's message loop, the
// WebView2 shell, the tray sheet in a tool window, the notification-area
// icon, the shell's "open" verb and private folders.

#include <chrono>
#include <memory>
#include <optional>

#include "shell/platform.hpp"
#include "windows/shell/ui_thread.hpp"
#include "windows/shell/webview2_shell.hpp"

namespace qor::platform {

class WinPlatform final : public shell::Platform {
 public:
  // `hidden_keep`: how long a closed browser panel keeps its engine view.
  explicit WinPlatform(std::optional<std::chrono::milliseconds> hidden_keep = std::nullopt);

  UiThread& ui() { return *ui_; }
  WebView2Shell& shell() { return *shell_; }

  shell::Windowing& windowing() override { return *shell_; }
  void post(std::function<void()> work) override { ui_->post(std::move(work)); }
  void set_page_handler(PageHandler handler) override { shell_->set_page_handler(std::move(handler)); }
  void set_page_gone(std::function<void(const std::string& webview)> gone) override {
    shell_->set_page_gone(std::move(gone));
  }
  void deliver_event(const std::string& webview, const std::string& event_json) override;
  void set_close_hook(std::function<bool(std::string_view window)> hook) override;
  std::unique_ptr<tray::SheetWindow> make_sheet_window() override;
  std::unique_ptr<tray::TrayIcon> make_tray_icon(shell::TrayEvents events) override;
  // The tray icon's own notification; none without the icon.
  std::unique_ptr<shell::Notifier> make_notifier(shell::NotifierEvents events, tray::TrayIcon* icon) override;
  Status open_with_system(const std::string& url) override;
  Status make_private(const std::filesystem::path& folder) override;

 private:
  std::unique_ptr<UiThread> ui_;
  std::unique_ptr<WebView2Shell> shell_;
};

}  // namespace qor::platform
