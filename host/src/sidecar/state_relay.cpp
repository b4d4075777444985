#include "sidecar/state_relay.hpp"

namespace qor::sidecar {

void StateRelay::publish(std::string document) {
  bool was_idle;
  {
    std::lock_guard lock(mutex_);
    was_idle = !for_pages_ && !for_tray_;
    for_tray_ = document;
    for_pages_ = std::move(document);
  }
  post_if_idle(was_idle);
}

void StateRelay::offline() {
  bool was_idle;
  {
    std::lock_guard lock(mutex_);
    was_idle = !for_pages_ && !for_tray_;
    for_tray_ = "{}";
  }
  post_if_idle(was_idle);
}

// One delivery waits on the UI thread at a time; later documents replace
// what it will deliver.
void StateRelay::post_if_idle(bool was_idle) {
  if (was_idle) shell_.post_to_ui([this] { deliver(); });
}

void StateRelay::deliver() {
  std::optional<std::string> pages, tray;
  {
    std::lock_guard lock(mutex_);
    pages.swap(for_pages_);
    tray.swap(for_tray_);
  }
  if (pages) shell_.emit_all("qor://state", std::move(*pages));
  if (tray) shell_.refresh_tray(std::move(*tray));
}

}  // namespace qor::sidecar
