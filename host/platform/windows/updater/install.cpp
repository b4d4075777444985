#include "updater/install.hpp"

namespace qor::updater::platform {

Status install(const ReadyUpdate&, const std::function<void()>&) {
  return fail("installing updates is not built for Windows yet");
}

}  // namespace qor::updater::platform
