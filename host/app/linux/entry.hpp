#pragma once

#include "lib/start_up.hpp"

namespace qor {

// The host's entry: reads the switches, installs the logger, starts the
// application and runs its event loop until the user quits.
int run(int argc, char** argv, const EntryOptions& options = {});

}  // namespace qor
