#pragma once
// The tray's menu, rebuilt from the summary on every refresh.

#include <optional>
#include <string>
#include <vector>

#include "tray/summary.hpp"

namespace qor::tray {

struct MenuItem {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
  bool separator() const { return id.empty(); }
};

// `update_version`: the version of a downloaded and verified update waiting to be installed.
std::vector<MenuItem> build_menu(const Summary& summary, const std::optional<std::string>& update_version);

}  // namespace qor::tray
