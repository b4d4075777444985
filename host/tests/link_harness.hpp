#pragma once
// A running daemon link for tests: the runtime on its own thread, a blocking
// pool, the headless shell, and the log lines written meanwhile.

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "base/log.hpp"
#include "shell/headless_shell.hpp"

namespace qor::testing {

class LogLines {
 public:
  LogLines() {
    log::set_observer([this](log::Level, std::string_view m) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(m);
    });
  }
  ~LogLines() { log::set_observer(nullptr); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int count(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(needle) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(io)), thread_([this] { io.run(); }) {}
  ~Runtime() { stop(); }

  // Ends the runtime's thread; tasks still parked on it never run again, so
  // the objects they point at may then go.
  void stop() {
    io.stop();
    if (thread_.joinable()) thread_.join();
    pool.join();
  }

  // Runs a coroutine on the runtime and waits for its result.
  template <class T>
  T await(asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future).get();
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future);
  }

  asio::io_context io;
  asio::thread_pool pool{2};

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Polls until the condition holds or the time is up; gives the condition.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds within = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace qor::testing
