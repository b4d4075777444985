#pragma once
// A folder of the test's own that only root or this user can change, outside
// the temporary ones: beside the test program when that is such a place (a
// checkout may lie in /tmp), else in the first of a few others that is.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "linux/shell/system_links.hpp"

namespace qor::testing {

// Empty when there is none; the caller skips.
inline std::filesystem::path owned_folder(const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<fs::path> bases = {fs::read_symlink("/proc/self/exe").parent_path()};
  if (const char* home = std::getenv("HOME")) bases.emplace_back(home);
  for (const char* other : {"/root", "/var/lib", "/opt"}) bases.emplace_back(other);
  for (const auto& base : bases) {
    const fs::path candidate = base / (name + "-" + std::to_string(::getpid()));
    std::error_code ec;
    if (platform::program_only_we_can_change(candidate / "probe") && fs::create_directories(candidate, ec)) {
      fs::permissions(candidate, fs::perms::owner_all);
      return candidate;
    }
  }
  return {};
}

}  // namespace qor::testing
