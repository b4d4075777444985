#pragma once
// Handing a verified update to the system: what each platform supplies.

#include <functional>

#include "base/result.hpp"
#include "updater/update_slot.hpp"

namespace qor::updater::platform {

// Puts the update in place of the running program (or hands it to the
// system's installer) and starts it; on success the host then ends.
// `before_start` runs once the new copy is in place, right before it is
// started: the running host steps aside there so that the new copy does not
// hand itself over to it.
Status install(const ReadyUpdate& update, const std::function<void()>& before_start);

}  // namespace qor::updater::platform
