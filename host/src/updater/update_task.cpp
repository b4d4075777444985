#include "updater/update_task.hpp"

#include <cstdlib>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "sidecar/vovi.hpp"
#include "updater/endpoint.hpp"
#include "updater/running_copy.hpp"
#include "updater/update_client.hpp"

namespace qor::updater {
namespace {

asio::awaitable<void> wait(std::chrono::nanoseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// Runs a pass on the worker the coroutine was spawned on. Whatever goes
// wrong in it is that pass's failure: the task itself goes on.
Status guarded_pass(const UpdateDeps& deps) {
  try {
    return run_pass(deps);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the check failed");
  }
}
asio::awaitable<Status> pass_on_worker(const UpdateDeps* deps) { co_return guarded_pass(*deps); }

}  // namespace

Status run_pass(const UpdateDeps& deps) {
  if (deps.slot.pending_version()) return {};
  auto endpoint = update_endpoint(deps.origin(), deps.current_version);
  if (!endpoint) return fail(endpoint.error());
  auto client = UpdateClient::build({*endpoint, deps.pubkey, deps.current_version, deps.installer, deps.http});
  if (!client) return fail(client.error());
  auto found = client->check();
  if (!found) return fail(found.error());
  if (!found->has_value()) return {};
  const Manifest& update = **found;
  log::info("update " + update.version + " found; downloading");
  auto bytes = client->download(update);
  if (!bytes) return fail(bytes.error());
  log::info("update " + update.version + " downloaded and verified; offering it in the tray");
  deps.slot.store({update, std::move(bytes).value()});
  if (deps.offered) deps.offered();
  return {};
}

asio::awaitable<void> run_update_task(UpdateDeps deps, UpdateTimings timings) {
  co_await wait(timings.first_wait);
  // Passes keep to their schedule, counted from when each one began: a
  // slow one (each transfer has its deadline) does not push the next back.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(timings.interval);
    // The network is waited on by a worker, never by the runtime.
    Status pass = co_await asio::co_spawn(deps.blocking, pass_on_worker(&deps), asio::use_awaitable);
    if (!pass) log::info("update check: " + pass.error());
    // A pass that outlasted the interval is followed at once, never by a burst.
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    co_await wait(std::chrono::duration_cast<std::chrono::nanoseconds>(next - now));
  }
}

std::string running_installer() {
#ifdef _WIN32
  // The one installer built for Windows here.
  return "nsis";
#else
  return running_appimage() ? "appimage" : "deb";
#endif
}

void install_pending(UpdateSlot& slot, sidecar::Vovi& vovi,
                     const std::function<Result<Installed>(const ReadyUpdate&)>& install,
                     const std::function<void()>& exit_ok) {
  auto update = slot.take();
  if (!update) return;
  const std::string& version = update->manifest.version;
  log::info("installing update " + version);
  vovi.stop();
  const Result<Installed> installed = install(*update);
  if (!installed) {
    // vovi is started again by its supervisor, as after any exit.
    log::error("update " + version + " did not install: " + installed.error());
    return;
  }
  if (*installed == Installed::handed_to_installer) {
    // The user may still cancel in the installer: this copy goes on (vovi
    // restarted by its supervisor) until the new one is started.
    log::info("update " + version + " handed to the system's installer");
    return;
  }
  exit_ok();
}

}  // namespace qor::updater
