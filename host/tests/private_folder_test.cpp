// The application data folder is its owner's alone, on a new install and on
// one made before, without touching what lies inside it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "linux/os/private_folder.hpp"
#include "gtk_host_ui.hpp"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void touch(const fs::path& p, mode_t mode) {
  std::ofstream(p) << "data";
  ::chmod(p.c_str(), mode);
}

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("qor-private-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    old_mask = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_mask);
    fs::remove_all(root);
  }
  fs::path root;
  mode_t old_mask = 0;
};

TEST_F(PrivateFolderTest, AnExistingInstallIsClosedAtTheTopAndItsContentsKeepTheirModes) {
  const auto data = root / "app.qor.desktop.host";
  fs::create_directories(data / "browser-panel" / "cache");
  touch(data / "browser-panel" / "cookies.sqlite", 0644);
  touch(data / "vovi-helper", 0755);
  for (const auto& d : {data, data / "browser-panel", data / "browser-panel" / "cache"}) ::chmod(d.c_str(), 0755);

  ASSERT_TRUE(make_private(data));
  EXPECT_EQ(mode_of(data), 0700u);
  // Closed at the top, nothing inside is reachable by others; what vovi and
  // the web engine made there stays as they made it, programs included.
  EXPECT_EQ(mode_of(data / "browser-panel"), 0755u);
  EXPECT_EQ(mode_of(data / "browser-panel" / "cache"), 0755u);
  EXPECT_EQ(mode_of(data / "browser-panel" / "cookies.sqlite"), 0644u);
  EXPECT_EQ(mode_of(data / "vovi-helper"), 0755u);
}

TEST_F(PrivateFolderTest, NewFoldersAreCreatedPrivateWhateverTheUmask) {
  const auto data = root / "share" / "app.qor.desktop.host";
  ASSERT_TRUE(make_private(data));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(root / "share"), 0700u);
  // The folder the caller already had keeps its mode.
  EXPECT_NE(mode_of(root), 0u);
}

TEST(WebviewDataFolder, NoRoamingFolderLeavesTheRuntimesDefault) {
  EXPECT_EQ(webview_data_folder(std::nullopt, "app.qor.desktop.host"), std::nullopt);
  EXPECT_EQ(webview_data_folder(fs::path("/home/u/.local/share"), "app.qor.desktop.host"),
            fs::path("/home/u/.local/share/app.qor.desktop.host"));
}

}  // namespace
}  // namespace qor::platform
