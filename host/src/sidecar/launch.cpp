/*
 * Builds the command line and environment for starting vovi. current_launch_facts reads the
 * machine and process once. app_data_dir and launch_environment derive paths and variables only
 * from those facts. launch_spec pairs them with the program beside host_dir and the variable names
 * to strip from the inherited environment.
 */
#include "sidecar/launch.hpp"

#include "base/app_id.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "os/known_folders.hpp"
#include "os/platform_folders.hpp"

namespace qor::sidecar {
namespace {

bool blank(const std::string& s) { return utf8::trim_white_space(s).empty(); }

}  // namespace

LaunchFacts current_launch_facts() {
  LaunchFacts facts;
  facts.getenv = [](const char* name) { return os::platform::environment_variable(name); };
  facts.home = os::home_folder();
  if (auto roaming = os::platform::roaming_app_data_folder()) facts.roaming_dir = path_of(*roaming);
  std::error_code ec;
  // The error_code form does not throw; on failure current_dir is an empty path.
  facts.current_dir = std::filesystem::current_path(ec);
  facts.app_id = std::string(app_identifier);
  facts.version = QOR_VERSION;
  return facts;
}

std::filesystem::path app_data_dir(const LaunchFacts& facts) {
  if (facts.roaming_dir) return *facts.roaming_dir / facts.app_id;
  return facts.current_dir / "qor";
}

std::vector<std::pair<std::string, std::string>> launch_environment(const LaunchFacts& facts) {
  std::vector<std::pair<std::string, std::string>> env;
  // These two pass through only when the host has them set to something other than whitespace.
  for (const char* name : {"QOR_ORIGIN", "QOR_RELAY_URL"}) {
    if (auto v = facts.getenv(name); v && !blank(*v)) env.emplace_back(name, *v);
  }
  env.emplace_back("QOR_IDENTITY", "keychain");
  env.emplace_back("QOR_DATA_DIR", text_of(app_data_dir(facts)));
  // Without a home folder, the tasks folder falls under the current directory: a current directory
  // of /w gives /w/qor/tasks.
  const std::filesystem::path home = facts.home.empty() ? facts.current_dir : path_of(facts.home);
  env.emplace_back("QOR_TASKS_DIR", text_of(home / "qor" / "tasks"));
  env.emplace_back("QOR_APP_VERSION", facts.version);
  // This is set only when a roaming folder was found, unlike QOR_DATA_DIR, which falls back to the
  // current directory.
  if (facts.roaming_dir) env.emplace_back("QOR_PANEL_DIR", text_of(app_data_dir(facts) / "browser-panel"));
  return env;
}

shell::LaunchSpec launch_spec(const std::filesystem::path& host_dir, const LaunchFacts& facts) {
  // A variable the launch leaves out (a blank QOR_ORIGIN, say) must not reach
  // vovi through the inherited environment either.
  return {shell::program_beside(host_dir, "vovi"), {"--relay"}, launch_environment(facts), {"QOR_ORIGIN", "QOR_RELAY_URL", "QOR_PANEL_DIR"}};
}

}  // namespace qor::sidecar
