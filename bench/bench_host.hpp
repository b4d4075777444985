#pragma once
// What the display benchmarks set up alike: a scratch folder of their own
// and the host's options with its commands, its data there and a service
// origin nothing answers on.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtk_host_ui.hpp"
#include "lib/commands.hpp"
#include "shell/child_process.hpp"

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

// vovi as the document benchmarks run it: the document in `fixture` written
// `documents` times, the moment of each write noted in `written`, with
// `more` switches on top.
inline qor::shell::LaunchSpec bench_vovi(const std::filesystem::path& scratch, const char* fixture, int documents,
                                         const std::filesystem::path& written,
                                         std::vector<std::pair<std::string, std::string>> more = {}) {
  std::vector<std::pair<std::string, std::string>> env = {{"VOVI_SIM_ASK_HOST", "0"},
                                                          {"VOVI_SIM_STAGE_MS", "600000"},
                                                          {"QOR_DATA_DIR", (scratch / "vovi").string()},
                                                          {"VOVI_SIM_BENCH_DOCUMENT", fixture},
                                                          {"VOVI_SIM_BENCH_COUNT", std::to_string(documents)},
                                                          {"VOVI_SIM_BENCH_TIMES", written.string()}};
  env.insert(env.end(), more.begin(), more.end());
  return {std::filesystem::path(QOR_BENCH_BIN_DIR) / "vovi", {"--relay"}, std::move(env), {}};
}
