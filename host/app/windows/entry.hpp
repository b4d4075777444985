#pragma once

#include "lib/start_up.hpp"

namespace qor {

// The Windows host's entry: reads the switches, installs the logger, starts
// the application and runs its message loop until the user quits. On
// Windows the system's certificate store decides whom a test build trusts
// for the connection; its options name only the timings and the signer.
int run_windows(const EntryOptions& options = {});

}  // namespace qor
