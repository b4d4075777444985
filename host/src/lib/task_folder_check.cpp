/*
 * Decides whether the folder vovi reported for a task is the one the host expects at
 * home/qor/tasks/<task id>. The reported text is checked first, then the real file system. Paths
 * are compared after canonical_path and lower-casing, so a difference only in letter case is
 * accepted.
 */
#include "lib/task_folder_check.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/path_text.hpp"
#include "os/platform_folders.hpp"

namespace qor::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace platform = os::platform;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Only a leading "~/" or "~\" is expanded. A lone "~" or "~user/x" stays as given and then fails
// the absolute check.
std::string expand_home(const std::string& reported, const std::string& home) {
  if (reported.starts_with("~/") || reported.starts_with("~\\")) return text_of(path_of(home) / path_of(reported.substr(2)));
  return reported;
}

}  // namespace

Result<std::string> checked_task_folder(const json& answer, std::string_view task_id, const std::string& home) {
  const auto path = answer.is_object() ? answer.find("path") : answer.end();
  if (!answer.is_object() || path == answer.end() || !path->is_string()) return fail("vovi did not return a folder");
  if (home.empty() || !path_of(home).is_absolute()) return fail("home folder is unknown");
  const auto& reported = path->get_ref<const std::string&>();
  // A NUL or any ".." segment is refused here, before any file system call is made.
  if (reported.find('\0') != std::string::npos || has_parent_segment(reported)) {
    return fail("folder path is not allowed");
  }
  const std::string expanded = expand_home(reported, home);
  if (!path_of(expanded).is_absolute()) return fail("folder path is not absolute");

  const std::string tasks_dir = text_of(path_of(home) / "qor" / "tasks");
  const std::string expected = text_of(path_of(tasks_dir) / path_of(task_id));
  const auto tasks_real = platform::canonical_path(tasks_dir);
  if (!tasks_real) return fail("the qor tasks folder does not exist");
  const auto expected_real = platform::canonical_path(expected);
  if (!expected_real) return fail("the task folder does not exist");
  const auto reported_real = platform::canonical_path(expanded);
  if (!reported_real) return fail("the task folder does not exist");
  // The reported folder must resolve to the same place as the built one. If either one is missing,
  // the function has already failed above.
  if (lower(*reported_real) != lower(*expected_real)) return fail("folder is not this task's folder");
  const fs::path expected_path = path_of(*expected_real);
  // The expected folder's parent must be the tasks folder itself. This turns away a task id that
  // resolves deeper or elsewhere, and a path that resolves to a root.
  if (!expected_path.has_parent_path() || expected_path == expected_path.root_path() ||
      lower(text_of(expected_path.parent_path())) != lower(*tasks_real)) {
    return fail("task folder is not inside the qor tasks folder");
  }
  const auto plain = platform::is_plain_folder(expected);
  if (!plain) return fail(plain.error());
  if (!*plain) return fail("task folder is not a plain folder");
  // Returns the built path, not vovi's text and not the canonical form.
  return expected;
}

}  // namespace qor::commands
