/*
 * Tests the Linux folder facts. These cover how xdg::find_user_dir parses user-dirs.dirs text, how
 * known_folders and home_folder read the environment and that file on every call, how the OneDrive
 * folder is picked from three environment variables, and the JSON written by to_json. The
 * KnownFoldersTest fixture points HOME and XDG_CONFIG_HOME into a fresh temporary directory. It
 * does so through Env, which restores each variable it touched when the fixture is destroyed, and
 * TearDown deletes the directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/os/xdg_user_dirs.hpp"
#include "os/known_folders.hpp"

namespace qor::os {
namespace {

TEST(XdgUserDirs, ReadsTheFileAsTheDesktopDoes) {
  const std::string home = "/home/u";
  const std::string file =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
      "XDG_DOCUMENTS_DIR=\"/srv/shared/Docs/\"\n"          // the last valid line wins
      "XDG_DOCUMENTS_DIR=\"relative/ignored\"\n"
      "  XDG_DOWNLOAD_DIR = \"$HOME/Down \\\"loads\\\" \\$x\"\n"
      "XDG_MUSIC_DIR=\"$HOMEmusic\"\n"
      "XDG_PICTURES_DIR=\"$HOME\"\n"
      "#XDG_VIDEOS_DIR=\"/v\"\n"
      "XDG_TEMPLATES_DIR=/unquoted\n"
      "XDG_PUBLICSHARE_DIR=\"/unterminated\n"
      "XDG_DESKTOP_DIR_OLD=\"/old\"\n";
  struct Case {
    const char* name;
    std::optional<std::string> path;
  };
  // Traced against the file: DESKTOP expands $HOME. DOCUMENTS takes the last absolute line with
  // its trailing slash dropped, ignoring the relative line after it. DOWNLOAD accepts leading
  // spaces, spaces around = and the escapes \" and \$. MUSIC is rejected because $HOME is not
  // followed by a slash or the closing quote. VIDEOS is commented out, TEMPLATES is unquoted and
  // PUBLICSHARE is unterminated, so all three give nothing. The _OLD name does not match DESKTOP.
  const Case cases[] = {
      {"DESKTOP", "/home/u/Desktop"},
      {"DOCUMENTS", "/srv/shared/Docs"},
      {"DOWNLOAD", "/home/u/Down \"loads\" $x"},
      {"MUSIC", std::nullopt},
      {"PICTURES", "/home/u"},
      {"VIDEOS", std::nullopt},
      {"TEMPLATES", std::nullopt},
      {"PUBLICSHARE", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xdg::find_user_dir(file, c.name, home), c.path) << c.name;
  // An empty file names no folder.
  EXPECT_EQ(xdg::find_user_dir("", "DESKTOP", home), std::nullopt);
}

// Sets environment variables for one test and puts them back afterwards.
class Env {
 public:
  // Only the first set of a name records its old value, so later sets still restore what was there
  // before the test. A nullopt value unsets the variable.
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Puts back each recorded value, or unsets names that had none.
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  // Maps each name to its value before the test, where nullopt means it was not set.
  std::map<std::string, std::optional<std::string>> saved_;
};

class KnownFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of tmpl in place and returns it, and root copies that path.
    char tmpl[] = "/tmp/qor-os-test.XXXXXX";
    root = ::mkdtemp(tmpl);
    home = root + "/home";
    ::mkdir(home.c_str(), 0700);
    // With XDG_CONFIG_HOME at root/config, write_user_dirs writes the file the code under test
    // reads.
    env.set("HOME", home);
    env.set("XDG_CONFIG_HOME", root + "/config");
    ::mkdir((root + "/config").c_str(), 0700);
    // Clears the OneDrive variables so the machine's own settings cannot reach the tests.
    for (const char* v : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) env.set(v, std::nullopt);
  }
  // Removes the whole temporary tree through the shell.
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
  void write_user_dirs(const std::string& text) { std::ofstream(root + "/config/user-dirs.dirs") << text; }

  // As a member, env is destroyed after TearDown, restoring the environment once each test ends.
  Env env;
  std::string root, home;
};

TEST_F(KnownFoldersTest, FoldersComeFromTheUserDirsFileReadAfreshEachTime) {
  write_user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Work\"\n");
  KnownFolders f = known_folders();
  EXPECT_EQ(f.platform, "linux");
  EXPECT_EQ(f.home, home);
  EXPECT_EQ(f.documents, home + "/Docs");
  EXPECT_EQ(f.downloads, "/data/dl");
  EXPECT_EQ(f.desktop, home + "/Work");
  EXPECT_EQ(f.one_drive, std::nullopt);

  // The user moves Documents: the next request sees it.
  write_user_dirs("XDG_DOCUMENTS_DIR=\"/mnt/cloud/Documents\"\n");
  // The second call rereads the file. Documents moves, downloads disappears and desktop falls back
  // to $HOME/Desktop.
  f = known_folders();
  EXPECT_EQ(f.documents, "/mnt/cloud/Documents");
  EXPECT_EQ(f.downloads, std::nullopt);
  EXPECT_EQ(f.desktop, home + "/Desktop");  // the desktop's own default

  // A relative XDG_CONFIG_HOME is ignored for ~/.config.
  env.set("XDG_CONFIG_HOME", "config");
  ::mkdir((home + "/.config").c_str(), 0700);
  std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/In\"\n";
  EXPECT_EQ(known_folders().downloads, home + "/In");
}

TEST_F(KnownFoldersTest, HomeFallsBackToThePasswordDatabase) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw);
  write_user_dirs("XDG_DOCUMENTS_DIR=\"/d\"\n");
  // Both an unset HOME and an empty HOME fall back to the pw_dir of the current user's password
  // entry.
  for (const std::optional<std::string> unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    env.set("HOME", unset);
    EXPECT_EQ(home_folder(), pw->pw_dir);
    const KnownFolders f = known_folders();
    EXPECT_EQ(f.home, pw->pw_dir);
    EXPECT_EQ(f.documents, "/d");
  }
}

TEST_F(KnownFoldersTest, OneDriveIsTheFirstVariableNamingAnExistingFolder) {
  const std::string folder = root + "/od", other = root + "/od2", file = root + "/od-file";
  ::mkdir(folder.c_str(), 0700);
  ::mkdir(other.c_str(), 0700);
  std::ofstream(file) << "x";
  struct Case {
    std::optional<std::string> one_drive, consumer, commercial;
    std::optional<std::string> expected;
  };
  // The order is OneDrive, then OneDriveConsumer, then OneDriveCommercial. A missing path, a plain
  // file or an empty string is skipped. The first variable naming an existing folder wins, as in
  // row five, and the result is nullopt when none does.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {root + "/missing", std::nullopt, folder, folder},
      {file, other, folder, other},
      {"", std::nullopt, folder, folder},
      {folder, other, std::nullopt, folder},
      {file, root + "/missing", file, std::nullopt},
  };
  for (const auto& c : cases) {
    env.set("OneDrive", c.one_drive);
    env.set("OneDriveConsumer", c.consumer);
    env.set("OneDriveCommercial", c.commercial);
    EXPECT_EQ(known_folders().one_drive, c.expected) << c.one_drive.value_or("(unset)");
  }
}

TEST_F(KnownFoldersTest, JsonHasEveryMemberInByteOrderAndValidText) {
  // The bytes \xe9 and \xe0 are not valid UTF-8. Each becomes U+FFFD (EF BF BD) in the JSON text.
  write_user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/D\xe9j\xe0\"\n");
  const std::string json = to_json(known_folders()).dump();
  // Keys appear in byte order, and each absent folder is written as null rather than left out.
  EXPECT_EQ(json, "{\"desktop\":\"" + home + "/Desktop\",\"documents\":\"" + home +
                      "/D\xef\xbf\xbdj\xef\xbf\xbd\",\"downloads\":null,\"home\":\"" + home +
                      "\",\"oneDrive\":null,\"platform\":\"linux\"}");

  // No home anywhere is the empty string, and the rest is still reported.
  const KnownFolders f{"linux", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(f).dump(),
            R"({"desktop":null,"documents":null,"downloads":null,"home":"","oneDrive":null,"platform":"linux"})");
}

}  // namespace
}  // namespace qor::os
