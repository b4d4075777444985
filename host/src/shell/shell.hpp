#pragma once
// What the host asks of the platform's windowing side. The GTK shell and the
// headless shell implement it. Calls marked "any thread" post to the UI
// thread themselves; the others must be made on the UI thread.

#include <functional>
#include <string>
#include <string_view>

namespace qor::shell {

class Shell {
 public:
  virtual ~Shell() = default;

  // Any thread: runs the work on the UI thread, in posting order.
  virtual void post_to_ui(std::function<void()> work) = 0;
  // UI thread.
  // Delivers an event with a JSON payload to every page of every window.
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
  // Brings the tray's icon, title and menu in line with a state document
  // (JSON text; "{}" for the empty, offline look).
  virtual void refresh_tray(std::string state_json) = 0;
  virtual void open_main_window(std::string_view path) = 0;
  virtual void show_panel() = 0;
};

}  // namespace qor::shell
