#pragma once
// The host's platform on Linux: the GTK shell with its WebKitGTK webviews,
// the tray sheet in a GTK window, the StatusNotifierItem tray, GIO's
// default handlers and private folders.

#include <memory>

#include "linux/shell/gtk_shell.hpp"
#include "shell/platform.hpp"

namespace qor::platform {

class GtkPlatform final : public shell::Platform {
 public:
  explicit GtkPlatform(GtkShellOptions options);

  GtkShell& gtk() { return *gtk_; }

  shell::Windowing& windowing() override { return *gtk_; }
  void post(std::function<void()> work) override;
  void set_page_handler(PageHandler handler) override;
  void set_page_gone(std::function<void(const std::string& webview)> gone) override;
  void deliver_event(const std::string& webview, const std::string& event_json) override;
  void set_close_hook(std::function<bool(std::string_view window)> hook) override;
  std::unique_ptr<tray::SheetWindow> make_sheet_window() override;
  std::unique_ptr<tray::TrayIcon> make_tray_icon(shell::TrayEvents events) override;
  std::unique_ptr<shell::Notifier> make_notifier(shell::NotifierEvents events, tray::TrayIcon* icon) override;
  Status open_with_system(const std::string& url) override;
  Status make_private(const std::filesystem::path& folder) override;
  bool pages_confined() override;

 private:
  std::unique_ptr<GtkShell> gtk_;
};

}  // namespace qor::platform
