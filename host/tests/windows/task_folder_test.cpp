// Task folders on Windows: vovi's answer checked against the real file
// system with drive letters, backslashes and letter case, and the rule that
// tells a plain folder from a junction or link.

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "lib/task_folder_check.hpp"
#include "os/platform_folders.hpp"
#include "windows/os/folder_target.hpp"
#include "windows/os/plain_folder.hpp"
#include "windows/win_text.hpp"
#include "windows_harness.hpp"

namespace qor::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kTask = "6f1d2c3b-4a59-4e7d-8c21-0b9a8f7e6d5c";
constexpr const char* kOther = "0e4b7a12-93c5-4d8f-a1b6-5c2d9e8f7a30";

struct Home {
  Home() {
    // A home folder outside ASCII, as many users have.
    root = qor::testing::scratch(L"qor-home-zo\u00eb");
    tasks = root / L"qor" / L"tasks";
    fs::create_directories(tasks / kTask);
    fs::create_directories(tasks / kOther);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string home() const { return win::narrow(root.wstring()); }
  std::string task() const { return win::narrow((tasks / kTask).wstring()); }
  fs::path root, tasks;
};

std::string checked(const json& answer, const Home& home) {
  auto r = checked_task_folder(answer, kTask, home.home());
  return r.ok() ? "open " + r.value() : r.error();
}

TEST(WindowsTaskFolder, AnswersCheckedInOrder) {
  Home home;
  const std::string open = "open " + home.task();
  std::string upper = home.task();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string forward = home.task();
  std::replace(forward.begin(), forward.end(), '\\', '/');
  const std::pair<json, std::string> cases[] = {
      {{{"path", home.task()}}, open},
      {{{"path", upper}}, open},
      {{{"path", forward}}, open},
      {{{"path", std::string("~\\qor\\tasks\\") + kTask}}, open},
      {{{"path", std::string("~/qor/tasks/") + kTask}}, open},
      {{{"path", std::string("qor\\tasks\\") + kTask}}, "folder path is not absolute"},
      {{{"path", "\\qor\\tasks"}}, "folder path is not absolute"},
      {{{"path", home.task() + "\\..\\" + kTask}}, "folder path is not allowed"},
      {{{"path", win::narrow((home.tasks / kOther).wstring())}}, "folder is not this task's folder"},
      {{{"path", home.task() + "-gone"}}, "the task folder does not exist"},
      {json::object(), "vovi did not return a folder"},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(checked(answer, home), expected) << answer.dump();
}

TEST(WindowsTaskFolder, AFileInPlaceOfTheFolderIsNotAPlainFolder) {
  Home home;
  fs::remove(home.tasks / kTask);
  std::ofstream(home.tasks / kTask) << "not a folder";
  EXPECT_EQ(checked({{"path", home.task()}}, home), "task folder is not a plain folder");
}

TEST(WindowsTaskFolder, CanonicalPathsHaveNoLongPathPrefixAndKeepNonAsciiNames) {
  const auto root = qor::testing::scratch(L"qor-zo\u00eb");
  fs::create_directories(root / L"tasks");
  const auto path = os::platform::canonical_path(win::narrow((root / L"tasks").wstring()));
  ASSERT_TRUE(path) << path.error();
  EXPECT_FALSE(path->starts_with("\\\\?\\")) << *path;
  EXPECT_NE(path->find("qor-zoë"), std::string::npos) << *path;
  EXPECT_TRUE(os::platform::is_plain_folder(*path).value());
  EXPECT_FALSE(os::platform::canonical_path(*path + "\\missing"));
  fs::remove_all(root);
}

// A program named as the folder with an extension may lie beside it (vovi
// writes what a task makes into the task's folders): the shell is given
// the folder with a trailing separator, which no program name can match.
TEST(WindowsTaskFolder, TheFolderIsOpenedByANameNoProgramBesideItCanTake) {
  using os::platform::folder_to_open;
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\Users\\zo\u00eb\\qor\\tasks\\6f1d", L"C:\\Users\\zo\u00eb\\qor\\tasks\\6f1d\\"},
      {L"C:\\Users\\zo\u00eb\\qor\\tasks\\6f1d\\", L"C:\\Users\\zo\u00eb\\qor\\tasks\\6f1d\\"},
      {L"C:/Users/qor/tasks/6f1d/", L"C:/Users/qor/tasks/6f1d\\"},
      {L"D:\\", L"D:\\"},
  };
  for (const auto& [given, opened] : cases) EXPECT_EQ(folder_to_open(given), opened) << win::narrow(given);
}

// Wine cannot make junctions, so the rule is shown on the attributes and
// tags the system would report for them.
TEST(WindowsTaskFolder, PlainFolderRuleOnAttributesAndReparseTags) {
  using os::platform::is_plain_folder_entry;
  constexpr DWORD dir = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;
  const struct {
    DWORD attributes, tag;
    bool plain;
  } cases[] = {
      {dir, 0, true},
      {dir | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0, true},
      {FILE_ATTRIBUTE_NORMAL, 0, false},
      {dir | reparse, IO_REPARSE_TAG_MOUNT_POINT, false},  // a junction
      {dir | reparse, IO_REPARSE_TAG_SYMLINK, false},
      {dir | reparse, 0xA000001D, false},                  // any other name surrogate
      {dir | reparse, 0x9000601A, true},                   // a cloud files placeholder
      {dir | reparse, 0x80000013, true},                   // deduplicated data
      {reparse, 0x9000601A, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_folder_entry(c.attributes, c.tag), c.plain) << std::hex << c.attributes << " " << c.tag;
  }
}

}  // namespace
}  // namespace qor::commands
