#include "host_ui/host_ui.hpp"

#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include "base/app_id.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "os/platform_folders.hpp"
#include "shell/sheet_window.hpp"
#include "sidecar/vovi.hpp"

namespace qor::shell {
namespace {

std::optional<std::string> qor_origin_from_env() {
  auto v = os::platform::environment_variable("QOR_ORIGIN");
  if (!v || !utf8::is_valid(*v)) return std::nullopt;
  return v;
}

asio::awaitable<void> stop_task(sidecar::Vovi& vovi, std::string task_id) {
  nlohmann::json params{{"taskId", std::move(task_id)}};
  // Nothing on screen changes either way: the next state document tells.
  (void)co_await vovi.call("task.stop", std::move(params));
}

asio::awaitable<void> open_browser(sidecar::Vovi& vovi) {
  sidecar::Answer answer = co_await vovi.call("browser.open", nlohmann::json::object());
  if (!answer) log::warn("could not open qor's browser: " + answer.error());
}

}  // namespace

std::optional<std::filesystem::path> webview_data_folder(const std::optional<std::filesystem::path>& roaming_dir,
                                                         std::string_view app_id) {
  if (!roaming_dir || roaming_dir->empty()) return std::nullopt;
  return *roaming_dir / app_id;
}

struct HostUi::Poster {
  std::mutex mutex;
  Platform* platform = nullptr;
};

HostUi::HostUi(std::unique_ptr<Platform> platform, sidecar::Vovi& vovi, asio::any_io_executor runtime,
               HostUiOptions options)
    : platform_(std::move(platform)), runtime_(runtime), poster_(std::make_shared<Poster>()) {
  poster_->platform = platform_.get();
  // Browsing data and cookies are the user's alone, also on an install made
  // before the folder was kept private.
  if (options.app_data_dir) {
    if (auto s = platform_->make_private(*options.app_data_dir); !s) {
      log::warn("could not make the application data folder private: " + s.error());
    }
  }
  main_window::MainWindowDeps deps{
      platform_->windowing(),
      vovi,
      runtime,
      [this](std::function<void()> work) { post_to_ui(std::move(work)); },
      options.open_with_system ? options.open_with_system
                               : [p = platform_.get()](const std::string& url) { (void)p->open_with_system(url); },
      options.env_origin ? options.env_origin : qor_origin_from_env,
      options.default_origin,
      options.search_origin,
      options.app_data_dir,
      [this](std::chrono::milliseconds delay, std::function<void()> work) { later(delay, std::move(work)); },
      options.hidden_keep,
  };
  main_window_ = std::make_unique<main_window::MainWindow>(std::move(deps));
  table_ = std::move(options.commands);
  context_ = std::make_unique<commands::Context>(commands::Context{vovi, *main_window_, runtime});
  bridge_ = std::make_unique<PageBridge>(
      table_, *context_, [this](std::function<void()> work) { post_to_ui(std::move(work)); },
      [this](const std::string& webview, const std::string& event) { platform_->deliver_event(webview, event); });
  platform_->set_page_handler([this](const PageIdentity& who, std::string message, PageBridge::Reply reply) {
    bridge_->call(who, message, std::move(reply));
  });
  platform_->set_page_gone([this](const std::string& webview) { bridge_->forget(webview); });
  // The log says why once; the user hears it too, since the pages they
  // open from the web are less contained.
  if (!platform_->pages_confined()) apply_notice(Notice::no_sandbox, true);
  platform_->set_close_hook([this](std::string_view window) {
    const bool hides = main_window::hides_on_close(window);
    if (hides && window == kSheet && tray_) tray_->on_sheet_hidden();
    return hides;
  });

  sheet_ = platform_->make_sheet_window();
  tray_ = std::make_unique<tray::Tray>(tray::TrayDeps{[&vovi] { return vovi.last_state(); },
                                                      [&vovi, runtime](std::string task_id) {
                                                        asio::co_spawn(runtime, stop_task(vovi, std::move(task_id)),
                                                                       asio::detached);
                                                      },
                                                      [&vovi, runtime] {
                                                        asio::co_spawn(runtime, open_browser(vovi), asio::detached);
                                                      },
                                                      *sheet_, [this] { main_window_->open("/"); },
                                                      std::move(options.quit), std::move(options.pending_update),
                                                      std::move(options.install_update),
                                                      [this](std::chrono::milliseconds delay, std::function<void()> work) {
                                                        later(delay, std::move(work));
                                                      },
                                                      options.hidden_keep, options.prepare_sheet_after});
  if (options.tray_icon) {
    // Without a tray the sheet is the only way in: it shows by itself and
    // says how to come back to it.
    tray_icon_ = platform_->make_tray_icon(TrayEvents{[this](tray::Point click) { tray_->on_activate(click); },
                                                      [this](const std::string& id) { tray_->on_menu(id); },
                                                      [this](bool shown) {
                                                        set_notice(Notice::no_tray, !shown);
                                                        if (shown) {
                                                          tray_->on_tray_shown();
                                                        } else if (!tray_->sheet_was_shown()) {
                                                          tray_->show_sheet_unasked();
                                                        }
                                                      },
                                                      [this] { tray_->prepare_sheet(); }});
    tray_->attach(tray_icon_.get());
  }
  on_summary_ = std::move(options.on_summary);
  if (options.notifications) {
    // A click on it is a click on the icon: the sheet, what waits on top.
    notifier_ = platform_->make_notifier(NotifierEvents{[this] {
                                                          notification_plan_.closed();
                                                          tray_->show_sheet("", std::nullopt);
                                                        },
                                                        [this] { notification_plan_.closed(); }},
                                             tray_icon_.get());
  }
}

HostUi::~HostUi() {
  // The notifier and the tray icon (which it may speak through) go first,
  // while the tray their events reach still exists; then the windows, while
  // the bridge and the main window their handlers call still exist.
  notifier_.reset();
  tray_icon_.reset();
  {
    std::lock_guard lock(poster_->mutex);
    poster_->platform = nullptr;
  }
  platform_->set_page_handler(nullptr);
  platform_->set_page_gone(nullptr);
  platform_->set_close_hook(nullptr);
  platform_.reset();
}

// After the windows are gone (shutting down) posted work is dropped.
void HostUi::post_to_ui(std::function<void()> work) {
  if (platform_) platform_->post(std::move(work));
}

// A timer may outlive the windows: its work is then dropped.
void HostUi::later(std::chrono::milliseconds delay, std::function<void()> work) {
  auto timer = std::make_shared<asio::steady_timer>(runtime_, delay);
  timer->async_wait([poster = poster_, timer, work = std::move(work)](std::error_code e) mutable {
    std::lock_guard lock(poster->mutex);
    if (!e && poster->platform != nullptr) poster->platform->post(std::move(work));
  });
}

void HostUi::emit_all(std::string_view event, std::string payload_json) { bridge_->emit(event, payload_json); }

void HostUi::refresh_tray(std::string state_json) {
  // A document means vovi runs again; "{}" is only the empty look and says
  // nothing about why.
  if (state_json != "{}") apply_notice(Notice::vovi_down, false);
  tray_->refresh(state_json);
  // "{}" stands for vovi restarting: it says nothing about what waits.
  if (state_json == "{}") return;
  notify_for_document();
  if (on_summary_) on_summary_(tray_->summary());
}

void HostUi::notify_for_document() {
  if (!notifier_) return;
  const tray::NotificationStep step = notification_plan_.next(tray_->summary(), tray_->sheet_on_screen());
  switch (step.kind) {
    case tray::NotificationStep::Kind::show:
      notifier_->show(step.notification);
      break;
    case tray::NotificationStep::Kind::withdraw:
      notifier_->withdraw();
      break;
    case tray::NotificationStep::Kind::none:
      break;
  }
}

void HostUi::open_main_window(std::string_view path) { main_window_->open(path); }

void HostUi::show_panel() { main_window_->show_panel(); }

void HostUi::second_launch(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    // The session's start while qor already runs: nothing to show.
    if (arg == started_at_sign_in) return;
    if (is_pairing_link && is_pairing_link(arg)) {
      if (on_pairing_link) on_pairing_link(arg);
      return;
    }
  }
  // Where no tray shows, a second launch is the way back to the sheet.
  if (tray_icon_ && !tray_icon_->shown()) {
    show_sheet("");
    return;
  }
  main_window_->open("/");
}

void HostUi::show_sheet(const std::string& route) { tray_->show_sheet(route, std::nullopt); }

void HostUi::set_notice(Notice notice, bool on) {
  post_to_ui([this, notice, on] { apply_notice(notice, on); });
}

void HostUi::apply_notice(Notice notice, bool on) {
  if (notices_.set(notice, on)) bridge_->publish(notices_event, notices_.payload());
}

}  // namespace qor::shell
