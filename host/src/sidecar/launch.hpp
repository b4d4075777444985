#pragma once
// How vovi is launched: the program beside the host, "--relay", and the
// environment computed afresh for every launch.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/child_process.hpp"

namespace qor::sidecar {

struct LaunchFacts {
  // Reads one of the host's own environment variables.
  std::function<std::optional<std::string>(const char*)> getenv;
  // The user's roaming application-data folder, when it can be determined.
  std::optional<std::filesystem::path> roaming_dir;
  // The user's home folder; empty when it cannot be determined.
  std::string home;
  std::filesystem::path current_dir;
  std::string app_id;
  std::string version;
};

// The facts of this machine and process, read now.
LaunchFacts current_launch_facts();

// The host's application data folder.
std::filesystem::path app_data_dir(const LaunchFacts& facts);

// The variables set for vovi, in the order they are set.
std::vector<std::pair<std::string, std::string>> launch_environment(const LaunchFacts& facts);

shell::LaunchSpec launch_spec(const std::filesystem::path& host_dir, const LaunchFacts& facts);

}  // namespace qor::sidecar
