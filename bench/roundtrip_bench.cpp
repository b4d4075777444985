// Call round trips: Vovi calls to the real stand-in over real pipes, next to
// a raw pipe ping-pong of a framed message of the same size between two
// processes, in the same run; first unpinned, then with everything on one core.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "rpc_host/rpc_error.hpp"
#include "shell/headless_shell.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/supervisor.hpp"
#include "sidecar/vovi.hpp"
#include "stream.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20000;

bool read_exact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Parent writes one frame, the child reads it whole and writes it back.
double raw_ping_pong(std::size_t body_size) {
  const std::string frame = qor::bench::frame(std::string(body_size, 'x'));
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    std::string buf(frame.size(), '\0');
    while (read_exact(down[0], buf.data(), buf.size())) {
      if (write(up[1], buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) break;
    }
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  std::string buf(frame.size(), '\0');
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    if (write(down[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::abort();
    if (!read_exact(up[0], buf.data(), buf.size())) std::abort();
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  close(down[1]);
  close(up[0]);
  waitpid(pid, nullptr, 0);
  return secs / kRounds;
}

double vovi_calls() {
  asio::io_context io{1};  // one thread runs it, as in the host
  auto work = asio::make_work_guard(io);
  asio::thread_pool pool(1);
  qor::shell::HeadlessShell shell;
  qor::sidecar::Vovi vovi;
  qor::sidecar::Inbound inbound(vovi, shell, [](std::string_view m, const nlohmann::json&) -> qor::DispatchOutcome { return qor::rpc_fail(-32601, "unknown method " + std::string(m)); }, pool.get_executor());
  const auto program = std::filesystem::path(QOR_BENCH_BIN_DIR) / "vovi";
  qor::sidecar::Supervisor supervisor(vovi, inbound, [&] {
    return qor::shell::LaunchSpec{program, {"--relay"}, {{"VOVI_SIM_ASK_HOST", "0"}, {"VOVI_SIM_STAGE_MS", "600000"}}};
  });
  asio::co_spawn(io, supervisor.run(), asio::detached);
  std::thread runtime([&] { io.run(); });

  auto timed = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<double> {
        // Wait for the child, then warm up.
        for (int i = 0; i < 1000; ++i) {
          auto a = co_await vovi.call("health.ping", nlohmann::json::object());
          if (!a) {
            asio::steady_timer t(io, std::chrono::milliseconds(5));
            co_await t.async_wait(asio::use_awaitable);
          }
        }
        const auto start = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
          auto a = co_await vovi.call("health.ping", nlohmann::json::object());
          if (!a) std::abort();
        }
        co_return std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
      },
      asio::use_future);
  const double per_call = timed.get();
  vovi.stop();
  io.stop();
  runtime.join();
  pool.join();
  return per_call;
}

void report(const char* variant, double raw, double call) {
  std::printf("%-10s raw pipe ping-pong %7.1f us   Vovi call %7.1f us   ratio %.2f\n", variant, raw * 1e6, call * 1e6,
              call / raw);
  std::printf("{\"bench\":\"roundtrip\",\"variant\":\"%s/raw-pipe\",\"rtps\":%.0f,\"usrt\":%.2f}\n", variant, 1 / raw,
              raw * 1e6);
  std::printf("{\"bench\":\"roundtrip\",\"variant\":\"%s/vovi-call\",\"rtps\":%.0f,\"usrt\":%.2f,\"ratio\":%.2f}\n", variant,
              1 / call, call * 1e6, call / raw);
}

}  // namespace

int main() {
  // The same frame size as a ping: {"id":N,"jsonrpc":"2.0","method":"health.ping","params":{}}.
  const std::size_t body = 64;
  report("unpinned", raw_ping_pong(body), vovi_calls());
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);  // inherited by the threads and children started from here
  report("one-core", raw_ping_pong(body), vovi_calls());
}
