// Task folders: vovi's answer checked against folders and links on the real
// file system before anything is opened.

#include <cstdlib>

#include "command_harness.hpp"
#include "lib/task_folder.hpp"

namespace qor::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// kOther is a sibling task folder, used to show that a path naming another task is refused.
constexpr const char* kTask = "6f1d2c3b-4a59-4e7d-8c21-0b9a8f7e6d5c";
constexpr const char* kOther = "0e4b7a12-93c5-4d8f-a1b6-5c2d9e8f7a30";

// A home folder of its own with qor/tasks/<task> and a few traps around it.
struct Home {
  Home() {
    // The process id keeps parallel test processes apart, and remove_all clears what an
    // interrupted run left behind.
    root = fs::temp_directory_path() / ("qor-home-" + std::to_string(::getpid()));
    fs::remove_all(root);
    tasks = root / "qor" / "tasks";
    fs::create_directories(tasks / kTask);
    fs::create_directories(tasks / kOther);
    fs::create_directories(root / "outside");
  }
  ~Home() { fs::remove_all(root); }
  std::string task() const { return (tasks / kTask).string(); }

  fs::path root, tasks;
};

// Turns either outcome into one string, "open <path>" or the error text, so each case compares
// against a single expected value.
std::string checked(const json& answer, const Home& home, const std::string& task = kTask) {
  auto r = checked_task_folder(answer, task, home.root.string());
  return r.ok() ? "open " + r.value() : r.error();
}

TEST(TaskFolder, AnswersCheckedInOrder) {
  Home home;
  const std::string open = "open " + home.task();
  const std::string upper = [&] {
    std::string s = home.task();
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  // Covered in order: "~/" and "~\" are read from the home folder and a trailing slash is
  // accepted; a missing or non-string path fails first, then a relative one, then a ".." step or
  // an embedded NUL, then another task's or an outside folder, and only then a folder that does
  // not exist.
  const std::pair<json, std::string> cases[] = {
      {{{"path", home.task()}}, open},
      {{{"path", std::string("~/qor/tasks/") + kTask}}, open},
      {{{"path", std::string("~\\qor/tasks/") + kTask}}, open},
      {{{"path", home.task() + "/"}}, open},
      {{{"path", 7}}, "vovi did not return a folder"},
      {json{{"folder", home.task()}}, "vovi did not return a folder"},
      {json(home.task()), "vovi did not return a folder"},
      {json(nullptr), "vovi did not return a folder"},
      {{{"path", std::string("qor/tasks/") + kTask}}, "folder path is not absolute"},
      {{{"path", "~"}}, "folder path is not absolute"},
      {{{"path", (home.tasks / kOther / ".." / kTask).string()}}, "folder path is not allowed"},
      {{{"path", home.task() + std::string("\0x", 2)}}, "folder path is not allowed"},
      {{{"path", (home.tasks / kOther).string()}}, "folder is not this task's folder"},
      {{{"path", (home.root / "outside").string()}}, "folder is not this task's folder"},
      {{{"path", (home.tasks / "missing").string()}}, "the task folder does not exist"},
  };
  for (const auto& [answer, want] : cases) EXPECT_EQ(checked(answer, home), want) << answer.dump();
  // On a file system that tells letter case apart, the other spelling does not resolve.
  EXPECT_EQ(checked({{"path", upper}}, home), "the task folder does not exist");
  // An empty or relative home folder is refused even when the path itself is fine.
  EXPECT_EQ(checked_task_folder({{"path", home.task()}}, kTask, "").error(), "home folder is unknown");
  EXPECT_EQ(checked_task_folder({{"path", home.task()}}, kTask, "relative/home").error(), "home folder is unknown");
}

TEST(TaskFolder, LinksAndMissingFolders) {
  Home home;
  // The task's folder is a link to another task's folder.
  fs::remove(home.tasks / kTask);
  fs::create_directory_symlink(home.tasks / kOther, home.tasks / kTask);
  // The task's own folder is a link, so it is refused even though the path vovi gave is a real
  // folder.
  EXPECT_EQ(checked({{"path", (home.tasks / kOther).string()}}, home), "task folder is not a plain folder");
  // ... or to a folder outside the tasks folder.
  fs::remove(home.tasks / kTask);
  fs::create_directory_symlink(home.root / "outside", home.tasks / kTask);
  EXPECT_EQ(checked({{"path", home.task()}}, home), "task folder is not inside the qor tasks folder");
  // The tasks folder itself may be a link: its canonical path is what counts.
  fs::remove(home.tasks / kTask);
  fs::create_directories(home.root / "elsewhere" / kTask);
  fs::rename(home.tasks, home.root / "old-tasks");
  fs::create_directory_symlink(home.root / "elsewhere", home.tasks);
  // The tasks folder is now a link to "elsewhere", which holds the task folder; the check passes
  // and the path opened is still the one under home.
  EXPECT_EQ(checked({{"path", home.task()}}, home), "open " + home.task());
  // No tasks folder at all, even though vovi answered.
  fs::remove(home.tasks);
  // fs::remove drops only the link, so qor/tasks no longer exists while the task folder under
  // "elsewhere" remains.
  EXPECT_EQ(checked({{"path", home.task()}}, home), "the qor tasks folder does not exist");
}

using OpenTaskFolder = qor::testing::CommandHarness;

// The command builds the task folder from HOME, so HOME points at the test's own home for this
// test.
TEST_F(OpenTaskFolder, OpensTheFolderTheHostBuiltOnlyWhenEveryCheckPasses) {
  Home home;
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";
  ::setenv("HOME", home.root.c_str(), 1);

  // An id that is not a UUID is refused before any request is sent to vovi.
  EXPECT_EQ(run("qor_open_task_folder", {{"taskId", "nope"}}).error(), "task id is not a UUID");
  EXPECT_TRUE(sent().empty());
  // The third argument is vovi's answer; an error answer's text becomes the command's error, and
  // no folder is opened in either case.
  EXPECT_EQ(run("qor_open_task_folder", {{"taskId", kTask}}, R"({"path":7})").error(), "vovi did not return a folder");
  EXPECT_EQ(run("qor_open_task_folder", {{"taskId", kTask}}, "error:unknown task").error(), "unknown task");
  EXPECT_TRUE(opened.empty());

  // Vovi's answer uses "~" and a trailing slash, yet the folder opened is the host's own path
  // built from HOME and the task id.
  const json answer{{"path", std::string("~/qor/tasks/") + kTask + "/"}};
  const auto r = run("qor_open_task_folder", {{"taskId", kTask}}, answer.dump());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), json(nullptr));
  EXPECT_EQ(sent().back()["method"], "taskFolder.path");
  EXPECT_EQ(sent().back()["params"], (json{{"taskId", kTask}}));
  EXPECT_EQ(opened, std::vector<std::string>{home.task()}) << "the host's own path, not vovi's text";

  // HOME is restored only if it was set before the test.
  if (saved) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace qor::commands
