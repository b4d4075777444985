#pragma once
// Start at sign-in: qor is useful only while it runs, so the first time the
// host sees the device paired it asks the system to start it with the
// session, unless the user turned that off before. The user's own choice is
// remembered in the host's data folder (state, not configuration) and is
// never overridden; the Settings switch reads and changes the system's entry
// through two page commands.

#include <filesystem>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "command_table/command_table.hpp"
#include "os/sign_in_entry.hpp"

namespace qor {

class SignInStart {
 public:
  SignInStart(os::SignInEntry& entry, std::filesystem::path state_file);

  Result<bool> enabled() const;
  // The user's choice: the entry is changed at once and the choice kept.
  Result<bool> set_by_user(bool on);
  // Any thread: a state document's pairing stage.
  void saw_pairing(bool paired);

 private:
  struct Remembered {
    bool paired_seen = false;
    std::optional<bool> user_choice;
  };
  Remembered load() const;
  Status save(const Remembered& r) const;

  mutable std::mutex mutex_;
  os::SignInEntry& entry_;
  std::filesystem::path file_;
  // Pairing already seen: later documents cost nothing.
  bool settled_ = false;
};

// "qor_sign_in_start_get" ({} to {"on"}) and "qor_sign_in_start_set" ({"on"}
// to {"on"}): the Settings switch. A failure is the command's error; without
// start at sign-in both fail.
void register_sign_in_commands(commands::Table& table, SignInStart* start);

}  // namespace qor
