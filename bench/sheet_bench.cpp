// The tray sheet on a click: from the tray's Activate (a call on the session
// bus, as a panel makes it) to the page's mark that it has painted the
// current document. Three kinds of show: the first after the host started,
// a warm show again after the user closed it, and a show after the hidden
// sheet gave back its page. Each round is a new host (its own web context).
// Run under an X server and a session bus:
//   dbus-run-session -- xvfb-run -a build/bench/sheet_bench [rounds]
// Prints a table, and one JSON line per figure next to its goal.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "../host/tests/gtk_pump.hpp"
#include "base/log.hpp"
#include "lib/commands.hpp"
#include "linux/shell/host_ui.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/supervisor.hpp"
#include "sidecar/vovi.hpp"
#include "tray_watcher.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qor::testing::pump_for;
using qor::testing::pump_until;
using qor::testing::run_js;

// How long the bench lets the closed sheet wait before its page is released.
constexpr auto kReleaseAfter = 400ms;

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The wall-clock moment of the page's last painted mark; 0 for none.
double painted_at(qor::platform::HostUi& ui) {
  WebKitWebView* view = ui.gtk().webview_handle("sheet");
  if (view == nullptr) return 0;
  const auto out = run_js(view,
                          "const m = performance.getEntriesByName('qor:painted');"
                          "return m.length ? performance.timeOrigin + m[m.length - 1].startTime : 0;");
  return std::atof(out.c_str());
}

// Clicks the tray item from another thread, as the panel's process would,
// and waits for the sheet to say it has painted; the milliseconds between,
// or a negative figure when it never did.
double click_to_painted(qor::bench::TrayWatcher& watcher, qor::platform::HostUi& ui) {
  const double clicked = wall_ms();
  std::thread click([&] { watcher.click_last_item(); });
  double painted = 0;
  pump_until([&] { return (painted = painted_at(ui)) > clicked; }, 15s);
  click.join();
  return painted > clicked ? painted - clicked : -1;
}

void close_sheet(qor::platform::HostUi& ui) {
  if (GtkWidget* w = ui.gtk().window_handle("sheet")) gtk_window_close(GTK_WINDOW(w));
}

// One host from its start: prints "kind milliseconds" per show ("missed" for
// a show that never painted).
int one_round() {
  constexpr int kWarm = 20, kReleased = 8;
  if (!qor::platform::GtkShell::init()) {
    std::fprintf(stderr, "sheet_bench: needs an X display (xvfb-run) and a session bus\n");
    return 2;
  }
  qor::log::set_max_level(qor::log::Level::error);
  const fs::path scratch = fs::temp_directory_path() / ("qor-sheet-bench-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);

  qor::bench::TrayWatcher watcher;
  asio::io_context io{1};
  auto work = asio::make_work_guard(io);
  asio::thread_pool pool(2);
  std::thread runtime([&] { io.run(); });
  auto note = [](const char* kind, double ms) {
    if (ms < 0) std::printf("missed %s\n", kind);
    else std::printf("%s %.2f\n", kind, ms);
  };
  {
    qor::sidecar::Vovi vovi;
    qor::platform::HostUiOptions options;
    options.commands = qor::commands::host_commands();
    options.app_data_dir = scratch / "data";
    options.env_origin = [] { return std::optional<std::string>("http://127.0.0.1:9"); };
    options.hidden_keep = kReleaseAfter;
    auto ui = std::make_unique<qor::platform::HostUi>(vovi, io.get_executor(), std::move(options));
    qor::sidecar::Inbound inbound(vovi, *ui, [](std::string_view, const nlohmann::json&) -> qor::DispatchOutcome {
      return nlohmann::json::object();
    }, pool.get_executor());
    qor::sidecar::Supervisor supervisor(vovi, inbound, [&] {
      return qor::shell::LaunchSpec{fs::path(QOR_BENCH_BIN_DIR) / "vovi",
                                    {},
                                    {{"VOVI_SIM_ASK_HOST", "0"}, {"QOR_DATA_DIR", (scratch / "vovi").string()}}};
    });
    asio::co_spawn(io, supervisor.run(), asio::detached);
    // The item on the bus and vovi's first document in: the host is up.
    pump_until([&] { return watcher.last_registration() != 0 && vovi.last_state().has_value(); }, 30s);
    pump_for(500ms);

    note("first", click_to_painted(watcher, *ui));
    for (int i = 0; i < kWarm; ++i) {
      close_sheet(*ui);
      pump_for(150ms);
      note("warm", click_to_painted(watcher, *ui));
    }
    for (int i = 0; i < kReleased; ++i) {
      close_sheet(*ui);
      pump_until([&] { return ui->gtk().window_handle("sheet") == nullptr; }, kReleaseAfter + 5s);
      // The page's process ends after its view: let it go before the click.
      pump_for(500ms);
      note("released", click_to_painted(watcher, *ui));
    }
    supervisor.shut_down();
    vovi.stop();
    pump_for(200ms);
    io.stop();
    runtime.join();
    pool.join();
  }
  fs::remove_all(scratch);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--round") return one_round();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto self = fs::read_symlink("/proc/self/exe").string();
  std::map<std::string, std::vector<double>> shows;
  int missed = 0;
  for (int round = 0; round < rounds; ++round) {
    FILE* child = ::popen((self + " --round").c_str(), "r");
    if (child == nullptr) return 2;
    char kind[32];
    double ms = 0;
    char line[128];
    while (std::fgets(line, sizeof line, child) != nullptr) {
      if (std::sscanf(line, "missed %31s", kind) == 1) ++missed;
      else if (std::sscanf(line, "%31s %lf", kind, &ms) == 2) shows[kind].push_back(ms);
    }
    if (::pclose(child) != 0) ++missed;
  }

  struct Goal {
    const char* kind;
    const char* label;
    double goal;
  };
  const Goal goals[] = {{"first", "first show after start", 250},
                        {"warm", "warm show again", 50},
                        {"released", "show after the page was released", 250}};
  std::printf("the tray sheet from a click to its page painted, %d rounds (ms)\n", rounds);
  std::printf("%-34s %6s %8s %8s %8s %8s\n", "", "shows", "median", "p95", "max", "goal p95");
  for (const auto& g : goals) {
    const auto& v = shows[g.kind];
    std::printf("%-34s %6zu %8.1f %8.1f %8.1f %8.0f\n", g.label, v.size(), percentile(v, 0.5), percentile(v, 0.95),
                percentile(v, 1.0), g.goal);
  }
  if (missed > 0) std::printf("(%d shows never painted within 15 s, or a round failed)\n", missed);
  for (const auto& g : goals) {
    const double p95 = percentile(shows[g.kind], 0.95);
    std::printf("{\"bench\":\"sheet\",\"figure\":\"%s, p95 ms\",\"value\":%.1f,\"median\":%.1f,\"goal\":%.0f,\"met\":%s}\n",
                g.label, p95, percentile(shows[g.kind], 0.5), g.goal, p95 <= g.goal ? "true" : "false");
  }
  return missed > 0 ? 1 : 0;
}
