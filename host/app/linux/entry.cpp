#include "entry.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/thread_pool.hpp>

#include "deeplink/pairing.hpp"
#include "base/app_id.hpp"
#include "config/assets.hpp"
#include "config/config.hpp"
#include "lib/commands.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/worker_pool.hpp"
#include "linux/allocator.hpp"
#include "linux/glib_log.hpp"
#include "linux/shell/gtk_shell.hpp"
#include "linux/shell/host_ui.hpp"
#include "linux/shell/single_instance.hpp"
#include "linux/shell/system_links.hpp"
#include "rpc_host/dispatcher.hpp"
#include "rpc_host/keyring_watch.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/launch.hpp"
#include "sidecar/supervisor.hpp"
#include "sidecar/vovi.hpp"
#include "updater/install.hpp"
#include "updater/running_copy.hpp"
#include "updater/update_task.hpp"

namespace qor {
namespace {

// The switch's value without white space around it; "" when unset.
std::string trimmed_env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : std::string(utf8::trim_white_space(v));
}

// The compiled-in configuration and the stored pages' index are built once,
// on a thread with a generous stack of its own.
bool build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void*) -> void* {
        (void)config::get();
        (void)assets::stored_count();
        return nullptr;
      },
      nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

std::filesystem::path own_program() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace

int run(int argc, char** argv, const EntryOptions& entry) {
  platform::keep_large_blocks_out_of_the_heap();
  log::set_max_level(log::level_from_env(std::getenv("QOR_LOG")));
  platform::route_glib_logs();
  const bool register_links = trimmed_env("QOR_REGISTER_DEEPLINK") == "1";
  const std::vector<std::string> args(argv, argv + argc);

  // A second launch hands its arguments over before anything else starts.
  platform::HostUi* ui_slot = nullptr;
  platform::SingleInstance single(std::string(app_identifier), [&ui_slot](std::vector<std::string> forwarded) {
    if (ui_slot != nullptr) ui_slot->second_launch(forwarded);
  });
  switch (single.claim(args)) {
    case platform::SingleInstance::Role::handed_over:
      return 0;
    case platform::SingleInstance::Role::failed:
      log::error("could not reach the running qor");
      return 1;
    case platform::SingleInstance::Role::running_host:
      break;
  }

  if (!build_context()) {
    log::error("unable to create thread with 8MiB stack");
    return 1;
  }
  if (!platform::GtkShell::init()) {
    log::error("error while building qor: no display");
    return 1;
  }
  const auto& cfg = config::get();

  // The runtime has one thread: calls to vovi wait and resume on it.
  asio::io_context io{1};
  auto work = asio::make_work_guard(io);
  asio::thread_pool blocking(4);

  // Start-up, in order: vovi's handle and the panel flag (held by the main
  // window), the tray, the main window at "/", the link scheme, the supervisor.
  sidecar::Vovi vovi;
  updater::UpdateSlot updates;
  // The user's quit (the tray's item, an interrupt) and an installed update
  // end the host the same way; set once the supervisor exists.
  std::function<void()> quit_host;
  const auto facts = sidecar::current_launch_facts();
  platform::HostUiOptions options;
  options.commands = commands::host_commands();
  options.quit = [&quit_host] { quit_host(); };
  options.pending_update = [&updates] { return updates.pending_version(); };
  options.install_update = [&updates, &vovi, &quit_host, &single, &args] {
    // The new copy must become the running host, not hand itself over to
    // this one, so the claim is given up right before it starts.
    const auto install = [&single, &args](const updater::ReadyUpdate& update) {
      bool stepped_aside = false;
      Result<updater::Installed> installed = updater::platform::install(update, [&] {
        single.release();
        stepped_aside = true;
      });
      if (!installed && stepped_aside &&
          single.claim({args.empty() ? std::string() : args.front()}) != platform::SingleInstance::Role::running_host) {
        log::warn("could not take qor's single-instance claim back; a second launch starts another qor");
      }
      return installed;
    };
    updater::install_pending(updates, vovi, install, [&quit_host] { quit_host(); });
  };
  options.app_data_dir = platform::webview_data_folder(facts.roaming_dir, facts.app_id);
  options.default_origin = cfg.default_service_origin;
  options.search_origin = cfg.search_origin;
  platform::HostUi ui(vovi, io.get_executor(), std::move(options));
  ui_slot = &ui;

  ui.refresh_tray("{}");
  ui.open_main_window("/");
  if (register_links) {
    // Under an AppImage, the AppImage file: the program itself lies in a
    // mount that is gone when qor ends.
    const auto program = platform::link_handler_program(updater::running_appimage(), own_program());
    const Status s = program ? platform::register_link_scheme(*program, app_identifier,
                                                              platform::user_applications_dir())
                             : Status(fail(program.error()));
    if (!s) log::warn("could not register qor:// links: " + s.error());
  }

  // The user hears of a keyring that cannot be reached and of a vovi that
  // is missing or keeps ending where they look, not only in this log.
  auto dispatch = rpc_host::watching_the_keyring(rpc_host::dispatch, [&ui](bool reachable, const std::string& why) {
    if (!reachable) log::warn("the system keyring cannot be reached: " + why);
    ui.set_notice(shell::Notice::keyring, !reachable);
  });
  sidecar::Inbound inbound(vovi, ui, std::move(dispatch), blocking.get_executor());
  const auto host_dir = shell::executable_dir();
  sidecar::Supervisor supervisor(vovi, inbound,
                                 [host_dir] { return sidecar::launch_spec(host_dir, sidecar::current_launch_facts()); });
  // An immediate restart (vovi asked for one) is not a failure to report.
  supervisor.on_restart = [&ui](sidecar::Duration delay) {
    if (delay > sidecar::Duration::zero()) ui.set_notice(shell::Notice::vovi_down, true);
  };
  asio::co_spawn(io, supervisor.run(), asio::detached);
  // A pairing link, at start or from a second launch: the user sees the host
  // come forward while vovi is handed the link (it may still be starting).
  ui.is_pairing_link = deeplink::is_pairing_link;
  ui.on_pairing_link = [&ui, &vovi, &io](const std::string&) {
    ui.show_sheet("");
    asio::co_spawn(io, deeplink::forward_pairing_link(vovi), asio::detached);
  };
  for (const auto& arg : args) {
    if (ui.is_pairing_link && ui.is_pairing_link(arg)) {
      if (ui.on_pairing_link) ui.on_pairing_link(arg);
      break;
    }
  }

  quit_host = [&] {
    log::info("quitting");
    supervisor.shut_down();
    vovi.stop();
    ui.gtk().quit();
  };
  // An interrupt is the user's quit too.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (!ec) quit_host();
  });

  // Updates: looked for a minute after start and every six hours; one that
  // is ready is offered in the tray.
  asio::co_spawn(io,
                 updater::run_update_task(updater::UpdateDeps{
                     updates, [&cfg] {
                       const std::string env = trimmed_env("QOR_ORIGIN");
                       return env.empty() ? cfg.default_service_origin : env;
                     },
                     entry.update_pubkey.empty() ? cfg.update_pubkey : entry.update_pubkey, QOR_VERSION,
                     updater::running_installer(), entry.update_http, blocking.get_executor(),
                     [&ui, &vovi] {
                       ui.post_to_ui([&ui, &vovi] { ui.refresh_tray(vovi.last_state().value_or("{}")); });
                     }},
                                           entry.update_timings),
                 asio::detached);

  std::thread runtime([&] { io.run(); });
  ui.gtk().run();
  ui_slot = nullptr;
  supervisor.shut_down();
  vovi.stop();
  io.stop();
  runtime.join();
  // A keyring call can hold a worker for its whole time limit: the user's
  // quit does not wait for it. The pool's own end would wait, so the process
  // ends here, with nothing else left to do.
  if (!join_within(blocking, std::chrono::milliseconds(1500))) {
    log::warn("a system call was still running at quit; qor ends without waiting for it");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace qor
