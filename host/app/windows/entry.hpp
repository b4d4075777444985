#pragma once

#include <string>

#include "updater/http.hpp"
#include "updater/update_task.hpp"

namespace qor {

// What only a test build of the host changes: how soon it looks for an
// update and whose signature it takes. The shipped program uses the
// defaults; on Windows the system's certificate store decides whom it
// trusts for the connection.
struct EntryOptions {
  updater::UpdateTimings update_timings;
  updater::HttpOptions update_http;
  // The signer every update must come from; empty for the built-in one.
  std::string update_pubkey;
};

// The Windows host's entry: reads the switches, installs the logger, starts
// the application and runs its message loop until the user quits.
int run_windows(const EntryOptions& options = {});

}  // namespace qor
