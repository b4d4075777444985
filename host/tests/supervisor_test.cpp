#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <asio/detached.hpp>

#include "link_harness.hpp"
#include "rpc_host/rpc_error.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/launch.hpp"
#include "sidecar/line_joiner.hpp"
#include "sidecar/supervisor.hpp"
#include "sidecar/vovi.hpp"

namespace qor::sidecar {
namespace {

using namespace std::chrono_literals;
using qor::testing::eventually;
using qor::testing::LogLines;
using qor::testing::Runtime;

const std::filesystem::path kStandIn = std::filesystem::path(QOR_TEST_BIN_DIR) / "vovi";

// Durations scaled down 50 times, in the same proportions as the shipped ones.
SupervisorTimings quick() {
  // Against the SupervisorTimings defaults the Backoff test shows, 10ms first back-off stands for
  // 500ms, the 600ms cap for 30s and the 1200ms long run for a minute.
  SupervisorTimings t;
  t.health_interval = 300ms;
  t.health_limit = 200ms;
  t.first_backoff = 10ms;
  t.max_backoff = 600ms;
  t.long_run = 1200ms;
  return t;
}

// Default dispatch for requests vovi sends the host: every method is refused with JSON-RPC's
// method-not-found code.
DispatchOutcome unknown_method(std::string_view method, const nlohmann::json&) {
  return rpc_fail(-32601, "unknown method " + std::string(method));
}

// The link with the real stand-in daemon; each launch takes its switches
// from `switches(n)` for the n-th launch (from 0).
struct Link {
  // Members are built in declaration order, so vovi, shell and rt exist before inbound and
  // supervisor take them, and launches exists before the launch callback can run.
  explicit Link(std::function<std::vector<std::pair<std::string, std::string>>(int)> switches,
                SupervisorTimings timings = quick(), DispatchFn dispatch = unknown_method,
                std::filesystem::path program = kStandIn)
      : inbound(vovi, shell, std::move(dispatch), rt.pool.get_executor()),
        supervisor(vovi, inbound,
                   [this, switches, program] {
                     // Post-increment gives the first launch n = 0; launches counts every launch
                     // attempt, including ones whose program is missing.
                     auto env = switches(launches++);
                     env.emplace_back("VOVI_SIM_ASK_HOST", "0");
                     return shell::LaunchSpec{program, {"--relay"}, env};
                   },
                   timings) {
    // Set before run() is spawned, so no restart goes unrecorded; the mutex guards delays because
    // restart_delays() reads them from the test thread while the supervisor keeps appending.
    supervisor.on_restart = [this](Duration d) {
      std::lock_guard lock(mutex);
      delays.push_back(d);
    };
    asio::co_spawn(rt.io, supervisor.run(), asio::detached);
  }
  // The body runs before any member is destroyed, so vovi and the runtime stop while the
  // supervisor, inbound, shell and delays they touch still exist.
  ~Link() {
    vovi.stop();
    rt.stop();
  }

  // Returns a copy taken under the lock, so callers can index it while further restarts are
  // recorded.
  std::vector<Duration> restart_delays() {
    std::lock_guard lock(mutex);
    return delays;
  }
  // Turns the UI thread once; whether the pages have been sent a document.
  bool ui_turned_with_events() {
    // Events reach shell.events() only once posted UI work runs, so tests poll this inside
    // eventually().
    shell.run_pending();
    return !shell.events().empty();
  }

  LogLines log;
  Runtime rt;
  shell::HeadlessShell shell;
  Vovi vovi;
  Inbound inbound;
  // Atomic because the launch callback increments it while test threads read it.
  std::atomic<int> launches{0};
  Supervisor supervisor;
  std::mutex mutex;
  std::vector<Duration> delays;
};

// With default timings a quick failure doubles the delay from 500ms up to the 30s cap: 16s doubled
// is 32s, cut to 30s.
TEST(Backoff, SequenceResetsAndCap) {
  Backoff b{SupervisorTimings{}};
  std::vector<std::string> quick_failures;
  // Each call reports a one-second run, well short of the long-run mark, so nothing resets the
  // sequence.
  for (int i = 0; i < 9; ++i) quick_failures.push_back(short_duration(b.next(1, 1s)));
  EXPECT_EQ(quick_failures, (std::vector<std::string>{"500ms", "1s", "2s", "4s", "8s", "16s", "30s", "30s", "30s"}));
  EXPECT_EQ(short_duration(b.next(3, 1s)), "0ns") << "exit code 3 restarts at once";
  // No exit code, as for a killed process, starts again from the first back-off after the reset
  // exit code 3 made.
  EXPECT_EQ(short_duration(b.next(std::nullopt, 1s)), "500ms") << "and resets the back-off";
  EXPECT_EQ(short_duration(b.next(1, 1s)), "1s");
  EXPECT_EQ(short_duration(b.next(1, 60s)), "500ms") << "a run of a minute resets";
  EXPECT_EQ(short_duration(b.next(1, 1s)), "1s");
}

// Whole units print plainly, a fraction of a second prints as 1.5s, and values below a second
// print in ms.
TEST(Backoff, ShortDurations) {
  EXPECT_EQ(short_duration(0ns), "0ns");
  EXPECT_EQ(short_duration(500ms), "500ms");
  EXPECT_EQ(short_duration(1500ms), "1.5s");
  EXPECT_EQ(short_duration(30s), "30s");
  EXPECT_EQ(short_duration(10ms), "10ms");
}

// QOR_ORIGIN holds only spaces and is dropped, while QOR_RELAY_URL is passed with its spaces kept;
// QOR_IDENTITY is always keychain; the data folder is roaming_dir/app_id and the tasks folder
// home/qor/tasks.
TEST(LaunchEnvironment, OriginAndRelayPassedOnlyWhenNotBlank) {
  LaunchFacts facts;
  std::map<std::string, std::string> host_env = {{"QOR_ORIGIN", "   "}, {"QOR_RELAY_URL", " wss://relay.test/v1 "}};
  facts.getenv = [&](const char* name) -> std::optional<std::string> {
    auto it = host_env.find(name);
    if (it == host_env.end()) return std::nullopt;
    return it->second;
  };
  facts.roaming_dir = "/home/u/.local/share";
  facts.home = "/home/u";
  facts.current_dir = "/work";
  facts.app_id = "app.qor.desktop.host";
  facts.version = "1.1.5";
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(launch_environment(facts), (Env{{"QOR_RELAY_URL", " wss://relay.test/v1 "},
                                            {"QOR_IDENTITY", "keychain"},
                                            {"QOR_DATA_DIR", "/home/u/.local/share/app.qor.desktop.host"},
                                            {"QOR_TASKS_DIR", "/home/u/qor/tasks"},
                                            {"QOR_APP_VERSION", "1.1.5"},
                                            {"QOR_PANEL_DIR", "/home/u/.local/share/app.qor.desktop.host/browser-panel"}}));

  // The host's QOR_IDENTITY=dev is ignored; with no roaming_dir the data folder falls back to
  // current_dir/qor, the empty home makes the tasks folder /work/qor/tasks, and QOR_PANEL_DIR is
  // left out.
  host_env = {{"QOR_ORIGIN", "https://qor.example"}, {"QOR_IDENTITY", "dev"}};
  facts.roaming_dir.reset();
  facts.home = "";
  EXPECT_EQ(launch_environment(facts), (Env{{"QOR_ORIGIN", "https://qor.example"},
                                            {"QOR_IDENTITY", "keychain"},
                                            {"QOR_DATA_DIR", "/work/qor"},
                                            {"QOR_TASKS_DIR", "/work/qor/tasks"},
                                            {"QOR_APP_VERSION", "1.1.5"}}));
}

using Switches = std::vector<std::pair<std::string, std::string>>;

TEST(Supervisor, RelaysStateToPagesAndTrayInArrivalOrder) {
  Link link([](int) { return std::vector<std::pair<std::string, std::string>>{{"VOVI_SIM_STAGE_MS", "60000"}}; });
  ASSERT_TRUE(eventually([&] { return link.ui_turned_with_events(); }));
  const auto events = link.shell.events();
  EXPECT_EQ(events[0].name, "qor://state");
  EXPECT_NE(events[0].payload.find("\"stage\":\"unpaired\""), std::string::npos);
  // The pages' last event carries the same text the Vovi object holds as its last state.
  EXPECT_EQ(link.vovi.last_state().value(), events.back().payload);
  // The first refresh is the offline look, then the document as received.
  ASSERT_TRUE(eventually([&] { return link.shell.tray_refreshes().size() >= 1; }));
  EXPECT_EQ(link.shell.tray_refreshes().back(), events.back().payload);

  const Answer state = link.rt.await(link.vovi.call("state.get", nlohmann::json::object()));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(nlohmann::json::parse(*state)["pairing"]["stage"], "unpaired");

  // pairing.start is answered first; the stage change to code arrives later as a new state
  // document.
  const Answer pairing = link.rt.await(link.vovi.call("pairing.start", nlohmann::json::object()));
  ASSERT_TRUE(pairing);
  ASSERT_TRUE(eventually([&] { return link.vovi.last_state()->find("\"stage\":\"code\"") != std::string::npos; }));
}

// Launch 0 exits with code 3 and gets delay 0; every later launch crashes at start, so delays
// double from 10ms: 10, 20, 40, 80, 160, 320, then 640 cut to the 600ms cap.
TEST(Supervisor, ExitCodeThreeRestartsAtOnceThenQuickFailuresBackOff) {
  Link link([](int n) {
    if (n == 0) return std::vector<std::pair<std::string, std::string>>{{"VOVI_SIM_EXIT_CODE", "3"}};
    return std::vector<std::pair<std::string, std::string>>{{"VOVI_SIM_CRASH_AT_START", "1"}};
  });
  // Eight delays: the one after exit code 3 plus seven back-offs.
  ASSERT_TRUE(eventually([&] { return link.restart_delays().size() >= 8; }));
  const auto d = link.restart_delays();
  EXPECT_EQ(d[0], 0ns);
  const std::vector<Duration> expected = {10ms, 20ms, 40ms, 80ms, 160ms, 320ms, 600ms};
  EXPECT_EQ(std::vector<Duration>(d.begin() + 1, d.begin() + 8), expected);
  EXPECT_GE(link.log.count("vovi exited (Some(3)); restarting in 0ns"), 1);
  EXPECT_GE(link.log.count("vovi exited (Some(1)); restarting in 10ms"), 1);
  EXPECT_GE(link.log.count("vovi (stand-in): crashing at start as asked"), 1) << "its standard error is logged";
}

// Launch 0 crashes for a 10ms delay; each later launch runs 1500ms, past the 1200ms long-run mark,
// before exiting 1, so its delay falls back to 10ms instead of doubling to 20ms and 40ms.
TEST(Supervisor, LongRunResetsTheBackOff) {
  Link link([](int n) {
    if (n == 0) return std::vector<std::pair<std::string, std::string>>{{"VOVI_SIM_CRASH_AT_START", "1"}};
    return std::vector<std::pair<std::string, std::string>>{{"VOVI_SIM_EXIT_CODE", "1"},
                                                             {"VOVI_SIM_EXIT_AFTER_MS", "1500"}};
  });
  ASSERT_TRUE(eventually([&] { return link.restart_delays().size() >= 3; }));
  const auto d = link.restart_delays();
  EXPECT_EQ(d[0], 10ms);
  EXPECT_EQ(d[1], 10ms) << "ran past the long-run mark";
  EXPECT_EQ(d[2], 10ms);
}

TEST(Supervisor, MissedPingKillsAndRestarts) {
  Link link([](int) { return std::vector<std::pair<std::string, std::string>>{{"VOVI_SIM_IGNORE_PING", "1"}}; });
  ASSERT_TRUE(eventually([&] { return link.restart_delays().size() >= 1; }));
  EXPECT_EQ(link.log.count("vovi missed a health ping; restarting"), 1);
  EXPECT_EQ(link.log.count("vovi exited (None); restarting in 10ms"), 1) << "killed, so no exit code";
  EXPECT_TRUE(eventually([&] { return link.launches.load() >= 2; }));
}

// The host quits while vovi waits to be launched again: nothing is launched
// after the wait, so what the launch refers to may go with the host.
TEST(Supervisor, AQuitDuringTheWaitBeforeARestartLaunchesNothingMore) {
  // A 500ms first back-off leaves time to call shut_down while the supervisor is still waiting to
  // relaunch.
  SupervisorTimings t = quick();
  t.first_backoff = 500ms;
  Link link([](int) { return std::vector<std::pair<std::string, std::string>>{{"VOVI_SIM_CRASH_AT_START", "1"}}; },
            t);
  ASSERT_TRUE(eventually([&] { return link.restart_delays().size() >= 1; }));
  link.supervisor.shut_down();
  // One second outlasts the 500ms wait, so a relaunch would have happened by now if the quit had
  // not stopped it.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(link.launches.load(), 1);
}

TEST(Supervisor, AnsweredPingsKeepVoviRunning) {
  Link link([](int) { return std::vector<std::pair<std::string, std::string>>{}; });
  // 1200ms spans four 300ms health intervals, each ping answered in time.
  std::this_thread::sleep_for(1200ms);  // four health intervals
  EXPECT_TRUE(link.restart_delays().empty());
  EXPECT_EQ(link.log.count("missed a health ping"), 0);
}

// Each failed start counts as an exit without a code and is retried with back-off; with no process
// running, calls fail at once with a fixed text.
TEST(Supervisor, MissingProgramIsLoggedAndRetriedWhileTheHostRuns) {
  Link link([](int) { return std::vector<std::pair<std::string, std::string>>{}; }, quick(), unknown_method,
            "/nonexistent/vovi");
  ASSERT_TRUE(eventually([&] { return link.restart_delays().size() >= 3; }));
  EXPECT_GE(link.log.count("vovi binary missing: "), 3);
  EXPECT_GE(link.log.count("vovi exited (None); restarting in"), 3);
  const Answer a = link.rt.await(link.vovi.call("state.get", nlohmann::json::object()));
  EXPECT_EQ(a.error(), "vovi is not running");
}

// The file exists but is neither executable nor a program, so the start fails with a different log
// text than a missing binary.
TEST(Supervisor, ProgramThatCannotStartIsLogged) {
  const auto dir = std::filesystem::temp_directory_path() / "qor-not-executable";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "vovi") << "not a program";
  std::filesystem::permissions(dir / "vovi", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Link link([](int) { return std::vector<std::pair<std::string, std::string>>{}; }, quick(), unknown_method,
            dir / "vovi");
  ASSERT_TRUE(eventually([&] { return link.restart_delays().size() >= 1; }));
  EXPECT_GE(link.log.count("vovi failed to start: "), 1);
}

// Lines vovi writes together arrive in one read; each is still a record
// of its own, its indentation kept.
TEST(Supervisor, EachLineVoviWritesIsOneRecord) {
  // The script writes to standard error, whose lines are logged: the first two in one write, the
  // third split across a 0.3s pause, and its final sleep keeps it running after that.
  const auto dir = std::filesystem::temp_directory_path() / "qor-two-lines";
  std::filesystem::create_directories(dir);
  // The third line comes in two writes, apart in time: two reads.
  std::ofstream(dir / "vovi") << "#!/bin/sh\nprintf 'first line\\n  second line \\n\\n' >&2\n"
                                 "printf 'third ' >&2\nsleep 0.3\nprintf 'line\\n' >&2\nsleep 1\n";
  std::filesystem::permissions(dir / "vovi", std::filesystem::perms::owner_all);
  Link link([](int) { return std::vector<std::pair<std::string, std::string>>{}; }, quick(), unknown_method,
            dir / "vovi");
  ASSERT_TRUE(eventually([&] { return link.log.count("second line") > 0; }));
  const auto lines = link.log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "first line"), 1);
  // The leading spaces are kept and the trailing space is dropped.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "  second line"), 1);
  ASSERT_TRUE(eventually([&] { return link.log.count("third line") > 0; }));
  const auto later = link.log.lines();
  EXPECT_EQ(std::count(later.begin(), later.end(), "third line"), 1);
  EXPECT_EQ(std::count(later.begin(), later.end(), "third"), 0) << "a line cut by the reads was logged in pieces";
}

// With a bound of 8, "ab" plus "cdefghijk" is cut at eight bytes into "abcdefgh", the line feed
// then ends "ijk", and "xy" plus "z" wait for finish().
TEST(Supervisor, ALineWithoutEndIsCutAtItsBound) {
  std::vector<std::string> got;
  LineJoiner lines(8);
  const auto keep = [&](std::string_view l) { got.emplace_back(l); };
  lines.feed("ab", keep);
  lines.feed("cdefghijk\nxy", keep);
  lines.feed("z", keep);
  EXPECT_EQ(got, (std::vector<std::string>{"abcdefgh", "ijk"}));
  lines.finish(keep);
  EXPECT_EQ(got.back(), "xyz") << "the last line without its line feed";
}

// One JSON value that is not a JSON-RPC message is logged once; the rest of the garbage is neither
// logged under that text nor a reason to restart, and state.get still works.
TEST(Supervisor, GarbageFromVoviIsShruggedOff) {
  Link link([](int) {
    return std::vector<std::pair<std::string, std::string>>{{"VOVI_SIM_GARBAGE", "1"}, {"VOVI_SIM_STAGE_MS", "60000"}};
  });
  ASSERT_TRUE(eventually([&] { return link.ui_turned_with_events(); }));
  EXPECT_EQ(link.log.count("vovi sent an invalid JSON-RPC message"), 1) << "the one JSON value that is no message";
  const Answer a = link.rt.await(link.vovi.call("state.get", nlohmann::json::object()));
  EXPECT_TRUE(a);
  EXPECT_TRUE(link.restart_delays().empty());
}

// panel.show is answered from the runtime side before the UI thread runs; the window work it
// posts, open / then panel, runs only at run_pending().
TEST(Supervisor, PanelShowIsAnsweredAtOnceAndItsWindowWorkPosted) {
  Link link([](int) { return std::vector<std::pair<std::string, std::string>>{{"VOVI_SIM_PANEL", "1"}}; });
  ASSERT_TRUE(eventually([&] { return link.log.count("panel.show answered {\"shown\":true}") == 1; }));
  EXPECT_TRUE(link.shell.window_calls().empty()) << "not yet run: the UI thread has not turned";
  link.shell.run_pending();
  EXPECT_EQ(link.shell.window_calls(), (std::vector<std::string>{"open /", "panel"}));
}

TEST(Supervisor, RequestsFromVoviAreDispatchedAndAnsweredEvenWhenTheHandlerThrows) {
  std::atomic<int> calls{0};
  auto dispatch = [&](std::string_view method, const nlohmann::json&) -> DispatchOutcome {
    ++calls;
    if (method == "identity.status") throw std::runtime_error("boom");
    return nlohmann::json{{"home", "/home/test"}, {"documents", nullptr}, {"desktop", nullptr},
                          {"downloads", nullptr}, {"oneDrive", nullptr}, {"platform", "linux"}};
  };
  Link link([](int) { return std::vector<std::pair<std::string, std::string>>{{"VOVI_SIM_ASK_HOST", "1"}}; }, quick(),
            dispatch);
  ASSERT_TRUE(eventually([&] { return link.log.count("the host could not report the device key: ") == 1; }));
  EXPECT_EQ(link.log.count("the host could not report the device key: internal error"), 1);
  EXPECT_EQ(calls.load(), 3) << "known folders, the refresh token and the key";
}

TEST(Supervisor, ExitIsNoticedWhileAHelperHoldsTheOutputOpen) {
  SupervisorTimings t = quick();
  t.health_interval = 60s;  // only the exit may end this launch
  Link link(
      [](int n) {
        if (n > 0) return Switches{};
        return Switches{{"VOVI_SIM_IGNORE_PING", "1"}, {"VOVI_SIM_EXIT_CODE", "1"},
                        {"VOVI_SIM_EXIT_AFTER_MS", "400"}, {"VOVI_SIM_HOLD_OUTPUT", "20"}};
      },
      t);
  ASSERT_TRUE(eventually([&] { return link.vovi.last_state().has_value(); }));
  // Never answered by this vovi: it waits until the launch ends.
  auto waiting = link.rt.start(link.vovi.call("health.ping", nlohmann::json::object(), 15s));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the helper's 20 s must not delay the restart";
  EXPECT_EQ(waiting.get().error(), "vovi restarted");
  EXPECT_TRUE(eventually([&] { return link.launches.load() >= 2; }, 5s));
  EXPECT_EQ(link.log.count("vovi exited (Some(1)); restarting in 10ms"), 1);
}

// The first launch stops reading and floods 5000 messages, so pings go unanswered and it is
// killed; later launches behave normally.
TEST(Supervisor, VoviThatStopsReadingIsReplacedWhileTheRuntimeTurns) {
  Link link([](int n) {
    if (n == 0) return Switches{{"VOVI_SIM_DEAF_FLOOD", "5000"}, {"VOVI_SIM_STAGE_MS", "60000"}};
    return Switches{{"VOVI_SIM_STAGE_MS", "60000"}};
  });
  ASSERT_TRUE(eventually([&] { return link.log.count("vovi missed a health ping; restarting") >= 1; }));
  ASSERT_TRUE(eventually([&] { return link.launches.load() >= 2; }));
  // The successor's state reaches the pages and its calls are answered.
  ASSERT_TRUE(eventually([&] {
    link.shell.run_pending();
    const auto events = link.shell.events();
    return !events.empty() && link.restart_delays().size() >= 1;
  }));
  Answer a;
  // Retried because an early call may still reach a launch that is not yet ready to answer.
  ASSERT_TRUE(eventually([&] {
    a = link.rt.await(link.vovi.call("state.get", nlohmann::json::object()));
    return a.ok();
  }));
}

// Forty state documents arrive while the UI thread stands still; at most one piece of UI work
// waits, and running it sends only the newest document.
TEST(Supervisor, FloodOfLargeDocumentsKeepsOnlyTheNewestForTheUi) {
  Link link([](int) { return Switches{{"VOVI_SIM_STATE_FLOOD", "40"}, {"VOVI_SIM_STAGE_MS", "60000"}}; });
  // The UI thread does not turn while all forty arrive.
  ASSERT_TRUE(eventually([&] {
    const auto s = link.vovi.last_state();
    return s && s->find("\"flood\":40") != std::string::npos;
  }));
  EXPECT_LE(link.shell.pending_work(), 1u);
  link.shell.run_pending();
  const auto events = link.shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload.find("\"flood\":40"), std::string::npos);
}

TEST(Supervisor, LaunchEnvironmentReachesVovi) {
  const auto file = std::filesystem::temp_directory_path() / "qor-env-seen";
  std::filesystem::remove(file);
  const auto env = launch_environment(current_launch_facts());
  Link link([&](int) {
    auto e = env;
    e.emplace_back("VOVI_SIM_ENV_FILE", file.string());
    return e;
  });
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; }));
  std::this_thread::sleep_for(50ms);
  std::ifstream in(file);
  std::stringstream seen;
  seen << in.rdbuf();
  EXPECT_NE(seen.str().find("QOR_IDENTITY=keychain\n"), std::string::npos);
  EXPECT_NE(seen.str().find("QOR_APP_VERSION=1.1.5\n"), std::string::npos);
}

}  // namespace
}  // namespace qor::sidecar
