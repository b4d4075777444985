/*
 * Keeps one on or off flag per Notice and renders the ones that are on as a JSON array of their
 * ids, in enum order.
 */
#include "host_ui/host_notices.hpp"

namespace qor::shell {

std::string_view notice_id(Notice n) {
  switch (n) {
    case Notice::vovi_down: return "vovi";
    case Notice::keyring: return "keyring";
    case Notice::no_tray: return "tray";
    case Notice::no_sandbox: return "sandbox";
    case Notice::no_relaunch: return "relaunch";
  }
  return "";
}

bool HostNotices::set(Notice n, bool on) {
  bool& slot = on_[static_cast<std::size_t>(n)];
  const bool changed = slot != on;
  slot = on;
  return changed;
}

std::string HostNotices::payload() const {
  std::string out = "[";
  for (std::size_t i = 0; i < on_.size(); ++i) {
    if (!on_[i]) continue;
    // A comma only once an id follows the bracket; with none on, the payload is [].
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(notice_id(static_cast<Notice>(i))) + "\"";
  }
  return out + "]";
}

}  // namespace qor::shell
