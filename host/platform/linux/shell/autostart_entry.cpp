/*
 * Manages the program's desktop autostart entry. present reads the .desktop file and counts a
 * hidden or disabled one as off. set writes it through a temporary file or deletes it, and
 * installed_command prefers the /usr/bin name of the same file.
 */
#include "linux/shell/autostart_entry.hpp"

#include <glib.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/app_id.hpp"
#include "linux/allocator.hpp"
#include "linux/shell/system_links.hpp"

namespace qor::platform {
namespace {

// An entry is a few hundred bytes; a larger file is read only this far.
constexpr std::streamsize kMaxEntry = 64 * 1024;

}  // namespace

AutostartEntry::AutostartEntry(std::filesystem::path autostart_dir, std::string_view app_id,
                               std::filesystem::path program)
    : file_(std::move(autostart_dir) / (std::string(app_id) + ".desktop")), program_(std::move(program)) {}

Result<bool> AutostartEntry::present() const {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) {
    if (ec) return fail("could not look for " + file_.string() + ": " + ec.message());
    return false;
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) return fail("could not read " + file_.string());
  // At most kMaxEntry bytes are read, and gcount trims the string to what arrived, so a short file
  // leaves no trailing zeros.
  std::string text(static_cast<std::size_t>(kMaxEntry), '\0');
  in.read(text.data(), kMaxEntry);
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Lines are compared whole, with no trimming.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Status AutostartEntry::set(bool on) {
  std::error_code ec;
  if (!on) {
    // remove reports no error when the file is already gone, so turning off an absent entry
    // succeeds.
    std::filesystem::remove(file_, ec);
    if (ec) return fail("could not remove " + file_.string() + ": " + ec.message());
    return {};
  }
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return fail("could not make " + file_.parent_path().string() + ": " + ec.message());
  // Writing beside the file and renaming over it means a reader sees either the old entry or the
  // whole new one.
  const auto temp = file_.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=qor\n"
        << "Exec=env " << kSystemAllocator << " " << desktop_exec_line(program_, started_at_sign_in) << "\n"
        << "Icon=" << app_identifier << "\n"
        << "Terminal=false\n"
        << "NoDisplay=true\n"
        << "X-GNOME-Autostart-enabled=true\n";
    if (!out.flush()) return fail("could not write " + temp);
  }
  std::filesystem::rename(temp, file_, ec);
  if (ec) return fail("could not write " + file_.string() + ": " + ec.message());
  return {};
}

std::filesystem::path user_autostart_dir() { return std::filesystem::path(g_get_user_config_dir()) / "autostart"; }

std::filesystem::path installed_command(const std::filesystem::path& program) {
  const auto command = std::filesystem::path("/usr/bin") / program.filename();
  std::error_code ec;
  // equivalent compares the files themselves, so a /usr/bin link to the program matches; if that
  // path is missing, ec is set and the program's own path is returned.
  if (!program.empty() && std::filesystem::equivalent(command, program, ec) && !ec) return command;
  return program;
}

}  // namespace qor::platform
