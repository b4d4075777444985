// Known folders on Windows: the system's folders, the profile fallback, and
// the OneDrive variables.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "os/known_folders.hpp"
#include "os/platform_folders.hpp"
#include "windows/os/known_folder_ids.hpp"
#include "windows/win_text.hpp"
#include "windows_harness.hpp"

namespace qor::os {
namespace {

// Sets variables for one test and puts back what was there.
class Env {
 public:
  void set(const wchar_t* name, const std::optional<std::wstring>& value) {
    // Only the first set of each name saves the original, so several sets in one test still
    // restore what was there before the test.
    if (!saved_.count(name)) {
      wchar_t buf[32768];
      const DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
      // A count of zero is kept as unset, and the destructor then removes the variable again.
      saved_[name] = n > 0 ? std::optional<std::wstring>(std::wstring(buf, n)) : std::nullopt;
    }
    ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~Env() {
    // Puts each saved variable back, removing those that were unset at the start.
    for (const auto& [name, value] : saved_) ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

TEST(WindowsKnownFolders, ReportsTheSystemsFoldersAsWindows) {
  const auto folders = known_folders();
  EXPECT_EQ(folders.platform, "windows");
  EXPECT_TRUE(std::filesystem::path(folders.home).is_absolute()) << folders.home;
  ASSERT_TRUE(folders.documents);
  ASSERT_TRUE(folders.desktop);
  ASSERT_TRUE(folders.downloads);
  // The documents folder must be exactly what the system query returns for that known folder.
  EXPECT_EQ(*folders.documents, platform::known_folder(platform::kDocumentsFolder).value());
  EXPECT_TRUE(std::filesystem::path(*folders.documents).is_absolute());
  EXPECT_NE(*folders.desktop, *folders.downloads);
  const auto json = to_json(folders).dump();
  // '{' is at index 0, so "desktop" at index 1 makes it the first member, as ascending order puts
  // it.
  EXPECT_EQ(json.find("\"desktop\""), 1u) << "members in ascending order";
  EXPECT_NE(json.find("\"platform\":\"windows\""), std::string::npos);
}

TEST(WindowsKnownFolders, HomeFallsBackToUserProfileUncheckedThenToNothing) {
  Env env;
  // Injected queries: failing finds no folder at all; answering finds only the profile folder.
  const platform::KnownFolderQuery failing = [](const GUID&) { return std::optional<std::string>(); };
  const platform::KnownFolderQuery answering = [](const GUID& id) {
    return IsEqualGUID(id, platform::kProfileFolder) ? std::optional<std::string>("C:\\Users\\zoë") : std::nullopt;
  };
  // A folder that does not exist, with a non-ASCII letter, to show the value is neither checked
  // nor altered beyond conversion to UTF-8.
  env.set(L"USERPROFILE", L"D:\\nowhere\\zo\u00eb");
  EXPECT_EQ(platform::home_folder_from(answering), "C:\\Users\\zoë") << "the profile folder comes first";
  EXPECT_EQ(platform::home_folder_from(failing), "D:\\nowhere\\zoë") << "the variable is taken as it is";
  env.set(L"USERPROFILE", std::nullopt);
  // Without the query's answer or the variable, the home folder is the empty string.
  EXPECT_EQ(platform::home_folder_from(failing), "");
}

TEST(WindowsKnownFolders, OneDriveIsTheFirstVariableNamingAnExistingFolder) {
  Env env;
  const auto root = qor::testing::scratch(L"qor-onedrive");
  std::filesystem::create_directories(root / L"Commercial");
  std::filesystem::create_directories(root / L"Personal é");
  std::ofstream(root / L"a-file") << "x";
  const auto commercial = (root / L"Commercial").wstring();
  const auto personal = (root / L"Personal é").wstring();
  // Absent means the variable is removed. The rows: a missing folder or a file is passed over for
  // Commercial; an existing OneDrive comes before Commercial; OneDriveConsumer comes before
  // Commercial; an empty value or nothing set yields no folder.
  struct Case {
    std::optional<std::wstring> one_drive, consumer, commercial_var;
    std::optional<std::wstring> expected;
  } cases[] = {
      {(root / L"missing").wstring(), std::nullopt, commercial, commercial},
      {(root / L"a-file").wstring(), std::nullopt, commercial, commercial},
      {personal, std::nullopt, commercial, personal},
      {std::nullopt, personal, commercial, personal},
      {L"", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    env.set(L"OneDrive", c.one_drive);
    env.set(L"OneDriveConsumer", c.consumer);
    env.set(L"OneDriveCommercial", c.commercial_var);
    const auto found = one_drive_folder();
    // one_drive_folder returns UTF-8, so the expected wide path is narrowed; the "Personal é" rows
    // check that conversion.
    const auto expected = c.expected ? std::optional<std::string>(win::narrow(*c.expected)) : std::nullopt;
    EXPECT_EQ(found, expected);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qor::os
