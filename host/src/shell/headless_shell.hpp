#pragma once
// A shell without windows: the UI thread is whichever thread calls run().
// The host uses it where no display is wanted, and the tests use it to see
// what the host asked of the platform.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace qor::shell {

class HeadlessShell : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void post_to_ui(std::function<void()> work) override;
  void emit_all(std::string_view event, std::string payload_json) override;
  void refresh_tray(std::string state_json) override;
  void open_main_window(std::string_view path) override;
  void show_panel() override;

  // Runs posted work until quit() is called.
  void run();
  void quit();
  // Runs what has been posted so far, without waiting.
  void run_pending();
  // Work posted and not yet run.
  std::size_t pending_work() const;

  std::vector<Event> events() const;
  std::vector<std::string> tray_refreshes() const;
  std::vector<std::string> window_calls() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::vector<Event> events_;
  std::vector<std::string> trays_;
  std::vector<std::string> windows_;
};

}  // namespace qor::shell
