#pragma once
// When qor asks for the user outside its own windows: from each state
// document's waiting confirmations and "your turn", the one desktop
// notification to show, replace or withdraw. The user hears once per new
// reason to act: a confirmation not seen before, or their turn beginning.
// Fewer reasons than before (answered here or elsewhere) say nothing new;
// none at all withdraws what is shown. While the tray sheet is on screen the
// user already sees everything, so nothing is shown and what arrives then
// counts as seen.

#include <set>
#include <string>

#include "tray/summary.hpp"

namespace qor::tray {

struct Notification {
  std::string title;
  std::string body;  // "" for none
};

struct NotificationStep {
  enum class Kind { none, show, withdraw };
  Kind kind = Kind::none;
  // For show: what replaces the notification on screen, if any.
  Notification notification;
};

// The texts for what waits, from the copy tables: the user's turn first,
// then one confirmation by its title, then the count.
Notification compose(const Summary& summary);

class NotificationPlan {
 public:
  NotificationStep next(const Summary& summary, bool sheet_on_screen);
  // The system took the notification away (the user dismissed or clicked it).
  void closed() { shown_ = false; }
  bool shown() const { return shown_; }

 private:
  std::set<std::string> seen_ids_;
  bool seen_your_turn_ = false;
  int seen_waiting_ = 0;
  bool shown_ = false;
};

}  // namespace qor::tray
