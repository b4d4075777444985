#pragma once
// The host's start-up and run, the same on every platform once the
// platform's entry has claimed the single instance, built the compiled-in
// context and opened its display: vovi's handle, the windows and the tray,
// the link scheme, the supervisor, the update task and a pairing link on
// the command line, in that order; then the UI loop until the user quits.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>

#include "base/result.hpp"
#include "os/sign_in_entry.hpp"
#include "host_ui/host_ui.hpp"
#include "updater/http.hpp"
#include "updater/update_slot.hpp"
#include "updater/update_task.hpp"

namespace qor {

// What only a test build of the host changes: how soon it looks for an
// update, whom it trusts for it. The shipped program uses the defaults.
struct EntryOptions {
  updater::UpdateTimings update_timings;
  updater::HttpOptions update_http;
  // The signer every update must come from; empty for the built-in one.
  std::string update_pubkey;
};

// The platform's part of the start-up.
struct StartUp {
  std::vector<std::string> args;
  // QOR_REGISTER_DEEPLINK was "1".
  bool register_links = false;
  EntryOptions options;
  // Makes the windowing side on the platform.
  std::function<std::unique_ptr<shell::HostUi>(sidecar::Vovi&, asio::any_io_executor, shell::HostUiOptions)> make_ui;
  // The system's entry that starts qor at sign-in; none where there is none.
  std::function<std::unique_ptr<os::SignInEntry>()> sign_in_entry;
  // Makes this program the handler of qor:// links for the user.
  std::function<Status()> register_link_scheme;
  // Hands a verified update to the system.
  std::function<Result<updater::Installed>(const updater::ReadyUpdate&)> install;
  // Runs the UI loop until quit_loop(); quit_loop() is safe from any thread.
  std::function<void()> run_loop;
  std::function<void()> quit_loop;
  // The host stands: the platform's own ways in (a second launch) and out
  // (an interrupt, the session's end) are wired here, with the host's quit.
  std::function<void(shell::HostUi& ui, asio::io_context& runtime, std::function<void()> quit)> running;
  // The UI loop ended; nothing may reach the windows any more.
  std::function<void()> stopped;
};

// The service origin the update endpoint is on: QOR_ORIGIN, else the built-in one.
std::string update_origin();

// Runs the host; the process's exit code.
int run_host(StartUp start);

}  // namespace qor
