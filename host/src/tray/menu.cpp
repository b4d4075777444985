/*
 * Builds the tray menu in display order from the summary: a disabled title, then an update entry
 * and a waiting count only when present.
 */
#include "tray/menu.hpp"

namespace qor::tray {

std::vector<MenuItem> build_menu(const Summary& s, const std::optional<std::string>& update_version) {
  std::vector<MenuItem> items;
  items.push_back({"title", s.online ? "qor \u00b7 Online" : "qor \u00b7 Offline", false});
  if (update_version) items.push_back({"update", "Restart to update to qor " + *update_version, true});
  if (s.waiting > 0) {
    // A count of 1 reads "1 confirmation waiting"; 3 reads "3 confirmations waiting".
    items.push_back({"waiting", std::to_string(s.waiting) + " confirmation" + (s.waiting == 1 ? "" : "s") + " waiting", true});
  }
  // An empty id makes this item a separator.
  items.push_back({});
  items.push_back({"stop", "Stop current task", s.first_task_id.has_value()});
  items.push_back({"open", "Open qor", true});
  items.push_back({"browser", "Open qor's browser", true});
  items.push_back({"settings", "Settings\u2026", true});
  items.push_back({});
  items.push_back({"quit", "Quit qor", true});
  return items;
}

}  // namespace qor::tray
