// How vovi is launched on Windows: "vovi.exe" beside the host, its data in
// the roaming application-data folder, paths with any letters in them.

#include <gtest/gtest.h>

#include "os/platform_folders.hpp"
#include "sidecar/launch.hpp"

namespace qor::sidecar {
namespace {

// Returns the first entry with exactly this name, or "<unset>" so a missing variable fails visibly
// instead of matching an empty value.
std::string env_value(const shell::LaunchSpec& launch, const std::string& name) {
  for (const auto& [n, v] : launch.env) {
    if (n == name) return v;
  }
  return "<unset>";
}

TEST(WindowsLaunch, VoviExeBesideTheHostWithItsDataInRoamingAppData) {
  const auto facts = current_launch_facts();
  const auto roaming = os::platform::roaming_app_data_folder();
  ASSERT_TRUE(roaming);
  const auto launch = launch_spec("C:\\Program Files\\qor", facts);
  // The program is the folder given plus vovi.exe, with the one argument --relay.
  EXPECT_EQ(launch.program, std::filesystem::path(L"C:\\Program Files\\qor\\vovi.exe"));
  EXPECT_EQ(launch.args, std::vector<std::string>{"--relay"});
  // The data folder is roaming application data plus the app id; the panel folder lies inside it,
  // while tasks go under the home folder.
  EXPECT_EQ(env_value(launch, "QOR_DATA_DIR"), *roaming + "\\app.qor.desktop.host");
  EXPECT_EQ(env_value(launch, "QOR_PANEL_DIR"), *roaming + "\\app.qor.desktop.host\\browser-panel");
  EXPECT_EQ(env_value(launch, "QOR_TASKS_DIR"), facts.home + "\\qor\\tasks");
}

TEST(WindowsLaunch, FoldersOutsideAsciiKeepTheirNames) {
  LaunchFacts facts;
  // An environment that defines nothing, so every value comes from the facts set here.
  facts.getenv = [](const char*) { return std::optional<std::string>(); };
  facts.roaming_dir = std::filesystem::path(L"C:\\Users\\zo\u00eb\\AppData\\Roaming");
  facts.home = "C:\\Users\\zoë";
  facts.current_dir = "C:\\work";
  facts.app_id = "app.qor.desktop.host";
  facts.version = "1.1.5";
  const auto env = launch_environment(facts);
  // Entries are checked by position: index 1 is the data folder and index 2 the tasks folder, each
  // keeping "ë".
  ASSERT_EQ(env.size(), 5u);
  EXPECT_EQ(env[1].second, "C:\\Users\\zoë\\AppData\\Roaming\\app.qor.desktop.host");
  EXPECT_EQ(env[2].second, "C:\\Users\\zoë\\qor\\tasks");
}

}  // namespace
}  // namespace qor::sidecar
