#pragma once
// Handing a verified update to the system: what each platform supplies.

#include <functional>

#include "base/result.hpp"
#include "updater/update_slot.hpp"

namespace qor::updater::platform {

// Puts the update in place of the running program and starts it, after
// which the host ends; or hands it to the system's installer, where the user
// may still cancel, and the host goes on. The bytes must be of the running
// copy's kind, or nothing is touched. `before_start` runs once the new copy
// is in place, right before it is started: the running host steps aside
// there so that the new copy does not hand itself over to it.
Result<Installed> install(const ReadyUpdate& update, const std::function<void()>& before_start);

}  // namespace qor::updater::platform
