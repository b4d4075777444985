#pragma once
// What the host itself knows is wrong and the user should be told: the pages
// word it (their copy tables hold the texts), the host only says which.

#include <array>
#include <string>
#include <string_view>

namespace qor::shell {

enum class Notice {
  vovi_down,  // vovi is missing, does not start, or keeps ending
  keyring,    // the system keyring cannot be reached
  no_tray,    // the desktop shows no tray icon
  no_sandbox,  // web pages run without the system's sandbox
  no_relaunch,  // links and a second start cannot reach this host
};

// The event the pages hear it by; a page that starts listening gets the
// current list at once.
inline constexpr std::string_view notices_event = "qor://notices";

std::string_view notice_id(Notice n);

class HostNotices {
 public:
  // Gives whether the list changed.
  bool set(Notice n, bool on);
  bool is_on(Notice n) const { return on_[static_cast<std::size_t>(n)]; }
  // The ids that are on, as a JSON array in a fixed order.
  std::string payload() const;

 private:
  std::array<bool, 5> on_{};
};

}  // namespace qor::shell
