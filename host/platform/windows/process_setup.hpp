#pragma once
// What the host sets for its whole process before anything else loads.

#include <string_view>

#include "base/result.hpp"

namespace qor::win {

// Libraries named without a path come from the system's folder and the
// program's own only: never from the current folder (a download folder, a
// share) or the search path, where another program could put one first.
Status restrict_library_search();

// The identity the taskbar groups the program's windows under and matches
// against the pinned or Start-menu shortcut, which carries the same one.
Status set_app_user_model_id(std::string_view id);

}  // namespace qor::win
