/*
 * Records what the host asks of the shell instead of showing anything, and runs posted work on
 * whichever thread calls run or run_pending. One mutex guards the work queue, the quit flag and
 * the logs of events, tray states and window calls; the getters return copies taken under it.
 */
#include "shell/headless_shell.hpp"

#include "base/log.hpp"

namespace qor::shell {

void HeadlessShell::post_to_ui(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void HeadlessShell::emit_all(std::string_view event, std::string payload_json) {
  log::debug("event " + std::string(event) + " (" + std::to_string(payload_json.size()) + " bytes)");
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload_json)});
}

void HeadlessShell::refresh_tray(std::string state_json) {
  std::lock_guard lock(mutex_);
  trays_.push_back(std::move(state_json));
}

void HeadlessShell::open_main_window(std::string_view path) {
  log::debug("main window at " + std::string(path));
  std::lock_guard lock(mutex_);
  windows_.push_back("open " + std::string(path));
}

void HeadlessShell::show_panel() {
  std::lock_guard lock(mutex_);
  windows_.push_back("panel");
}

void HeadlessShell::run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      // Reached only once quit_ is set and the queue has drained, so work posted before quit still
      // runs.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so work may post more work without deadlock.
    work();
  }
}

void HeadlessShell::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}

void HeadlessShell::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // Takes only what was posted so far; work that the batch posts waits for a later call.
    batch.swap(queue_);
  }
  for (auto& work : batch) work();
}

std::size_t HeadlessShell::pending_work() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::vector<HeadlessShell::Event> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> HeadlessShell::tray_refreshes() const {
  std::lock_guard lock(mutex_);
  return trays_;
}

std::vector<std::string> HeadlessShell::window_calls() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

}  // namespace qor::shell
