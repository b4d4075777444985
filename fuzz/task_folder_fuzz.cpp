// vovi's answer to taskFolder.path, as a hostile vovi might write it, checked
// against a real tasks folder with a task folder, another task's folder and
// links beside them. A folder is accepted only as the one the host built.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/task_folder_check.hpp"

namespace {

namespace fs = std::filesystem;
constexpr const char* kTask = "6f1d2c3b-4a59-4e7d-8c21-0b9a8f7e6d5c";

const fs::path& home() {
  static const fs::path h = [] {
    const fs::path root = fs::temp_directory_path() / ("qor-fuzz-home-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "qor" / "tasks" / kTask);
    fs::create_directories(root / "qor" / "tasks" / "0e4b7a12-93c5-4d8f-a1b6-5c2d9e8f7a30");
    fs::create_directories(root / "outside");
    std::error_code ec;
    fs::create_directory_symlink(root / "outside", root / "qor" / "tasks" / "link-out", ec);
    return root;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
  // Raw text also stands as the path itself, with the home folder as a prefix choice.
  if (answer.is_discarded()) answer = {{"path", (text.size() % 2 ? home().string() + "/" : "~/") + text}};
  const auto r = qor::commands::checked_task_folder(answer, kTask, home().string());
  if (r.ok() && r.value() != (home() / "qor" / "tasks" / kTask).string()) __builtin_trap();
  return 0;
}
