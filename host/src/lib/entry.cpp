/*
 * Runs the host without windows: a headless shell loops on the main thread, vovi's supervisor on
 * an asio runtime thread, and inbound work on a four-thread pool. SIGINT or SIGTERM stops vovi and
 * ends the shell's loop, after which the runtime and the pool are stopped and joined.
 */
#include "lib/entry.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/thread_pool.hpp>

#include "linux/glib_log.hpp"
#include "lib/log.hpp"
#include "rpc_host/dispatcher.hpp"
#include "shell/headless_shell.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/launch.hpp"
#include "sidecar/supervisor.hpp"
#include "sidecar/vovi.hpp"

namespace qor {
namespace {

// Empty when unset or only white space; otherwise the value without surrounding white space, so "
// 1\n" compares equal to "1".
std::string trimmed_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return "";
  std::string s(v);
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

}  // namespace

int run(int, char**) {
  log::set_max_level(log::level_from_env(std::getenv("QOR_LOG")));
  platform::route_glib_logs();
  const bool register_links = trimmed_env("QOR_REGISTER_DEEPLINK") == "1";
  (void)register_links;

  asio::io_context io;
  // Keeps io.run() from returning while nothing is queued, so the runtime thread lives until
  // io.stop().
  auto work = asio::make_work_guard(io);
  asio::thread_pool blocking(4);
  shell::HeadlessShell shell;

  sidecar::Vovi vovi;
  sidecar::Inbound inbound(vovi, shell, rpc_host::dispatch, blocking.get_executor());
  const auto host_dir = shell::executable_dir();
  sidecar::Supervisor supervisor(vovi, inbound, shell,
                                 [host_dir] { return sidecar::launch_spec(host_dir, sidecar::current_launch_facts()); });
  shell.refresh_tray("{}");
  asio::co_spawn(io, supervisor.run(), asio::detached);

  // Without a window to quit from, an interrupt is the user's quit.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (ec) return;
    log::info("quitting");
    vovi.stop();
    shell.quit();
  });

  std::thread runtime([&] { io.run(); });
  shell.run();
  // The work guard would keep io.run() going forever, so io must be stopped before the join.
  io.stop();
  runtime.join();
  blocking.stop();
  blocking.join();
  return 0;
}

}  // namespace qor
