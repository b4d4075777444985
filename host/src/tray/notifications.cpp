#include "tray/notifications.hpp"

#include <algorithm>

#include "config/copy_texts.hpp"

namespace qor::tray {
namespace {

bool takeover_waits(const Summary& s) {
  return std::any_of(s.pending.begin(), s.pending.end(), [](const PendingEntry& e) { return e.takeover; });
}

// A task waiting for the user is a reason of its own only when no
// confirmation says more: a task that asks a question waits for the user too.
bool task_turn_alone(const Summary& s) { return s.your_turn && s.waiting == 0; }

}  // namespace

Notification compose(const Summary& s) {
  const auto& t = copy::texts();
  if (takeover_waits(s) || task_turn_alone(s)) return {std::string(t.notify_badge_your_turn), ""};
  if (s.waiting == 1 && !s.pending.empty() && !s.pending.front().title.empty()) {
    return {copy::fill(t.notify_title, "{title}", s.pending.front().title), std::string(t.notify_your_turn)};
  }
  if (s.waiting == 1) return {std::string(t.notify_badge_title_one), ""};
  return {copy::fill(t.notify_badge_title_many, "{n}", std::to_string(s.waiting)), ""};
}

NotificationStep NotificationPlan::next(const Summary& s, bool sheet_on_screen) {
  std::set<std::string> ids;
  for (const auto& e : s.pending) ids.insert(e.id);
  const bool turn = task_turn_alone(s);
  const bool news = (turn && !seen_your_turn_) ||
                    std::any_of(ids.begin(), ids.end(), [this](const std::string& id) { return !seen_ids_.count(id); });
  // Beyond the entries read (a document over the bound), a grown count is news too.
  const bool more_than_read = s.waiting > static_cast<int>(s.pending.size()) && s.waiting > seen_waiting_;
  seen_waiting_ = s.waiting;
  // Only what still waits is remembered: a confirmation answered and asked
  // again is a new reason.
  seen_ids_ = std::move(ids);
  seen_your_turn_ = turn;

  if (s.waiting == 0 && !s.your_turn) {
    if (!shown_) return {};
    shown_ = false;
    return {NotificationStep::Kind::withdraw, {}};
  }
  if (!(news || more_than_read) || sheet_on_screen) return {};
  shown_ = true;
  return {NotificationStep::Kind::show, compose(s)};
}

}  // namespace qor::tray
