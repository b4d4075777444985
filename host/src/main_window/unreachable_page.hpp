#pragma once
// What the main window shows when the service cannot be reached (no network,
// the service down): a plain page of the host's own that says so and offers
// to try again, in place of the engine's error page or a blank window.

#include <string>

namespace qor::main_window {

// The page for a top-level address that did not load; trying again loads
// that address.
std::string unreachable_page(const std::string& address);

}  // namespace qor::main_window
