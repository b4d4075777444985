#include "sidecar/supervisor.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/wipe.hpp"
#include "sidecar/framing.hpp"
#include "sidecar/line_joiner.hpp"

namespace qor::sidecar {
namespace {

using std::chrono::duration_cast;
using Clock = std::chrono::steady_clock;

asio::awaitable<void> sleep_for(Duration d) {
  if (d <= Duration::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

Duration Backoff::next(std::optional<int> exit_code, Duration ran_for) {
  if (exit_code && *exit_code == 3) {
    next_ = t_.first_backoff;
    return Duration::zero();
  }
  if (ran_for >= t_.long_run) {
    next_ = t_.first_backoff * 2;
    return t_.first_backoff;
  }
  const Duration delay = next_;
  next_ = std::min(next_ * 2, t_.max_backoff);
  return delay;
}

std::string short_duration(Duration d) {
  const long long ns = d.count();
  auto with_unit = [](long long value, long long unit, const char* suffix) {
    std::string s = std::to_string(value / unit);
    if (long long frac = value % unit; frac != 0) {
      std::string digits = std::to_string(frac + unit).substr(1);
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      s += "." + digits;
    }
    return s + suffix;
  };
  if (ns >= 1'000'000'000) return with_unit(ns, 1'000'000'000, "s");
  if (ns >= 1'000'000) return with_unit(ns, 1'000'000, "ms");
  if (ns >= 1'000) return with_unit(ns, 1'000, "µs");
  return std::to_string(ns) + "ns";
}

Supervisor::Supervisor(Vovi& vovi, Inbound& inbound, std::function<shell::LaunchSpec()> launch,
                       SupervisorTimings timings)
    : vovi_(vovi), inbound_(inbound), launch_(std::move(launch)), timings_(timings) {}

asio::awaitable<void> Supervisor::run() {
  auto ex = co_await asio::this_coro::executor;
  Backoff backoff(timings_);
  for (;;) {
    const auto launched_at = Clock::now();
    std::optional<int> exit_code;

    if (const char* node = std::getenv("QOR_SIDECAR_NODE"); node != nullptr && std::strcmp(node, "1") == 0) {
      log::warn("QOR_SIDECAR_NODE is ignored in a release build");
    }
    const shell::LaunchSpec launch = launch_();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(launch.program, ec)) {
      const std::string why = ec ? ec.message() : "no such file: " + launch.program.string();
      log::error("vovi binary missing: " + why);
    } else {
      std::error_code mk;
      for (const auto& [name, value] : launch.env) {
        if (name == "QOR_DATA_DIR") std::filesystem::create_directories(value, mk);
      }
      auto started = shell::ChildProcess::start(ex, launch);
      if (!started) {
        log::error("vovi failed to start: " + started.error());
      } else {
        exit_code = co_await run_child(std::move(started).value());
      }
    }

    // Restart: the child is gone; nothing that waited on it may go on waiting.
    vovi_.take();
    vovi_.drain();
    if (shutting_down_) co_return;
    inbound_.went_offline();
    const Duration delay = backoff.next(exit_code, Clock::now() - launched_at);
    log::warn("vovi exited (" + (exit_code ? "Some(" + std::to_string(*exit_code) + ")" : std::string("None")) +
              "); restarting in " + short_duration(delay));
    if (on_restart) on_restart(delay);
    co_await sleep_for(delay);
    // A quit during the wait launches nothing more.
    if (shutting_down_) co_return;
  }
}

asio::awaitable<std::optional<int>> Supervisor::run_child(std::shared_ptr<shell::ChildProcess> child) {
  auto ex = co_await asio::this_coro::executor;
  vovi_.fill(child);
  // A quit that came while this child started found no child to stop.
  if (shutting_down_) child->kill();

  // The health task: one missed ping is enough.
  auto alive = std::make_shared<std::atomic<bool>>(true);
  asio::co_spawn(
      ex,
      [this, alive, child]() -> asio::awaitable<void> {
        for (;;) {
          co_await sleep_for(timings_.health_interval);
          if (!*alive) co_return;
          auto answer = co_await vovi_.call("health.ping", nlohmann::json::object(),
                                            duration_cast<std::chrono::milliseconds>(timings_.health_limit));
          if (!*alive) co_return;
          if (!answer) {
            log::warn("vovi missed a health ping; restarting");
            // Only the child this task watches, never a successor in the slot.
            std::shared_ptr<shell::ChildProcess> current = vovi_.take();
            if (current && current != child) vovi_.fill(std::move(current));
            child->kill();
            co_return;
          }
        }
      },
      asio::detached);

  // Standard error is logged as it comes, beside the output reader.
  asio::co_spawn(
      ex,
      [child]() -> asio::awaitable<void> {
        std::array<char, 8192> buf;
        // One record per line, as every other record is, however the reads
        // cut it.
        LineJoiner lines;
        const auto record = [](std::string_view raw) {
          const std::string text = utf8::sanitized(raw);
          const std::string_view line = text;
          const std::string_view kept = utf8::trim_white_space(line);
          if (kept.empty()) return;
          // Only the end is trimmed: leading indentation is vovi's own.
          log::info(std::string(line.data(), static_cast<std::size_t>(kept.data() + kept.size() - line.data())));
        };
        for (;;) {
          const std::size_t n = co_await child->read_stderr(buf);
          if (n == 0) {
            lines.finish(record);
            co_return;
          }
          lines.feed(std::string_view(buf.data(), n), record);
        }
      },
      asio::detached);

  // The process's own end ends this launch, even while a helper it left
  // behind still holds its output open.
  asio::co_spawn(
      ex, [child]() -> asio::awaitable<void> { co_await child->wait_exit(); }, asio::detached);

  FrameReader reader;
  Classifier classifier;
  Message message;
  std::vector<Message> batch;
  // Left uninitialised: only the pages a read fills cost memory.
  constexpr std::size_t kReadSize = 256 * 1024;
  const std::unique_ptr<char[]> buf(new char[kReadSize]);
  for (;;) {
    const std::size_t n = co_await child->read_stdout(std::span<char>(buf.get(), kReadSize));
    if (n == 0) break;
    bool secret = false;
    reader.feed(std::string_view(buf.get(), n), [&](std::string_view body) {
      if (classifier.classify(body, message)) batch.push_back(std::move(message));
    });
    for (Message& m : batch) {
      secret = secret || (m.kind == Kind::request && m.method.starts_with("secret."));
      inbound_.handle(m, child);
    }
    batch.clear();
    if (secret) {
      // A secret vovi sent stays nowhere in the reader's memory.
      reader.wipe_consumed();
      wipe_bytes(buf.get(), n);
    }
  }
  std::optional<int> code = co_await child->wait_exit();
  *alive = false;
  co_return code;
}

}  // namespace qor::sidecar
