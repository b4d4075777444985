#pragma once
// What the tray shows, read from one state document by JSON pointer. The
// document is not validated: a member that is missing or of another type
// counts as absent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::tray {

enum class IconState { on, needs_you, off };

// A confirmation that waits for the user, as its notification names it.
struct PendingEntry {
  std::string id;     // its confirmationId; "#" and its place when it has none
  std::string title;  // cut to kMaxPendingTitle bytes at a character boundary
  bool takeover = false;  // class "takeover": the user acts, not answers
};

// The document is not validated: what is read from it is bounded here.
inline constexpr std::size_t kMaxPendingEntries = 64;
inline constexpr std::size_t kMaxPendingTitle = 512;
inline constexpr std::size_t kMaxPendingId = 128;

struct Summary {
  bool online = false;
  // The pairing stage is "approved": this device is paired.
  bool paired = false;
  int waiting = 0;
  bool your_turn = false;
  bool paused = false;
  std::optional<std::string> first_task_id;
  // The entries counted in `waiting`, in the document's order (at most
  // kMaxPendingEntries of them).
  std::vector<PendingEntry> pending;
  IconState icon = IconState::off;
};

Summary summarise(std::string_view document);

}  // namespace qor::tray
