// A bounded soak of the daemon link: a vovi that in turn publishes floods of
// state, crashes, hangs, writes garbage and stops reading, while the pages'
// commands keep coming. Every command ends with vovi's answer or one of the
// link's own failure texts, and the host stays up. QOR_SOAK_SECONDS makes it
// longer (default 45); the memory figures are printed for the record.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "command_harness.hpp"
#include "linux/allocator.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/supervisor.hpp"

namespace qor::sidecar {
namespace {

using namespace std::chrono_literals;
using Switches = std::vector<std::pair<std::string, std::string>>;

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// What each launch of vovi does, in turn.
Switches misbehaviour(int launch) {
  switch (launch % 6) {
    case 0: return {{"VOVI_SIM_STATE_FLOOD", "30"}, {"VOVI_SIM_EXIT_CODE", "1"}, {"VOVI_SIM_EXIT_AFTER_MS", "1500"}};
    case 1: return {{"VOVI_SIM_IGNORE_PING", "1"}};
    case 2: return {{"VOVI_SIM_GARBAGE", "1"}, {"VOVI_SIM_EXIT_CODE", "3"}, {"VOVI_SIM_EXIT_AFTER_MS", "1000"}};
    case 3: return {{"VOVI_SIM_DEAF_FLOOD", "3000"}};
    case 4: return {{"VOVI_SIM_CRASH_AT_START", "1"}};
    default: return {{"VOVI_SIM_HOLD_OUTPUT", "3"}, {"VOVI_SIM_EXIT_CODE", "0"}, {"VOVI_SIM_EXIT_AFTER_MS", "1200"}};
  }
}

// The pages and the tray, counting what they are given and keeping nothing,
// so that the figures are the host's own.
class CountingShell : public shell::Shell {
 public:
  void post_to_ui(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  void emit_all(std::string_view, std::string) override { ++events; }
  void refresh_tray(std::string) override { ++trays; }
  void open_main_window(std::string_view) override {}
  void show_panel() override {}
  void run_pending() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queue_);
    }
    for (auto& w : batch) w();
  }
  std::atomic<int> events{0}, trays{0};

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
};

class Soak : public qor::testing::CommandHarness {};

TEST_F(Soak, CommandsGetAnAnswerOrALinkFailureWhateverVoviDoes) {
  const char* env = std::getenv("QOR_SOAK_SECONDS");
  const auto length = std::chrono::seconds(env != nullptr ? std::max(5, std::atoi(env)) : 45);
  vovi.stop();  // the harness's own stand-in gives way to the supervised one
  // As the host's start-up does: large blocks (state documents) go back to
  // the system when freed instead of staying in the allocator's heaps.
  platform::keep_large_blocks_out_of_the_heap();

  SupervisorTimings t;
  t.health_interval = 400ms;
  t.health_limit = 300ms;
  t.first_backoff = 10ms;
  t.max_backoff = 200ms;
  t.long_run = 5s;
  CountingShell shell;
  Inbound inbound(vovi, shell, [](std::string_view, const nlohmann::json&) -> DispatchOutcome {
    return nlohmann::json::object();
  }, runtime.pool.get_executor());
  std::atomic<int> launches{0};
  const auto data = std::filesystem::temp_directory_path() / ("qor-soak-" + std::to_string(::getpid()));
  Supervisor supervisor(vovi, inbound, [&] {
    Switches env = misbehaviour(launches++);
    env.emplace_back("VOVI_SIM_ASK_HOST", "0");
    env.emplace_back("VOVI_SIM_STAGE_MS", "300");
    env.emplace_back("QOR_DATA_DIR", data.string());
    return shell::LaunchSpec{std::filesystem::path(QOR_TEST_BIN_DIR) / "vovi", {"--relay"}, env};
  }, t);
  auto supervising = asio::co_spawn(runtime.io, supervisor.run(), asio::use_future);

  // The UI thread turns now and then, as a busy one would.
  std::atomic<bool> done{false};
  std::thread ui([&] {
    while (!done) {
      shell.run_pending();
      std::this_thread::sleep_for(20ms);
    }
  });

  // "Broken pipe" is the pipe's own text: vovi ended after the command took
  // it from the slot and before the frame was written.
  const std::set<std::string> link_failures = {"vovi is not running", "vovi restarted",
                                               "vovi is not reading its input", "Broken pipe"};
  std::map<std::string, int> outcomes;
  const long rss_before = rss_kb();
  const auto until = std::chrono::steady_clock::now() + length;
  int sent = 0;
  while (std::chrono::steady_clock::now() < until) {
    const auto* state = table.find("qor_state_get");
    const auto* stop = table.find("qor_task_stop");
    auto a = runtime.start(state->on_runtime(*context, nlohmann::json::object()));
    auto b = runtime.start(stop->on_runtime(*context, {{"taskId", "6f1d2c3b-4a59-4e7d-8c21-0b9a8f7e6d5c"}}));
    for (auto* f : {&a, &b}) {
      ASSERT_EQ(f->wait_for(40s), std::future_status::ready) << "a command never ended";
      const commands::Outcome o = f->get();
      ++sent;
      if (o.ok()) {
        ++outcomes["answered"];
      } else if (link_failures.count(o.error()) || o.error().starts_with("vovi did not answer ") ||
                 o.error() == "unknown task") {
        ++outcomes[o.error().starts_with("vovi did not answer ") ? "vovi did not answer" : o.error()];
      } else {
        ADD_FAILURE() << "unexpected outcome: " << o.error();
      }
    }
    std::this_thread::sleep_for(30ms);
  }
  const long rss_after = rss_kb();
  supervisor.shut_down();
  vovi.stop();
  // Its task ends before what it refers to goes, whatever it was doing.
  EXPECT_EQ(supervising.wait_for(10s), std::future_status::ready) << "vovi was launched again after the quit";
  done = true;
  ui.join();
  std::filesystem::remove_all(data);

  std::printf("soak: %d commands over %lld s, %d launches of vovi, %d state deliveries; RSS %ld -> %ld KiB\n", sent,
              static_cast<long long>(length.count()), launches.load(), shell.events.load(), rss_before, rss_after);
  for (const auto& [what, n] : outcomes) std::printf("  %-32s %d\n", what.c_str(), n);
  EXPECT_GT(outcomes["answered"], 0) << "vovi answered between its misdeeds";
  EXPECT_GE(launches.load(), 6) << "every misbehaviour came round";
}

}  // namespace
}  // namespace qor::sidecar
