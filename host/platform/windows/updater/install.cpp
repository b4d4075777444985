#include "updater/install.hpp"

namespace qor::updater::platform {

Result<Installed> install(const ReadyUpdate&, const std::function<void()>&) {
  return fail("installing updates is not built for Windows yet");
}

}  // namespace qor::updater::platform
