#pragma once
// The desktop's own notifications, as the host uses them: one notification
// of qor's at a time, shown (replacing the one on screen), or withdrawn.
// Every call is made on the UI thread; the activated callback runs there.

#include <functional>

#include "tray/notifications.hpp"

namespace qor::shell {

struct NotifierEvents {
  // The user clicked the notification (its default action).
  std::function<void()> activated;
  // The system took it away: dismissed, expired or clicked.
  std::function<void()> closed;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows it, in place of the one on screen if there is one.
  virtual void show(const tray::Notification& notification) = 0;
  virtual void withdraw() = 0;
};

}  // namespace qor::shell
