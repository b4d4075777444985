#include "lib/entry.hpp"

#include <cstdlib>

#include "lib/log.hpp"

namespace qor {

int run(int, char**) {
  log::set_max_level(log::level_from_env(std::getenv("QOR_LOG")));
  log::info("qor starting");
  return 0;
}

}  // namespace qor
