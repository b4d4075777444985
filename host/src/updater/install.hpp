#pragma once
// Handing a verified update to the system: what each platform supplies.

#include "lib/result.hpp"
#include "updater/update_slot.hpp"

namespace qor::updater::platform {

// Puts the update in place of the running program (or hands it to the
// system's installer) and starts it; on success the host then ends.
Status install(const ReadyUpdate& update);

}  // namespace qor::updater::platform
