#pragma once
// Keeps one vovi running for the life of the host: launches it, reads its
// output, checks its health, and after it ends cleans up and launches it
// again after a back-off delay. Never gives up.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "shell/child_process.hpp"
#include "shell/shell.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/vovi.hpp"

namespace qor::sidecar {

using Duration = std::chrono::nanoseconds;

struct SupervisorTimings {
  Duration health_interval = std::chrono::seconds(15);
  Duration health_limit = std::chrono::seconds(5);
  Duration first_backoff = std::chrono::milliseconds(500);
  Duration max_backoff = std::chrono::seconds(30);
  Duration long_run = std::chrono::seconds(60);
};

// The restart delay rule, kept across launches.
class Backoff {
 public:
  explicit Backoff(const SupervisorTimings& t) : t_(t), next_(t.first_backoff) {}
  Duration next(std::optional<int> exit_code, Duration ran_for);

 private:
  SupervisorTimings t_;
  Duration next_;
};

// "0ns", "500ms", "1s", "1.5s": a duration written short.
std::string short_duration(Duration d);

class Supervisor {
 public:
  Supervisor(Vovi& vovi, Inbound& inbound, std::function<shell::LaunchSpec()> launch,
             SupervisorTimings timings = {});

  // The supervisor task: returns only once shut down and vovi has ended.
  asio::awaitable<void> run();

  // The host is quitting: vovi is not launched again once it has ended.
  void shut_down() { shutting_down_ = true; }

  // Called with each restart delay before waiting it (for observers and tests).
  std::function<void(Duration)> on_restart;

 private:
  asio::awaitable<std::optional<int>> run_child(std::shared_ptr<shell::ChildProcess> child);

  Vovi& vovi_;
  Inbound& inbound_;
  std::function<shell::LaunchSpec()> launch_;
  SupervisorTimings timings_;
  std::atomic<bool> shutting_down_{false};
};

}  // namespace qor::sidecar
