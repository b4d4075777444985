#pragma once

#include <string>

#include "updater/http.hpp"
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

// The host's entry: reads the switches, installs the logger, starts the
// application and runs its event loop until the user quits.
int run(int argc, char** argv, const EntryOptions& options = {});

}  // namespace qor
