#pragma once

namespace qor {

// The Windows host's entry: reads the switches, installs the logger, starts
// the application and runs its message loop until the user quits.
int run_windows();

}  // namespace qor
