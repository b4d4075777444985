// Registering the qor link scheme for the user.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "linux/shell/system_links.hpp"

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
  // A private folder outside the temporary ones: beside the test program
  // when that is such a place (a checkout may lie in /tmp), else in the
  // first of a few others that is.
  std::vector<fs::path> bases = {fs::read_symlink("/proc/self/exe").parent_path()};
  if (const char* home = std::getenv("HOME")) bases.emplace_back(home);
  for (const char* other : {"/root", "/var/lib", "/opt"}) bases.emplace_back(other);
  fs::path root;
  for (const auto& base : bases) {
    const fs::path candidate = base / ("qor-link-handler-" + std::to_string(::getpid()));
    std::error_code ec;
    if (link_handler_program(std::nullopt, candidate / "qor-desktop") && fs::create_directories(candidate, ec)) {
      root = candidate;
      break;
    }
  }
  if (root.empty()) GTEST_SKIP() << "no folder outside the temporary ones to write to";
  fs::create_directories(root / "shared");
  fs::permissions(root, fs::perms::owner_all);
  fs::permissions(root / "shared", fs::perms::all);
  const fs::path own = root / "qor-desktop";

  EXPECT_EQ(link_handler_program(std::nullopt, own).value(), own);
  EXPECT_EQ(link_handler_program(root / "qor.AppImage", "/tmp/.mount_qorAb12/usr/bin/qor-desktop").value(),
            root / "qor.AppImage");
  const std::pair<std::optional<fs::path>, fs::path> refused[] = {
      // An AppImage's own program lies in its mount, gone when qor ends.
      {std::nullopt, "/tmp/.mount_qorAb12/usr/bin/qor-desktop"},
      {fs::path("/tmp/qor.AppImage"), own},
      {fs::path("/var/tmp/x/qor.AppImage"), own},
      {root / "shared" / "qor.AppImage", own},
      {std::nullopt, "qor-desktop"},
  };
  for (const auto& [appimage, program] : refused) {
    const auto r = link_handler_program(appimage, program);
    EXPECT_FALSE(r) << (appimage ? *appimage : program);
    if (!r && program.is_absolute()) {
      EXPECT_NE(r.error().find("a temporary or world-writable folder"), std::string::npos) << r.error();
    }
  }
  fs::remove_all(root);
}

TEST(SystemLinks, AnUnwritableFolderIsAFailureText) {
  const auto s = register_link_scheme("/opt/qor/qor-desktop", "app.qor.desktop.host", "/proc/qor-no-such/applications");
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().empty());
}

}  // namespace
}  // namespace qor::platform
