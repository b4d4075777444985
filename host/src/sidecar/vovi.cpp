#include "sidecar/vovi.hpp"

#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/append.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/wipe.hpp"
#include "sidecar/framing.hpp"

namespace qor::sidecar {

struct Reply {
  bool ok = false;
  bool timed_out = false;
  std::string text;
};

namespace {

Answer answer_of(Reply reply, const std::string& method) {
  if (reply.timed_out) return fail("vovi did not answer " + method);
  if (reply.ok) return Answer(std::move(reply.text));
  return fail(std::move(reply.text));
}

// A parked call, resumed with its answer by whoever settles it.
struct Resume {
  virtual ~Resume() = default;
  virtual void now(Reply reply) = 0;
};

template <class Handler>
struct ResumeHandler final : Resume {
  ResumeHandler(Handler h, std::string m) : handler(std::move(h)), method(std::move(m)) {}
  // Runs the call on at once when settled on its own executor's thread (the
  // reader's), so an answer costs no extra turn of the runtime.
  void now(Reply reply) override {
    auto ex = asio::get_associated_executor(handler);
    asio::dispatch(ex, asio::experimental::append(std::move(handler), answer_of(std::move(reply), method)));
  }
  Handler handler;
  std::string method;
};

}  // namespace

// One call's wait: settled exactly once, by an answer, the drain or the deadline.
struct Vovi::Waiter {
  Clock::time_point deadline;

  void settle(Reply r) {
    std::unique_ptr<Resume> parked;
    {
      std::lock_guard lock(mutex_);
      if (settled_) return;
      settled_ = true;
      if (!parked_) {
        early_ = std::move(r);
        return;
      }
      parked = std::move(parked_);
    }
    parked->now(std::move(r));
  }

  // Parks the call until it is settled, or resumes it soon when it already is.
  template <class Handler>
  void park(Handler handler, std::string method) {
    std::unique_lock lock(mutex_);
    if (!settled_) {
      parked_ = std::make_unique<ResumeHandler<Handler>>(std::move(handler), std::move(method));
      return;
    }
    Reply r = std::move(early_);
    lock.unlock();
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, asio::experimental::append(std::move(handler), answer_of(std::move(r), method)));
  }

 private:
  std::mutex mutex_;
  bool settled_ = false;
  Reply early_;
  std::unique_ptr<Resume> parked_;
};

Vovi::Vovi(std::chrono::milliseconds call_limit) : call_limit_(call_limit) {}

Vovi::~Vovi() = default;

asio::awaitable<Answer> Vovi::call(std::string method, nlohmann::json params) {
  return call(std::move(method), std::move(params), call_limit_);
}

// Plain code up to the wait, and the wait itself an asynchronous operation:
// the call has no coroutine frame of its own to get wrong.
asio::awaitable<Answer> Vovi::call(std::string method, nlohmann::json params, std::chrono::milliseconds limit) {
  const std::uint64_t id = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  auto waiter = std::make_shared<Waiter>();
  bool sent = false;
  // Members in ascending order: id, jsonrpc, method, params.
  std::string body;
  try {
    body = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":" + nlohmann::json(method).dump() +
           ",\"params\":" + params.dump() + "}";
  } catch (const nlohmann::json::exception& e) {
    waiter->settle({false, false, e.what()});
  }
  if (!body.empty()) {
    {
      std::lock_guard lock(pending_->mutex);
      pending_->waiters[id] = waiter;
    }
    if (Status written = send_body(body); !written) {
      {
        std::lock_guard lock(pending_->mutex);
        pending_->waiters.erase(id);
      }
      waiter->settle({false, false, written.error()});
    } else {
      // The limit counts from the moment the frame was written.
      std::lock_guard lock(pending_->mutex);
      waiter->deadline = Clock::now() + limit;
      sent = true;
    }
  }
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Answer)>(
      [this, sent, waiter = std::move(waiter), method = std::move(method)](auto handler) mutable {
        if (sent) watch_deadlines(asio::get_associated_executor(handler));
        waiter->park(std::move(handler), std::move(method));
      },
      asio::use_awaitable);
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
  std::shared_ptr<shell::ChildProcess> child;
  {
    std::lock_guard lock(child_mutex_);
    child = child_;
  }
  if (!child) return fail("vovi is not running");
  // Queued whole and never waited on, so no lock is held across the pipe.
  return child->write(*frame);
}

Result<Vovi::Delivery> Vovi::answer_child(const std::shared_ptr<shell::ChildProcess>& asker, std::string_view body) {
  if (!asker || asker->exited()) return Delivery::asker_gone;
  {
    std::lock_guard lock(child_mutex_);
    if (child_ != asker) return Delivery::asker_gone;
  }
  auto frame = encode_frame(body);
  if (!frame) return fail(frame.error());
  Status written = asker->write(*frame);
  wipe(*frame);
  if (!written) return fail(written.error());
  return Delivery::written;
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

// The coroutines of the commands build their requests before awaiting them
// (g++ 12 rejects braced lists inside an await) and return only at their end.
asio::awaitable<Result<nlohmann::json>> call_vovi(Vovi& vovi, std::string method, nlohmann::json params) {
  Answer answer = co_await vovi.call(std::move(method), std::move(params), Vovi::kCallLimit);
  Result<nlohmann::json> outcome = fail(std::string());
  if (answer.ok()) {
    auto v = nlohmann::json::parse(answer.value(), nullptr, false);
    outcome = v.is_discarded() ? nlohmann::json(nullptr) : std::move(v);
  } else {
    outcome = fail(answer.error());
  }
  co_return outcome;
}

}  // namespace qor::sidecar
