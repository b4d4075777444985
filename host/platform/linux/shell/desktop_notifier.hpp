#pragma once
// The desktop's notifications on Linux: the freedesktop Notifications
// service on the session bus. Where none runs the host says so once and
// goes on without.

#include <memory>

#include "shell/notifier.hpp"

namespace qor::platform {

class DesktopNotifier final : public shell::Notifier {
 public:
  // UI thread: the service's answers and signals arrive on its main loop.
  explicit DesktopNotifier(shell::NotifierEvents events);
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  void show(const tray::Notification& notification) override;
  void withdraw() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qor::platform
