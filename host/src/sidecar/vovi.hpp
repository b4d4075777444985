#pragma once
// The host's one handle for talking to vovi: the running child, the requests
// waiting for an answer, the request counter and the last state document.
// Its three locks are each held for one step and never inside one another.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/child_process.hpp"

namespace qor::sidecar {

// An answer from vovi: the result's JSON text, or the failure text.
using Answer = Result<std::string>;

class Vovi {
 public:
  static constexpr std::chrono::milliseconds kCallLimit{30'000};

  explicit Vovi(std::chrono::milliseconds call_limit = kCallLimit);
  ~Vovi();
  Vovi(const Vovi&) = delete;
  Vovi& operator=(const Vovi&) = delete;

  // Sends one request and waits for its answer, at most the call limit (or
  // `limit`) from the moment the frame was written. Runs on the caller's executor.
  asio::awaitable<Answer> call(std::string method, nlohmann::json params);
  asio::awaitable<Answer> call(std::string method, nlohmann::json params, std::chrono::milliseconds limit);

  // Writes one frame; safe from any thread, never waits for vovi to read.
  Status send(const nlohmann::json& message);
  Status send_body(std::string_view body);

  // Writes the answer to one of vovi's requests to the child that asked,
  // and only while that child is still the running one: an answer (a secret
  // among them) never reaches a successor that reused the request id.
  enum class Delivery { written, asker_gone };
  Result<Delivery> answer_child(const std::shared_ptr<shell::ChildProcess>& asker, std::string_view body);

  std::optional<std::string> last_state() const;

  // Takes the child out of the slot and kills it; nothing when the slot is empty.
  void stop();

  // For the supervisor and the inbound handling only.
  void fill(std::shared_ptr<shell::ChildProcess> child);
  std::shared_ptr<shell::ChildProcess> take();
  void answer(std::uint64_t id, Answer answer);
  void drain();
  void store_state(std::string document);
  std::size_t pending_count() const;

  struct Waiter;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDeadlineTick{10};
  void watch_deadlines(asio::any_io_executor ex);

  mutable std::mutex child_mutex_;
  std::shared_ptr<shell::ChildProcess> child_;

  // Shared with the deadline timer, which may still turn once after the
  // handle is gone.
  struct PendingTable {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<Waiter>> waiters;
    bool watched = false;
  };
  std::shared_ptr<PendingTable> pending_ = std::make_shared<PendingTable>();

  std::atomic<std::uint64_t> counter_{0};

  mutable std::mutex state_mutex_;
  std::optional<std::string> state_;

  std::chrono::milliseconds call_limit_;
};

// Calls vovi with the call limit and gives its result as JSON (null when it
// sent none) or the failure text: what the pages' commands answer with.
asio::awaitable<Result<nlohmann::json>> call_vovi(Vovi& vovi, std::string method, nlohmann::json params);

}  // namespace qor::sidecar
