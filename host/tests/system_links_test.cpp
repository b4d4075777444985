// Registering the qor link scheme for the user.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "linux/shell/system_links.hpp"
#include "owned_folder.hpp"

namespace qor::platform {
namespace {

TEST(SystemLinks, ExecLineQuotesThePath) {
  EXPECT_EQ(desktop_exec_line("/opt/qor/qor-desktop"), "\"/opt/qor/qor-desktop\" %u");
  EXPECT_EQ(desktop_exec_line("/home/a b/$x\"q`/100%"), "\"/home/a b/\\\\$x\\\\\"q\\\\`/100%%\" %u");
}

TEST(SystemLinks, RegistersADesktopEntryAsTheSchemeHandler) {
  const auto root = std::filesystem::temp_directory_path() / ("qor-links-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // GIO records the default in the user's configuration folder: only in the
  // test session's throwaway home.
  if (std::getenv("QOR_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs the test session's throwaway home";
  const auto apps = user_applications_dir();
  // GIO reads back only an entry whose program exists: use this one, from a
  // folder with a space in its name.
  std::filesystem::create_directories(root / "a dir");
  const auto program = root / "a dir" / "qor-desktop";
  std::filesystem::copy_file("/proc/self/exe", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const auto s = register_link_scheme(program, "app.qor.desktop.host", apps);
  ASSERT_TRUE(s) << s.error();
  std::ifstream in(apps / "app.qor.desktop.host.desktop");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("MimeType=x-scheme-handler/qor;\n"), std::string::npos);
  EXPECT_NE(text.str().find("Exec=\"" + program.string() + "\" %u\n"), std::string::npos);
  EXPECT_NE(text.str().find("Comment=URL:app.qor.desktop.host protocol\n"), std::string::npos);
  // The handler GIO now gives for qor links is that entry.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("qor");
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(g_app_info_get_id(handler), "app.qor.desktop.host.desktop");
  g_object_unref(handler);
  std::filesystem::remove(apps / "app.qor.desktop.host.desktop");
  std::filesystem::remove_all(root);
}

TEST(SystemLinks, LinksStartTheAppImageFileAndNothingOthersCouldReplace) {
  namespace fs = std::filesystem;
  const fs::path root = testing::owned_folder("qor-link-handler");
  if (root.empty()) GTEST_SKIP() << "no folder outside the temporary ones to write to";
  fs::create_directories(root / "shared");
  fs::create_directories(root / "group");
  fs::create_directories(root / "theirs");
  fs::permissions(root / "shared", fs::perms::all);
  fs::permissions(root / "group", fs::perms::owner_all | fs::perms::group_all);
  const fs::path own = root / "qor-desktop";
  std::ofstream(root / "qor.AppImage") << "qor";
  std::ofstream(root / "shared" / "qor.AppImage") << "another user's";
  // Links are followed before the folders are read: one from a private
  // folder to a shared one is refused, one the other way is the real file.
  fs::create_symlink(root / "shared" / "qor.AppImage", root / "link-out.AppImage");
  const fs::path link_in = fs::temp_directory_path() / ("qor-link-in-" + std::to_string(::getpid()));
  fs::create_symlink(root / "qor.AppImage", link_in);

  EXPECT_EQ(link_handler_program(std::nullopt, own).value(), own);
  EXPECT_EQ(link_handler_program(root / "qor.AppImage", "/tmp/.mount_qorAb12/usr/bin/qor-desktop").value(),
            root / "qor.AppImage");
  EXPECT_EQ(link_handler_program(link_in, own).value(), root / "qor.AppImage");
  std::vector<std::pair<std::optional<fs::path>, fs::path>> refused = {
      // An AppImage's own program lies in its mount, gone when qor ends.
      {std::nullopt, "/tmp/.mount_qorAb12/usr/bin/qor-desktop"},
      {fs::path("/tmp/qor.AppImage"), own},
      {fs::path("/var/tmp/x/qor.AppImage"), own},
      {root / "shared" / "qor.AppImage", own},
      {root / "group" / "qor.AppImage", own},
      {root / "link-out.AppImage", own},
      {std::nullopt, "qor-desktop"},
  };
  // Only root can give a folder to another user.
  if (::geteuid() == 0 && ::chown((root / "theirs").c_str(), 65534, 65534) == 0) {
    refused.emplace_back(root / "theirs" / "qor.AppImage", own);
  }
  for (const auto& [appimage, program] : refused) {
    const auto r = link_handler_program(appimage, program);
    EXPECT_FALSE(r) << (appimage ? *appimage : program);
    if (!r && program.is_absolute()) {
      EXPECT_NE(r.error().find("a temporary folder or one that others can write to or own"), std::string::npos)
          << r.error();
    }
  }
  fs::remove(link_in);
  fs::remove_all(root);
}

TEST(SystemLinks, AnUnwritableFolderIsAFailureText) {
  const auto s = register_link_scheme("/opt/qor/qor-desktop", "app.qor.desktop.host", "/proc/qor-no-such/applications");
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().empty());
}

}  // namespace
}  // namespace qor::platform
