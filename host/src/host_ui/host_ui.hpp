#pragma once
// The host's windowing side assembled on a platform: the main window, the
// page bridge with the host's command table, the tray and its sheet, behind
// the shell interface the daemon link talks to.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "command_table/command_table.hpp"
#include "main_window/main_window.hpp"
#include "host_ui/host_notices.hpp"
#include "shell/page_bridge.hpp"
#include "shell/platform.hpp"
#include "shell/shell.hpp"
#include "tray/tray.hpp"

namespace qor::sidecar {
class Vovi;
}

namespace qor::shell {

struct HostUiOptions {
  // Made private to the user (with everything in it) at construction.
  std::optional<std::filesystem::path> app_data_dir;
  // QOR_ORIGIN as the environment holds it now; the real environment when empty.
  std::function<std::optional<std::string>()> env_origin;
  std::string default_origin;
  std::string search_origin;
  // The system's default handler; the platform's when empty.
  std::function<void(const std::string&)> open_with_system;
  // The commands the host's own pages may call.
  commands::Table commands;
  // The tray's quit and update items: stop vovi and end with code 0; the
  // version of an update waiting, and installing it.
  std::function<void()> quit;
  std::function<std::optional<std::string>()> pending_update;
  std::function<void()> install_update;
  // The icon in the desktop's tray; off for tests that only need windows.
  bool tray_icon = true;
  // Each state document's summary, on the UI thread after the tray's.
  std::function<void(const tray::Summary&)> on_summary;
  // The desktop's notifications when something waits for the user.
  bool notifications = true;
  // How long a hidden page of the host's own (the tray sheet, the browser
  // bar) keeps its web process.
  std::chrono::milliseconds hidden_keep = tray::kReleaseSheetAfter;
  // How long after start the sheet's page is made ready.
  std::chrono::milliseconds prepare_sheet_after = tray::kPrepareSheetAfterStart;
};

// The application data folder for the webviews: none when the user's
// roaming data folder is unknown, so that they keep the runtime's own
// default rather than a folder in the working directory.
std::optional<std::filesystem::path> webview_data_folder(const std::optional<std::filesystem::path>& roaming_dir,
                                                         std::string_view app_id);

class HostUi : public Shell {
 public:
  HostUi(std::unique_ptr<Platform> platform, sidecar::Vovi& vovi, asio::any_io_executor runtime,
         HostUiOptions options);
  ~HostUi() override;
  HostUi(const HostUi&) = delete;
  HostUi& operator=(const HostUi&) = delete;

  // Shell
  void post_to_ui(std::function<void()> work) override;
  void emit_all(std::string_view event, std::string payload_json) override;
  void refresh_tray(std::string state_json) override;
  void open_main_window(std::string_view path) override;
  void show_panel() override;

  // A second launch's arguments (UI thread): the first pairing link goes to
  // the pairing hook; without one the main window comes forward at "/", or
  // the tray sheet where no tray shows.
  void second_launch(const std::vector<std::string>& args);
  // The tray sheet at a route ("" or "settings"), brought forward.
  void show_sheet(const std::string& route);
  // Any thread: turns one of the host's notices to the user on or off.
  void set_notice(Notice notice, bool on);
  // UI thread.
  bool notice_on(Notice notice) const { return notices_.is_on(notice); }
  // Set by the pairing-link flow: tells a pairing link and acts on it.
  std::function<bool(const std::string& arg)> is_pairing_link;
  std::function<void(const std::string& link)> on_pairing_link;

  main_window::MainWindow& main_window() { return *main_window_; }
  PageBridge& bridge() { return *bridge_; }
  tray::Tray& tray() { return *tray_; }

 protected:
  Platform& platform() { return *platform_; }
  // None when the tray icon is off.
  tray::TrayIcon* tray_icon_ptr() { return tray_icon_.get(); }

 private:
  // UI thread: set_notice's work, which refresh_tray does in place (a state
  // document is on the relay's path and needs no second post).
  void apply_notice(Notice notice, bool on);
  // UI thread: the desktop notification for the document just refreshed.
  void notify_for_document();
  // Any thread: runs the work on the UI thread once the delay has passed.
  void later(std::chrono::milliseconds delay, std::function<void()> work);

  std::unique_ptr<Platform> platform_;
  asio::any_io_executor runtime_;
  // The way to the UI thread for timers, closed when the windows go.
  struct Poster;
  std::shared_ptr<Poster> poster_;
  std::unique_ptr<main_window::MainWindow> main_window_;
  commands::Table table_;
  std::unique_ptr<commands::Context> context_;
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<tray::SheetWindow> sheet_;
  std::unique_ptr<tray::Tray> tray_;
  std::unique_ptr<tray::TrayIcon> tray_icon_;
  // UI thread, both.
  std::unique_ptr<Notifier> notifier_;
  tray::NotificationPlan notification_plan_;
  std::function<void(const tray::Summary&)> on_summary_;
  HostNotices notices_;  // UI thread
};

}  // namespace qor::shell
