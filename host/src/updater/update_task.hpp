#pragma once
// The update task: a minute after start, then every six hours, one pass
// that looks for a newer version, downloads and verifies it and offers it in
// the tray; and the install when the user chooses it.

#include <chrono>
#include <functional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "updater/http.hpp"
#include "updater/update_slot.hpp"

namespace qor::sidecar {
class Vovi;
}

namespace qor::updater {

struct UpdateTimings {
  std::chrono::nanoseconds first_wait = std::chrono::seconds(60);
  std::chrono::nanoseconds interval = std::chrono::hours(6);
};

struct UpdateDeps {
  UpdateSlot& slot;
  // The service origin as it is now.
  std::function<std::string()> origin;
  std::string pubkey;
  std::string current_version;
  std::string installer;
  HttpOptions http;
  // Where the blocking network work runs.
  asio::any_io_executor blocking;
  // An update has been stored: rebuild the tray so that it offers it.
  std::function<void()> offered;
};

// One pass; blocking. Succeeds when there was nothing to do.
Status run_pass(const UpdateDeps& deps);

// Runs until the program ends.
asio::awaitable<void> run_update_task(UpdateDeps deps, UpdateTimings timings = {});

// The installer type of the running copy: on Linux "appimage" when it runs
// from an AppImage, else "deb"; on Windows "nsis".
std::string running_installer();

// When the user chooses the update: takes it from the slot (nothing when it
// is empty), stops vovi and hands it to `install`; once the new copy has
// started the program ends with code 0 (`exit_ok`); handed to the system's
// installer it goes on, as it does after a failure, which is logged.
void install_pending(UpdateSlot& slot, sidecar::Vovi& vovi,
                     const std::function<Result<Installed>(const ReadyUpdate&)>& install,
                     const std::function<void()>& exit_ok);

}  // namespace qor::updater
