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
#include <atomic>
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

#include "bench_host.hpp"
#include "figures.hpp"
#include "../host/tests/fake_screen_saver.hpp"
#include "../host/tests/gtk_pump.hpp"
#include "base/log.hpp"
#include "lib/commands.hpp"
#include "gtk_host_ui.hpp"
#include "linux/allocator.hpp"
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

// How long the bench lets the closed sheet wait before its page is released:
// longer than the wait before the first click, as the host's five minutes
// are, so that the first click meets the page made ahead at start.
constexpr auto kReleaseAfter = 3000ms;
// The first click comes this long after the host is up (its icon on the bus
// and vovi's first document in): a user's first click after signing in
// comes later still. A round with --at-once clicks at half a second instead.
constexpr auto kFirstClickAfter = 2200ms;
// How long before the click the host learns that one is coming, where the
// tray tells it (the press before the release on an XEmbed tray).
constexpr auto kPressBeforeRelease = 100ms;
// How long before the click the pointer comes to rest on the icon, for the
// shows the host may foresee from the pointer.
constexpr auto kPointerBeforeClick = 300ms;
// How long after the screen is unlocked the click comes: a user back at the
// desktop looking first at what waits for them.
constexpr auto kUnlockBeforeClick = 1000ms;

// Puts the pointer somewhere on the X server's screen (logical pixels).
void pointer_to(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gdk_device_warp(pointer, gdk_display_get_default_screen(display), x, y);
  gdk_display_flush(display);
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

// Where one show's time went, each a moment after the click (ms; 0: not seen).
struct Parts {
  double handled = 0;    // the click's call answered: the host's handler has run
  double mapped = 0;     // the sheet's window on screen
  double committed = 0;  // its page's document committed (a made page only)
  double finished = 0;   // its page's load event (a made page only)
};

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* at = static_cast<std::pair<Parts*, double>*>(data);
  const double now = wall_ms() - at->second;
  if (event == WEBKIT_LOAD_COMMITTED) at->first->committed = now;
  if (event == WEBKIT_LOAD_FINISHED) at->first->finished = now;
}

// The page's own moments after the click, read once it has painted: its
// navigation's start, the response in, the script run (DOMContentLoaded)
// and its first paint, each as the page's clock has it.
std::string page_parts(WebKitWebView* view, double clicked) {
  char body[768];
  std::snprintf(body, sizeof body,
                "const t = performance.timing, c = %.3f, o = performance.timeOrigin;"
                "const f = performance.getEntriesByName('first-contentful-paint');"
                "const r = (v) => v ? (v - c).toFixed(0) : '-';"
                "return 'start ' + r(t.navigationStart) + ' response ' + r(t.responseEnd) + ' script-done ' +"
                " r(t.domContentLoadedEventEnd) + ' first-paint ' + (f.length ? r(o + f[0].startTime) : '-');",
                clicked);
  return run_js(view, body);
}

// Clicks the tray item from another thread, as the panel's process would,
// and waits for the sheet to say it has painted; the milliseconds between,
// or a negative figure when it never did. The page is asked for its mark
// only once it has loaded: asking sooner would send a script into a page
// still starting, and time that too.
double click_to_painted(qor::bench::TrayWatcher& watcher, qor::platform::HostUi& ui, const char* kind) {
  WebKitWebView* before = ui.gtk().webview_handle("sheet");
  Parts parts;
  const double clicked = wall_ms();
  std::pair<Parts*, double> at{&parts, clicked};
  std::atomic<double> handled{0};
  std::thread click([&] {
    watcher.click_last_item();
    handled = wall_ms() - clicked;
  });
  double painted = 0;
  WebKitWebView* watched = nullptr;
  pump_until(
      [&] {
        WebKitWebView* view = ui.gtk().webview_handle("sheet");
        if (view != nullptr && view != before && watched == nullptr) {
          watched = view;
          g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &at);
        }
        GtkWidget* window = ui.gtk().window_handle("sheet");
        if (parts.mapped == 0 && window != nullptr && gtk_widget_get_mapped(window)) parts.mapped = wall_ms() - clicked;
        if (watched != nullptr && parts.finished == 0) return false;
        return (painted = painted_at(ui)) > clicked;
      },
      15s);
  click.join();
  parts.handled = handled;
  if (watched != nullptr) {
    g_signal_handlers_disconnect_by_data(watched, &at);
    std::fprintf(stderr, "%s: painted %.0f handled %.0f mapped %.0f committed %.0f finished %.0f | %s\n", kind,
                 painted - clicked, parts.handled, parts.mapped, parts.committed, parts.finished,
                 page_parts(watched, clicked).c_str());
  }
  return painted > clicked ? painted - clicked : -1;
}

void close_sheet(qor::platform::HostUi& ui) {
  if (GtkWidget* w = ui.gtk().window_handle("sheet")) gtk_window_close(GTK_WINDOW(w));
}

// One host from its start: prints "kind milliseconds" per show ("missed" for
// a show that never painted).
int one_round(bool at_once) {
  constexpr int kWarm = 20, kReleased = 8;
  // As the host's start does, before anything is allocated.
  qor::platform::keep_large_blocks_out_of_the_heap();
  if (!qor::platform::GtkShell::init()) {
    std::fprintf(stderr, "sheet_bench: needs an X display (xvfb-run) and a session bus\n");
    return 2;
  }
  qor::log::set_max_level(qor::log::Level::error);
  const fs::path scratch = bench_scratch("qor-sheet-bench");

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
    qor::platform::HostUiOptions options = bench_host_options(scratch);
    options.hidden_keep = kReleaseAfter;
    // A host started at sign-in, as a user's first click meets it.
    options.prepare_sheet_after = qor::tray::kPrepareSheetAtSignIn;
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
    if (at_once) {
      pump_for(500ms);
      note("at-once", click_to_painted(watcher, *ui, "at-once"));
    } else {
      pump_for(kFirstClickAfter);
      note("first", click_to_painted(watcher, *ui, "first"));
    }
    for (int i = 0; i < (at_once ? 0 : kWarm); ++i) {
      close_sheet(*ui);
      pump_for(150ms);
      note("warm", click_to_painted(watcher, *ui, "warm"));
    }
    // Released, the pointer nowhere near the icon: nothing foretells the click.
    pointer_to(1200, 700);
    for (int i = 0; i < (at_once ? 0 : kReleased); ++i) {
      close_sheet(*ui);
      pump_until([&] { return ui->gtk().window_handle("sheet") == nullptr; }, kReleaseAfter + 5s);
      // The page's process ends after its view: let it go before the click.
      pump_for(500ms);
      note("released", click_to_painted(watcher, *ui, "released"));
    }
    // Released, with the press seen before the release as a tray that
    // tells it does.
    for (int i = 0; i < (at_once ? 0 : kReleased); ++i) {
      close_sheet(*ui);
      pump_until([&] { return ui->gtk().window_handle("sheet") == nullptr; }, kReleaseAfter + 5s);
      pump_for(500ms);
      ui->tray().prepare_sheet();
      pump_for(kPressBeforeRelease);
      note("pressed", click_to_painted(watcher, *ui, "pressed"));
    }
    // Released, the pointer on the icon (where the panel said the last click
    // was) a while before the click.
    for (int i = 0; i < (at_once ? 0 : kReleased); ++i) {
      close_sheet(*ui);
      pump_until([&] { return ui->gtk().window_handle("sheet") == nullptr; }, kReleaseAfter + 5s);
      pointer_to(1200, 700);
      pump_for(500ms);
      pointer_to(qor::bench::TrayWatcher::kClickX, qor::bench::TrayWatcher::kClickY);
      pump_for(kPointerBeforeClick);
      note("pointed", click_to_painted(watcher, *ui, "pointed"));
    }
    // Released, the screen unlocked a while before the click.
    pointer_to(1200, 700);
    qor::testing::FakeScreenSaver screen_saver("org.freedesktop.ScreenSaver", true);
    for (int i = 0; i < (at_once ? 0 : kReleased); ++i) {
      close_sheet(*ui);
      pump_until([&] { return ui->gtk().window_handle("sheet") == nullptr; }, kReleaseAfter + 5s);
      pump_for(500ms);
      screen_saver.active(true);
      pump_for(200ms);
      screen_saver.active(false);
      pump_for(kUnlockBeforeClick);
      note("unlocked", click_to_painted(watcher, *ui, "unlocked"));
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
  if (argc == 2 && std::string(argv[1]) == "--round") return one_round(false);
  if (argc == 2 && std::string(argv[1]) == "--at-once") return one_round(true);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto self = fs::read_symlink("/proc/self/exe").string();
  std::map<std::string, std::vector<double>> shows;
  int missed = 0;
  for (int round = 0; round < 2 * rounds; ++round) {
    FILE* child = ::popen((self + (round % 2 == 0 ? " --round" : " --at-once")).c_str(), "r");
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
  // The three a user meets, with their goals; then four without one: a
  // click half a second after start, and released shows the host was told
  // of ahead (the press before the release, the pointer on the icon, the
  // screen unlocked).
  const Goal goals[] = {{"first", "first show after start", 250},
                        {"warm", "warm show again", 50},
                        {"released", "show after the page was released", 250},
                        {"at-once", "first show, half a second after start", 0},
                        {"pressed", "released, press 100 ms before release", 0},
                        {"pointed", "released, pointer on icon 300 ms before", 0},
                        {"unlocked", "released, screen unlocked 1 s before", 0}};
  std::printf("the tray sheet from a click to its page painted, %d rounds (ms)\n", rounds);
  std::printf("%-40s %6s %8s %8s %8s %8s\n", "", "shows", "median", "p95", "max", "goal p95");
  for (const auto& g : goals) {
    const auto& v = shows[g.kind];
    std::printf("%-40s %6zu %8.1f %8.1f %8.1f", g.label, v.size(), percentile(v, 0.5), percentile(v, 0.95),
                percentile(v, 1.0));
    if (g.goal > 0) std::printf(" %8.0f %s\n", g.goal, percentile(v, 0.95) <= g.goal ? "met" : "not met");
    else std::printf(" %8s\n", "-");
  }
  if (missed > 0) std::printf("(%d shows never painted within 15 s, or a round failed)\n", missed);
  for (const auto& g : goals) {
    const double p95 = percentile(shows[g.kind], 0.95);
    std::printf("{\"bench\":\"sheet\",\"figure\":\"%s, p95 ms\",\"value\":%.1f,\"median\":%.1f,\"max\":%.1f",
                g.label, p95, percentile(shows[g.kind], 0.5), percentile(shows[g.kind], 1.0));
    if (g.goal > 0) std::printf(",\"goal\":%.0f,\"met\":%s", g.goal, p95 <= g.goal ? "true" : "false");
    std::printf("}\n");
  }
  return missed > 0 ? 1 : 0;
}
