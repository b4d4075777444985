/*
 * Adapts GtkShell to the host's shell::Platform interface. Most calls forward to the shell it
 * owns. The factories build the GTK sheet window over that shell, a StatusNotifierItem tray and a
 * desktop notifier.
 */
#include "linux/shell/gtk_platform.hpp"

#include "linux/shell/desktop_notifier.hpp"

#include "linux/gdk_icons.hpp"
#include "linux/os/private_folder.hpp"
#include "linux/shell/system_links.hpp"
#include "linux/tray/sheet_window.hpp"
#include "linux/tray/sni_tray.hpp"

namespace qor::platform {

GtkPlatform::GtkPlatform(GtkShellOptions options) : gtk_(std::make_unique<GtkShell>(std::move(options))) {
  // Set in the constructor, before the platform makes any window.
  set_default_window_icon();
}

void GtkPlatform::post(std::function<void()> work) { gtk_->post(std::move(work)); }

void GtkPlatform::set_page_handler(PageHandler handler) { gtk_->set_page_handler(std::move(handler)); }

void GtkPlatform::set_page_gone(std::function<void(const std::string& webview)> gone) {
  gtk_->set_page_gone(std::move(gone));
}

void GtkPlatform::deliver_event(const std::string& webview, const std::string& event_json) {
  gtk_->deliver_event(webview, event_json);
}

void GtkPlatform::set_close_hook(std::function<bool(std::string_view window)> hook) {
  gtk_->set_close_hook(std::move(hook));
}

std::unique_ptr<tray::SheetWindow> GtkPlatform::make_sheet_window() { return std::make_unique<GtkSheetWindow>(*gtk_); }

std::unique_ptr<tray::TrayIcon> GtkPlatform::make_tray_icon(shell::TrayEvents events) {
  // The shell's tray events are moved, field by field, into SniTray's own Events struct.
  return std::make_unique<SniTray>(SniTray::Events{std::move(events.activate), std::move(events.menu),
                                                    std::move(events.shown_changed), std::move(events.click_likely)});
}

// The tray icon is not used: notifications go to the desktop's notification service, not through
// the tray.
std::unique_ptr<shell::Notifier> GtkPlatform::make_notifier(shell::NotifierEvents events, tray::TrayIcon*) {
  return std::make_unique<DesktopNotifier>(std::move(events));
}

Status GtkPlatform::open_with_system(const std::string& url) { return platform::open_with_system(url); }

Status GtkPlatform::make_private(const std::filesystem::path& folder) { return platform::make_private(folder); }

// Pages count as confined only where WebKit's sandbox can run.
bool GtkPlatform::pages_confined() { return web_sandbox_usable(); }

}  // namespace qor::platform
