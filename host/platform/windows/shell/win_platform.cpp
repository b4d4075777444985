/*
 * Implements the host's platform on Windows by forwarding to one UI thread and one WebView2 shell
 * that it owns. Windowing, page handlers, events and the close hook go to the shell, and posted
 * work goes to the UI thread. Its factories make the tray sheet over that shell, the
 * notification-area icon, and a notifier that works through that icon.
 */
#include "windows/shell/win_platform.hpp"

#include "windows/tray/notify_tray.hpp"
#include "windows/tray/sheet_window.hpp"
#include "windows/shell/system_links.hpp"

namespace qor::platform {

WinPlatform::WinPlatform(std::optional<std::chrono::milliseconds> hidden_keep)
    : ui_(std::make_unique<UiThread>()), shell_(std::make_unique<WebView2Shell>()) {
  // Without a value, the shell keeps its own setting.
  if (hidden_keep) shell_->set_hidden_keep(*hidden_keep);
}

void WinPlatform::deliver_event(const std::string& webview, const std::string& event_json) {
  shell_->deliver_event(webview, event_json);
}

void WinPlatform::set_close_hook(std::function<bool(std::string_view window)> hook) {
  shell_->set_close_hook(std::move(hook));
}

std::unique_ptr<tray::SheetWindow> WinPlatform::make_sheet_window() {
  return std::make_unique<WinSheetWindow>(*shell_);
}

std::unique_ptr<tray::TrayIcon> WinPlatform::make_tray_icon(shell::TrayEvents events) {
  return std::make_unique<NotifyTray>(std::move(events));
}

std::unique_ptr<shell::Notifier> WinPlatform::make_notifier(shell::NotifierEvents events, tray::TrayIcon* icon) {
  // The icon is the NotifyTray made above.
  if (icon == nullptr) return nullptr;
  // The cast holds only for icons from make_tray_icon. The notifier keeps a reference to the icon,
  // so the icon must outlive it.
  return std::make_unique<TrayNotifier>(static_cast<NotifyTray&>(*icon), std::move(events));
}

Status WinPlatform::open_with_system(const std::string& url) { return platform::open_with_system(url); }

// Folders under the user's own profile are the user's alone already: their
// access list is inherited from the profile's.
Status WinPlatform::make_private(const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder that already exists is no error, and no access list is set or changed here.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace qor::platform
