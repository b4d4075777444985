#pragma once
// The main window: the service's web application ("app") beside the browser
// panel ("panel") under its bar ("panelbar"). Every method but the noted ones
// runs on the UI thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "main_window/rules.hpp"
#include "shell/windowing.hpp"

namespace qor::sidecar {
class Vovi;
}

namespace qor::main_window {

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kApp = "app";
inline constexpr std::string_view kPanel = "panel";
inline constexpr std::string_view kPanelbar = "panelbar";

// Whether the browser panel and its bar are on screen; any thread.
class PanelFlag {
 public:
  bool get() const {
    std::lock_guard lock(mutex_);
    return open_;
  }
  void set(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
  }

 private:
  mutable std::mutex mutex_;
  bool open_ = false;
};

struct MainWindowDeps {
  shell::Windowing& windowing;
  sidecar::Vovi& vovi;
  asio::any_io_executor runtime;
  // Runs work on the UI thread; any thread.
  std::function<void(std::function<void()>)> post_to_ui;
  // Opens an address with the system's default handler; failures are ignored.
  std::function<void(const std::string& url)> open_with_system;
  // QOR_ORIGIN as the environment holds it now (none when unset or not UTF-8).
  std::function<std::optional<std::string>()> env_origin;
  std::string default_origin;
  std::string search_origin;
  // The application data folder; none when it cannot be resolved.
  std::optional<std::filesystem::path> app_data_dir;
  // Runs the work on the UI thread once the delay has passed; none: the
  // browser bar keeps its page while the panel is closed.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> later;
  // How long the bar of a closed panel keeps its page.
  std::chrono::milliseconds bar_keep{0};
};

class MainWindow {
 public:
  explicit MainWindow(MainWindowDeps deps);

  // Any thread.
  std::string resolve_origin() const;
  bool is_panel_open() const { return panel_open_.get(); }
  // Any thread: runs open() on the UI thread.
  void post_open(std::string path);

  void open(std::string_view path);
  void lay_out();
  void show_panel();
  void open_in_panel(const std::string& url);
  void close_panel();
  std::string search_home() const { return deps_.search_origin + "/"; }

  shell::Windowing& windowing() { return deps_.windowing; }
  const MainWindowDeps& deps() const { return deps_; }

  // The "app" webview's handlers, with the origin captured at its creation.
  // The navigation handler for the top-level document: true allows; false
  // refuses, after moving the target where the rules send it. The system's
  // handler is only asked for the user's own navigations.
  bool on_navigate(const std::string& origin, const std::string& target, bool user_gesture);
  // The top-level document committed to an address.
  void on_committed(const std::string& origin, const std::string& address);
  void on_new_window(const std::string& origin, const std::string& target);
  void on_load_finished(const std::string& origin, const std::string& address);
  bool on_permission(const std::string& origin, shell::PermissionKind kind);

  // The hand-over task: asks vovi for a user code and gives it to the page.
  asio::awaitable<void> hand_over();

 private:
  void create(const std::string& address, const std::string& origin);
  void set_panel(bool open);
  // The bar's page, loaded when the panel opens, and given back after the
  // panel has stayed closed for a while.
  void add_bar();
  void load_bar();
  void release_bar_later();
  void post_autopair(std::string script);

  MainWindowDeps deps_;
  PanelFlag panel_open_;
  std::atomic<bool> handing_over_{false};
  bool bar_loaded_ = false;
  // Counts the panel's openings and closings: a release waits for the
  // closing that asked for it to be the latest.
  unsigned panel_turns_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  // The origin of the page that started the running hand-over.
  std::string handover_origin_;
};

}  // namespace qor::main_window
