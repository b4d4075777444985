#pragma once
// What the display benchmarks set up alike: a scratch folder of their own
// and the host's options with its commands, its data there and a service
// origin nothing answers on.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gtk_host_ui.hpp"
#include "lib/commands.hpp"

// Made empty; the benchmark removes it at its end.
inline std::filesystem::path bench_scratch(const std::string& name) {
  const auto scratch = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  return scratch;
}

inline qor::platform::HostUiOptions bench_host_options(const std::filesystem::path& scratch) {
  qor::platform::HostUiOptions options;
  options.commands = qor::commands::host_commands();
  options.app_data_dir = scratch / "data";
  options.env_origin = [] { return std::optional<std::string>("http://127.0.0.1:9"); };
  return options;
}
