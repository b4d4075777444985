#pragma once
// What the main window shows when the service, or a site in qor's browser,
// cannot be reached (no network, the site down), or when its certificate is
// not trusted: a plain page of the host's own that says so and offers to try
// again, in place of the engine's error page or a blank window. An untrusted
// connection is never gone through: the page offers no way past it.

#include <string>

namespace qor::main_window {

enum class Unreached { service, site };

enum class Failure { unreachable, untrusted };

// The page for a top-level address that did not load; trying again loads
// that address, checked as before.
std::string unreachable_page(const std::string& address, Unreached what = Unreached::service,
                             Failure why = Failure::unreachable);

}  // namespace qor::main_window
