#include "sidecar/vovi.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "sidecar/framing.hpp"

namespace qor::sidecar {

struct Reply {
  bool ok = false;
  std::string text;
};

// The one-shot channel a call waits on; whoever answers first wins.
struct Vovi::Waiter {
  explicit Waiter(asio::any_io_executor ex) : channel(ex, 1) {}
  void deliver(Reply reply) { channel.try_send(asio::error_code{}, std::move(reply)); }
  asio::experimental::concurrent_channel<void(asio::error_code, Reply)> channel;
};

Vovi::Vovi(std::chrono::milliseconds call_limit) : call_limit_(call_limit) {}

Vovi::~Vovi() = default;

asio::awaitable<Answer> Vovi::call(std::string method, nlohmann::json params) {
  co_return co_await call(std::move(method), std::move(params), call_limit_);
}

asio::awaitable<Answer> Vovi::call(std::string method, nlohmann::json params, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  const std::uint64_t id = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  auto ex = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>(ex);
  {
    std::lock_guard lock(pending_mutex_);
    pending_[id] = waiter;
  }
  nlohmann::json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  std::string body;
  try {
    body = request.dump();
  } catch (const nlohmann::json::exception& e) {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(id);
    co_return fail(e.what());
  }
  if (Status sent = send_body(body); !sent) {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(id);
    co_return fail(sent.error());
  }

  asio::steady_timer timer(ex, limit);
  auto first = co_await (waiter->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (first.index() == 0) {
    auto [ec, reply] = std::get<0>(std::move(first));
    if (!ec) {
      if (reply.ok) co_return std::move(reply.text);
      co_return fail(std::move(reply.text));
    }
  }
  {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(id);
  }
  co_return fail("vovi did not answer " + method);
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
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    waiter = std::move(it->second);
    pending_.erase(it);
  }
  if (answer) {
    waiter->deliver({true, std::move(answer).value()});
  } else {
    waiter->deliver({false, std::move(answer).error()});
  }
}

void Vovi::drain() {
  std::unordered_map<std::uint64_t, std::shared_ptr<Waiter>> drained;
  {
    std::lock_guard lock(pending_mutex_);
    drained.swap(pending_);
  }
  for (auto& [id, waiter] : drained) waiter->deliver({false, "vovi restarted"});
}

void Vovi::store_state(std::string document) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(document);
}

std::size_t Vovi::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

}  // namespace qor::sidecar
