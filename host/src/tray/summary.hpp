#pragma once
// What the tray shows, read from one state document by JSON pointer. The
// document is not validated: a member that is missing or of another type
// counts as absent.

#include <optional>
#include <string>
#include <string_view>

namespace qor::tray {

enum class IconState { on, needs_you, off };

struct Summary {
  bool online = false;
  int waiting = 0;
  bool your_turn = false;
  bool paused = false;
  std::optional<std::string> first_task_id;
  IconState icon = IconState::off;
};

Summary summarise(std::string_view document);

}  // namespace qor::tray
