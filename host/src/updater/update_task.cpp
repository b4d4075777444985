#include "updater/update_task.hpp"

#include <cstdlib>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "sidecar/vovi.hpp"
#include "updater/endpoint.hpp"
#include "updater/update_client.hpp"

namespace qor::updater {
namespace {

asio::awaitable<void> wait(std::chrono::nanoseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// Runs a pass on the worker the coroutine was spawned on.
asio::awaitable<Status> pass_on_worker(const UpdateDeps* deps) { co_return run_pass(*deps); }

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
  for (;;) {
    // The network is waited on by a worker, never by the runtime.
    Status pass = co_await asio::co_spawn(deps.blocking, pass_on_worker(&deps), asio::use_awaitable);
    if (!pass) log::info("update check: " + pass.error());
    co_await wait(timings.interval);
  }
}

std::string running_installer() {
#ifdef _WIN32
  // The one installer built for Windows here.
  return "nsis";
#else
  const char* appimage = std::getenv("APPIMAGE");
  return appimage != nullptr && *appimage != '\0' ? "appimage" : "deb";
#endif
}

void install_pending(UpdateSlot& slot, sidecar::Vovi& vovi, const std::function<Status(const ReadyUpdate&)>& install,
                     const std::function<void()>& exit_ok) {
  auto update = slot.take();
  if (!update) return;
  const std::string& version = update->manifest.version;
  log::info("installing update " + version);
  vovi.stop();
  if (Status installed = install(*update); !installed) {
    // vovi is started again by its supervisor, as after any exit.
    log::error("update " + version + " did not install: " + installed.error());
    return;
  }
  exit_ok();
}

}  // namespace qor::updater
