#include "lib/start_up.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/thread_pool.hpp>

#include <charconv>
#include <string>

#include "base/app_id.hpp"
#include "base/log.hpp"
#include "os/platform_folders.hpp"
#include "base/utf8.hpp"
#include "base/worker_pool.hpp"
#include "config/config.hpp"
#include "deeplink/pairing.hpp"
#include "lib/commands.hpp"
#include "lib/sign_in_start.hpp"
#include "rpc_host/dispatcher.hpp"
#include "rpc_host/keyring_watch.hpp"
#include "shell/child_process.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/launch.hpp"
#include "sidecar/supervisor.hpp"
#include "sidecar/vovi.hpp"

namespace qor {
namespace {

// QOR_HIDDEN_KEEP_MS: how long a hidden page of the host's own (the tray
// sheet, the browser bar) keeps its web process, for the
// benchmarks that measure the host at rest; anything but a whole number of
// milliseconds up to a day is ignored.
std::optional<std::chrono::milliseconds> hidden_keep_from_env() {
  const auto text = os::platform::environment_variable("QOR_HIDDEN_KEEP_MS");
  if (!text) return std::nullopt;
  long long ms = -1;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
  if (ec != std::errc() || end != text->data() + text->size() || ms < 0 || ms > 24LL * 3600 * 1000) {
    log::warn("QOR_HIDDEN_KEEP_MS is not a number of milliseconds: ignored");
    return std::nullopt;
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::string update_origin() {
  const char* v = std::getenv("QOR_ORIGIN");
  const std::string env = v == nullptr ? "" : std::string(utf8::trim_white_space(v));
  return env.empty() ? config::get().default_service_origin : env;
}

int run_host(StartUp start) {
  const auto& cfg = config::get();

  // The runtime has one thread: calls to vovi wait and resume on it.
  asio::io_context io{1};
  auto work = asio::make_work_guard(io);
  asio::thread_pool blocking(4);

  // Start-up, in order: vovi's handle and the panel flag (held by the main
  // window), the tray, the main window at "/", the link scheme, the supervisor.
  sidecar::Vovi vovi;
  updater::UpdateSlot updates;
  // The user's quit (the tray's item, the platform's own ways) and an
  // installed update end the host the same way; set once the supervisor exists.
  std::function<void()> quit_host;
  const auto facts = sidecar::current_launch_facts();
  shell::HostUiOptions options;
  options.app_data_dir = shell::webview_data_folder(facts.roaming_dir, facts.app_id);
  // Start at sign-in, turned on the first time the device is seen paired.
  const std::unique_ptr<os::SignInEntry> sign_in_entry = start.sign_in_entry ? start.sign_in_entry() : nullptr;
  std::optional<SignInStart> sign_in;
  if (sign_in_entry && options.app_data_dir) {
    sign_in.emplace(*sign_in_entry, *options.app_data_dir / "sign-in-start.json");
    options.on_summary = [&sign_in](const tray::Summary& summary) { sign_in->saw_pairing(summary.paired); };
  }
  options.commands = commands::host_commands(sign_in ? &*sign_in : nullptr);
  options.quit = [&quit_host] { quit_host(); };
  options.pending_update = [&updates] { return updates.pending_version(); };
  options.install_update = [&updates, &vovi, &quit_host, &start] {
    updater::install_pending(updates, vovi, start.install, [&quit_host] { quit_host(); });
  };
  options.default_origin = cfg.default_service_origin;
  options.search_origin = cfg.search_origin;
  if (auto keep = hidden_keep_from_env()) options.hidden_keep = *keep;
  // Started with the session, the user asked for nothing: only the tray (or
  // the sheet by itself where no tray shows).
  const bool at_sign_in = std::find(start.args.begin(), start.args.end(), started_at_sign_in) != start.args.end();
  if (at_sign_in) options.prepare_sheet_after = tray::kPrepareSheetAtSignIn;
  const std::unique_ptr<shell::HostUi> owned_ui = start.make_ui(vovi, io.get_executor(), std::move(options));
  shell::HostUi& ui = *owned_ui;

  ui.refresh_tray("{}");
  if (at_sign_in) {
    log::info("started at sign-in: no window until the user asks");
  } else {
    ui.open_main_window("/");
  }
  if (start.register_links) {
    if (const Status s = start.register_link_scheme(); !s) log::warn("could not register qor:// links: " + s.error());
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
  for (const auto& arg : start.args) {
    if (ui.is_pairing_link(arg)) {
      ui.on_pairing_link(arg);
      break;
    }
  }

  // The tray's Quit, the platform's own ways and an installer's request may
  // come together: the host quits once.
  std::atomic<bool> quitting{false};
  quit_host = [&] {
    if (quitting.exchange(true)) return;
    log::info("quitting");
    supervisor.shut_down();
    vovi.stop();
    start.quit_loop();
  };
  if (start.running) start.running(ui, io, [&quit_host] { quit_host(); });

  // Updates: looked for a minute after start and every six hours; one that
  // is ready is offered in the tray.
  asio::co_spawn(io,
                 updater::run_update_task(
                     updater::UpdateDeps{updates, update_origin,
                                         start.options.update_pubkey.empty() ? cfg.update_pubkey
                                                                             : start.options.update_pubkey,
                                         QOR_VERSION, updater::running_installer(), start.options.update_http,
                                         blocking.get_executor(),
                                         [&ui, &vovi] {
                                           ui.post_to_ui(
                                               [&ui, &vovi] { ui.refresh_tray(vovi.last_state().value_or("{}")); });
                                         }},
                     start.options.update_timings),
                 asio::detached);

  std::thread runtime([&] { io.run(); });
  start.run_loop();
  if (start.stopped) start.stopped();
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
