#include "sidecar/vovi.hpp"

#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "sidecar/framing.hpp"

namespace qor::sidecar {

struct Reply {
  bool ok = false;
  bool timed_out = false;
  std::string text;
};

namespace {

// The parked call, resumed by whoever settles it.
struct Resume {
  virtual ~Resume() = default;
  virtual void now() = 0;
};

template <class Handler>
struct ResumeHandler final : Resume {
  explicit ResumeHandler(Handler h) : handler(std::move(h)) {}
  // Runs the call on at once when settled on its own executor's thread (the
  // reader's), so an answer costs no extra turn of the runtime.
  void now() override {
    auto ex = asio::get_associated_executor(handler);
    asio::dispatch(ex, std::move(handler));
  }
  Handler handler;
};

}  // namespace

// One call's wait: settled exactly once, by an answer, the drain or the deadline.
struct Vovi::Waiter {
  Clock::time_point deadline;

  void settle(Reply r) {
    std::unique_ptr<Resume> parked;
    {
      std::lock_guard lock(mutex_);
      if (reply_) return;
      reply_ = std::move(r);
      parked = std::move(parked_);
    }
    if (parked) parked->now();
  }

  // Parks the call until it is settled (or resumes it soon when it already is).
  template <class Handler>
  void park(Handler handler) {
    std::unique_lock lock(mutex_);
    if (!reply_) {
      parked_ = std::make_unique<ResumeHandler<Handler>>(std::move(handler));
      return;
    }
    lock.unlock();
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, std::move(handler));
  }

  Reply take() {
    std::lock_guard lock(mutex_);
    return std::move(*reply_);
  }

 private:
  std::mutex mutex_;
  std::optional<Reply> reply_;
  std::unique_ptr<Resume> parked_;
};

Vovi::Vovi(std::chrono::milliseconds call_limit) : call_limit_(call_limit) {}

Vovi::~Vovi() = default;

asio::awaitable<Answer> Vovi::call(std::string method, nlohmann::json params) {
  co_return co_await call(std::move(method), std::move(params), call_limit_);
}

asio::awaitable<Answer> Vovi::call(std::string method, nlohmann::json params, std::chrono::milliseconds limit) {
  const std::uint64_t id = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  auto waiter = std::make_shared<Waiter>();
  // Members in ascending order: id, jsonrpc, method, params.
  std::string body;
  try {
    body = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":" + nlohmann::json(method).dump() +
           ",\"params\":" + params.dump() + "}";
  } catch (const nlohmann::json::exception& e) {
    co_return fail(e.what());
  }
  {
    std::lock_guard lock(pending_->mutex);
    pending_->waiters[id] = waiter;
  }
  if (Status sent = send_body(body); !sent) {
    std::lock_guard lock(pending_->mutex);
    pending_->waiters.erase(id);
    co_return fail(sent.error());
  }
  {
    // The limit counts from the moment the frame was written.
    std::lock_guard lock(pending_->mutex);
    waiter->deadline = Clock::now() + limit;
  }
  watch_deadlines(co_await asio::this_coro::executor);

  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [waiter](auto handler) { waiter->park(std::move(handler)); }, asio::use_awaitable);
  Reply reply = waiter->take();
  if (reply.timed_out) co_return fail("vovi did not answer " + method);
  if (reply.ok) co_return std::move(reply.text);
  co_return fail(std::move(reply.text));
}

// One timer for all calls: it wakes every few milliseconds while calls are
// waiting and settles those past their deadline.
void Vovi::watch_deadlines(asio::any_io_executor ex) {
  {
    std::lock_guard lock(pending_->mutex);
    if (pending_->watched) return;
    pending_->watched = true;
  }
  asio::co_spawn(
      ex,
      [table = pending_]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
          timer.expires_after(kDeadlineTick);
          co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
          std::vector<std::shared_ptr<Waiter>> late;
          bool idle;
          {
            std::lock_guard lock(table->mutex);
            const auto now = Clock::now();
            for (auto it = table->waiters.begin(); it != table->waiters.end();) {
              // A deadline of zero: the frame is still being written.
              if (it->second->deadline != Clock::time_point{} && it->second->deadline <= now) {
                late.push_back(std::move(it->second));
                it = table->waiters.erase(it);
              } else {
                ++it;
              }
            }
            idle = table->waiters.empty();
            if (idle) table->watched = false;
          }
          for (auto& w : late) w->settle({false, true, {}});
          if (idle) co_return;
        }
      },
      asio::detached);
}

Status Vovi::send_body(std::string_view body) {
  auto frame = encode_frame(body);
  if (!frame) return fail(frame.error());
  std::lock_guard lock(child_mutex_);
  if (!child_) return fail("vovi is not running");
  return child_->write_all(*frame);
}

Status Vovi::send(const nlohmann::json& message) {
  std::string body;
  try {
    body = message.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  return send_body(body);
}

std::optional<std::string> Vovi::last_state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void Vovi::stop() {
  std::shared_ptr<shell::ChildProcess> child = take();
  if (child) child->kill();
}

void Vovi::fill(std::shared_ptr<shell::ChildProcess> child) {
  std::lock_guard lock(child_mutex_);
  child_ = std::move(child);
}

std::shared_ptr<shell::ChildProcess> Vovi::take() {
  std::lock_guard lock(child_mutex_);
  return std::exchange(child_, nullptr);
}

void Vovi::answer(std::uint64_t id, Answer answer) {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(pending_->mutex);
    auto it = pending_->waiters.find(id);
    if (it == pending_->waiters.end()) return;
    waiter = std::move(it->second);
    pending_->waiters.erase(it);
  }
  if (answer) {
    waiter->settle({true, false, std::move(answer).value()});
  } else {
    waiter->settle({false, false, std::move(answer).error()});
  }
}

void Vovi::drain() {
  std::unordered_map<std::uint64_t, std::shared_ptr<Waiter>> drained;
  {
    std::lock_guard lock(pending_->mutex);
    drained.swap(pending_->waiters);
  }
  for (auto& [id, waiter] : drained) waiter->settle({false, false, "vovi restarted"});
}

void Vovi::store_state(std::string document) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(document);
}

std::size_t Vovi::pending_count() const {
  std::lock_guard lock(pending_->mutex);
  return pending_->waiters.size();
}

}  // namespace qor::sidecar
