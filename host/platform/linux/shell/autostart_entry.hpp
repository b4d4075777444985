#pragma once
// Start at sign-in on Linux: an XDG autostart entry named after the desktop
// entry in $XDG_CONFIG_HOME/autostart, starting this program with the
// sign-in argument. The entry's presence is the state; a desktop's own
// "Hidden=true" or "X-GNOME-Autostart-enabled=false" in it reads as off.

#include <filesystem>
#include <string>
#include <string_view>

#include "os/sign_in_entry.hpp"

namespace qor::platform {

class AutostartEntry final : public os::SignInEntry {
 public:
  AutostartEntry(std::filesystem::path autostart_dir, std::string_view app_id, std::filesystem::path program);

  Result<bool> present() const override;
  Status set(bool on) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::filesystem::path program_;
};

// $XDG_CONFIG_HOME/autostart.
std::filesystem::path user_autostart_dir();

// The command the package installs for `program` (/usr/bin/<name> when it
// leads to this very program), else the program itself.
std::filesystem::path installed_command(const std::filesystem::path& program);

}  // namespace qor::platform
