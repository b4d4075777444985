// The long soak: a user's week compressed. vovi publishes a changed state
// document every 100 ms (some near the frame limit) and asks the host's
// services every half second; a driver clicks the tray item, closes the
// sheet and lets it be released, and opens and closes the browser panel, in
// cycles of about 30 s. The host's own memory, heap, descriptors and threads
// and its whole tree's memory are sampled every few seconds and at each
// moment the sheet's page has been released; after a warm-up a line is
// fitted through each and its slope printed with its standard error.
// Run under an X server and a session bus:
//   dbus-run-session -- xvfb-run -a build/bench/soak_bench <minutes> [--warmup M] [--csv PATH]
//                       [--malloc-info DIR] [--end-abruptly] [--without sheet|panel|asks|documents|large]...
// Prints a table and one JSON line per figure. The host's USS counts the
// library pages no other process maps: another WebKit program running
// beside the soak shares them and lowers it. The anonymous figure is the
// host's own data alone. Run the soak on a machine otherwise at rest.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "bench_host.hpp"
#include "figures.hpp"
#include "proc_memory.hpp"
#include "tray_watcher.hpp"
#include "../host/tests/gtk_pump.hpp"
#include "../host/tests/loopback_http.hpp"
#include "base/log.hpp"
#include "gtk_host_ui.hpp"
#include "linux/allocator.hpp"
#include "rpc_host/dispatcher.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/supervisor.hpp"
#include "sidecar/vovi.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qor::testing::pump_until;

// How long the closed sheet (and the closed panel's bar) keeps its page:
// longer than the short closes within a cycle, short enough for a release
// in every cycle.
constexpr auto kKeep = 4s;
// A sample of every kind this often, between the released moments.
constexpr auto kSampleEvery = 5s;
// The sheet's window gone this long counts as released: its web process has
// ended and the host has had its idle turn to give memory back.
constexpr auto kReleasedFor = 2s;

constexpr const char* kPanelPage =
    "<!doctype html><html><head><meta charset=utf-8><title>a site</title></head><body><h1>A site</h1>"
    "<p>Some text, a list and a form, as a site the assistant drives would have.</p><ul><li>one</li><li>two</li>"
    "<li>three</li></ul><form><input name=q><button>Go</button></form></body></html>";

struct Sample {
  double s = 0;  // seconds since the soak began
  bool released = false;
  long uss = 0, pss = 0, anon = 0;    // the host, KiB
  long heap_used = 0, heap_held = 0;  // the allocator's heaps: in use; taken from the system (KiB)
  long mapped = 0;                    // large blocks mapped on their own (KiB)
  long fds = 0, threads = 0;
  long tree_pss = 0, tree_uss = 0;  // the host and every process below it (KiB)
  long tree_processes = 0;
};

constexpr const char* kCsvHeader =
    "s,released,uss_kb,pss_kb,anon_kb,heap_used_kb,heap_held_kb,mapped_kb,fds,threads,tree_pss_kb,tree_uss_kb,"
    "tree_processes,processes\n";

// One sample; with a CSV file, also its row there, with each process below
// the host ("name pid PSS-KiB") at the released moments. The row goes out
// at once: the bench keeps nothing of its own that grows but the samples'
// numbers, reserved ahead.
Sample sample(double s, bool released, std::FILE* csv) {
  Sample x;
  x.s = s;
  x.released = released;
  const int self = static_cast<int>(::getpid());
  const auto own = qor::bench::process_memory(self);
  x.uss = own.uss;
  x.pss = own.pss;
  x.anon = own.anon;
  const struct mallinfo2 mi = ::mallinfo2();
  x.heap_used = static_cast<long>(mi.uordblks / 1024);
  x.heap_held = static_cast<long>(mi.arena / 1024);
  x.mapped = static_cast<long>(mi.hblkhd / 1024);
  x.fds = qor::bench::entries_in("/proc/self/fd");
  x.threads = qor::bench::entries_in("/proc/self/task");
  x.tree_pss = own.pss;
  x.tree_uss = own.uss;
  x.tree_processes = 1;
  const auto children = qor::bench::descendants(self);
  std::vector<std::pair<int, long>> below;
  for (int child : children) {
    const auto m = qor::bench::process_memory(child);
    x.tree_pss += m.pss;
    x.tree_uss += m.uss;
    ++x.tree_processes;
    below.emplace_back(child, m.pss);
  }
  if (csv != nullptr) {
    std::fprintf(csv, "%.1f,%d,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,\"", x.s, released ? 1 : 0, x.uss, x.pss,
                 x.anon, x.heap_used, x.heap_held, x.mapped, x.fds, x.threads, x.tree_pss, x.tree_uss,
                 x.tree_processes);
    for (std::size_t i = 0; released && i < below.size(); ++i) {
      std::fprintf(csv, "%s%s %d %ld", i == 0 ? "" : "; ", qor::bench::comm_of(below[i].first).c_str(),
                   below[i].first, below[i].second);
    }
    std::fprintf(csv, "\"\n");
    std::fflush(csv);
  }
  return x;
}

struct Options {
  double minutes = 10;
  double warmup_minutes = -1;  // a sixth of the run, at least a minute, when not given
  std::string csv;
  std::string malloc_info_dir;
  // Ends the process right after the last release, without taking the host
  // down: a heap profiler's list of what was never freed is then what the
  // host held at that moment (two such runs of different lengths, compared,
  // show what grows).
  bool end_abruptly = false;
  // Parts of the load left out, to find which one a growth comes with:
  // "sheet" (no clicks), "panel", "asks" (vovi asks the host nothing),
  // "documents" (vovi publishes none after the first), "large" (no document
  // near the frame limit).
  std::set<std::string> without;
};

struct Counts {
  int shows = 0, shows_missed = 0;
  int panels = 0, panels_missed = 0;
  int cycles = 0, releases_missed = 0;
  // Web views made in the soak, and still alive at its last release (the
  // main window's page and the panel's stay).
  int views_made = 0, views_alive = 0;
  std::atomic<int> restarts{0};
  std::atomic<int> warnings{0};
  std::string first_warning;  // written once, by the first warning's thread
};

class Soak {
 public:
  Soak(qor::platform::HostUi& ui, qor::bench::TrayWatcher& watcher, std::string panel_url, Options options,
       Counts& counts)
      : ui_(ui), watcher_(watcher), panel_url_(std::move(panel_url)), options_(std::move(options)), counts_(counts) {}

  void run() {
    // Room for every sample ahead: the bench's own memory stays flat.
    samples_.reserve(static_cast<std::size_t>(options_.minutes * 60 / 5 * 1.5) + 16);
    if (!options_.csv.empty()) csv_ = std::fopen(options_.csv.c_str(), "w");
    if (csv_ != nullptr) std::fputs(kCsvHeader, csv_);
    begun_ = Clock::now();
    next_sample_ = begun_;
    const auto end = begun_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.minutes * 60));
    while (Clock::now() < end) cycle();
    if (csv_ != nullptr) std::fclose(csv_);
    csv_ = nullptr;
  }

  const std::vector<Sample>& samples() const { return samples_; }

 private:
  double seconds() const { return std::chrono::duration<double>(Clock::now() - begun_).count(); }

  // Turns the loop until `at` after the cycle's start, sampling on the way.
  void until(Clock::time_point at) {
    pump_until([&] {
      take_due_sample();
      return Clock::now() >= at;
    }, std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()) + 2s);
  }

  void take_due_sample() {
    watch_views();
    if (Clock::now() < next_sample_) return;
    next_sample_ += kSampleEvery;
    samples_.push_back(sample(seconds(), false, csv_));
  }

  GtkWidget* sheet() { return ui_.gtk().window_handle("sheet"); }

  // A click on the tray item, as the panel's process makes it, and the sheet
  // back on screen.
  void click() {
    std::atomic<bool> done{false};
    std::thread clicker([&] {
      watcher_.click_last_item();
      done = true;
    });
    const bool shown = pump_until([&] { return done && sheet() != nullptr && gtk_widget_get_mapped(sheet()); }, 10s);
    pump_until([&] { return done.load(); }, 10s);
    clicker.join();
    ++(shown ? counts_.shows : counts_.shows_missed);
  }

  // Each web view the sheet was made with, until it is finalized.
  void watch_views() {
    for (const char* label : {"sheet", "panelbar", "panel", "app"}) {
      WebKitWebView* v = ui_.gtk().webview_handle(label);
      if (v == nullptr || g_object_get_data(G_OBJECT(v), "qor-soak-watched") != nullptr) continue;
      g_object_set_data(G_OBJECT(v), "qor-soak-watched", this);
      ++views_made_;
      ++views_alive_;
      g_object_weak_ref(G_OBJECT(v), [](gpointer data, GObject*) { --*static_cast<int*>(data); }, &views_alive_);
    }
  }

  void close_sheet() {
    if (GtkWidget* w = sheet()) gtk_window_close(GTK_WINDOW(w));
  }

  void cycle() {
    const auto at = Clock::now();
    const bool sheet_too = options_.without.count("sheet") == 0, panel_too = options_.without.count("panel") == 0;
    if (sheet_too) click();
    until(at + 2s);
    if (panel_too) {
      ui_.main_window().open_in_panel(panel_url_);
      ++(ui_.main_window().is_panel_open() ? counts_.panels : counts_.panels_missed);
    }
    until(at + 7s);
    close_sheet();
    until(at + 10s);
    if (sheet_too) click();
    until(at + 12s);
    if (panel_too) ui_.main_window().close_panel();
    until(at + 17s);
    close_sheet();
    until(at + 20s);
    if (sheet_too) click();
    until(at + 23s);
    close_sheet();
    // Released: the sheet's window gone, and left so a while. A question
    // from vovi may make the sheet ready again meanwhile (as for a user);
    // the release after that counts then.
    auto gone_since = Clock::time_point{};
    const bool released = pump_until([&] {
      take_due_sample();
      if (sheet() != nullptr) {
        gone_since = {};
        return false;
      }
      if (gone_since == Clock::time_point{}) gone_since = Clock::now();
      return Clock::now() - gone_since >= kReleasedFor;
    }, 30s);
    ++counts_.cycles;
    if (!released) {
      ++counts_.releases_missed;
      return;
    }
    samples_.push_back(sample(seconds(), true, csv_));
    counts_.views_made = views_made_;
    counts_.views_alive = views_alive_;
    if (!options_.malloc_info_dir.empty()) {
      const auto path = options_.malloc_info_dir + "/release-" + std::to_string(counts_.cycles) + ".xml";
      if (FILE* f = std::fopen(path.c_str(), "w")) {
        ::malloc_info(0, f);
        std::fclose(f);
      }
    }
  }

  qor::platform::HostUi& ui_;
  qor::bench::TrayWatcher& watcher_;
  std::string panel_url_;
  Options options_;
  Counts& counts_;
  Clock::time_point begun_, next_sample_;
  std::vector<Sample> samples_;
  std::FILE* csv_ = nullptr;
  int views_made_ = 0, views_alive_ = 0;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--warmup" && has_value) o.warmup_minutes = std::atof(argv[++i]);
    else if (a == "--csv" && has_value) o.csv = argv[++i];
    else if (a == "--malloc-info" && has_value) o.malloc_info_dir = argv[++i];
    else if (a == "--end-abruptly") o.end_abruptly = true;
    else if (a == "--without" && has_value) o.without.insert(argv[++i]);
    else o.minutes = std::max(1.0, std::atof(a.c_str()));
  }
  if (o.warmup_minutes < 0) o.warmup_minutes = std::max(1.0, o.minutes / 6);
  return o;
}

struct Figure {
  const char* name;
  const char* unit;  // per hour
  double scale;      // from the sample's unit
  long Sample::*field;
  bool released;
  double goal;  // none when 0
};

void report(const std::vector<Sample>& samples, const Options& o, const Counts& c, const nlohmann::json& vovi) {
  const double warm = o.warmup_minutes * 60;
  const Figure figures[] = {
      {"host USS at release", "MiB/h", 1 / 1024.0, &Sample::uss, true, 1.0},
      {"host PSS at release", "MiB/h", 1 / 1024.0, &Sample::pss, true, 0},
      {"host anonymous at release", "MiB/h", 1 / 1024.0, &Sample::anon, true, 0},
      {"host heap in use at release", "MiB/h", 1 / 1024.0, &Sample::heap_used, true, 0},
      {"host heap held at release", "MiB/h", 1 / 1024.0, &Sample::heap_held, true, 0},
      {"host large blocks at release", "MiB/h", 1 / 1024.0, &Sample::mapped, true, 0},
      {"host descriptors at release", "/h", 1, &Sample::fds, true, 0},
      {"host threads at release", "/h", 1, &Sample::threads, true, 0},
      {"tree PSS at release", "MiB/h", 1 / 1024.0, &Sample::tree_pss, true, 0},
      {"tree USS at release", "MiB/h", 1 / 1024.0, &Sample::tree_uss, true, 0},
      {"host USS, every sample", "MiB/h", 1 / 1024.0, &Sample::uss, false, 0},
      {"tree PSS, every sample", "MiB/h", 1 / 1024.0, &Sample::tree_pss, false, 0},
  };
  std::printf("the host over a %.0f-minute soak, a line fitted after %.0f minutes of warm-up\n", o.minutes,
              o.warmup_minutes);
  std::printf("%-32s %6s %9s %9s %9s %9s %12s\n", "", "points", "first", "last", "min", "max", "slope ± se");
  for (const auto& f : figures) {
    std::vector<double> x, y;
    for (const auto& s : samples) {
      if (s.released != f.released && f.released) continue;
      if (s.s < warm) continue;
      x.push_back(s.s / 3600);
      y.push_back(static_cast<double>(s.*f.field) * f.scale);
    }
    const auto fit = fit_line(x, y);
    const double first = y.empty() ? 0 : y.front(), last = y.empty() ? 0 : y.back();
    const double lo = y.empty() ? 0 : *std::min_element(y.begin(), y.end());
    const double hi = y.empty() ? 0 : *std::max_element(y.begin(), y.end());
    std::printf("%-32s %6zu %9.2f %9.2f %9.2f %9.2f %6.2f ± %.2f %s\n", f.name, y.size(), first, last, lo, hi,
                fit.slope, fit.spread, f.unit);
    // Growth counts when it is beyond twice its spread: below that the
    // line cannot tell it from the noise of the samples.
    const bool grows = fit.slope > 2 * fit.spread;
    std::printf("{\"bench\":\"soak\",\"figure\":\"%s, %s\",\"value\":%.3f,\"spread\":%.3f,\"points\":%zu,"
                "\"first\":%.2f,\"last\":%.2f,\"min\":%.2f,\"max\":%.2f,\"grows\":%s",
                f.name, f.unit, fit.slope, fit.spread, y.size(), first, last, lo, hi, grows ? "true" : "false");
    if (f.goal > 0) {
      std::printf(",\"goal\":%g,\"met\":%s", f.goal, fit.slope < f.goal || !grows ? "true" : "false");
    }
    std::printf("}\n");
  }
  const long asked = vovi.value("asked", 0L), answered = vovi.value("answered", 0L), failed = vovi.value("failed", 0L);
  std::printf("cycles %d (releases not seen %d); sheet shown %d, missed %d; panel opened %d, missed %d; web views "
              "made %d, alive at the last release %d\n",
              c.cycles, c.releases_missed, c.shows, c.shows_missed, c.panels, c.panels_missed, c.views_made,
              c.views_alive);
  std::printf("vovi: %ld documents published (largest %ld bytes), %ld requests asked, %ld answered, %ld answered "
              "with an error, %ld never answered; %d restarts\n",
              vovi.value("published", 0L), vovi.value("largest", 0L), asked, answered, failed,
              asked - answered - failed, c.restarts.load());
  std::printf("warnings logged: %d%s%s\n", c.warnings.load(), c.first_warning.empty() ? "" : ", the first: ",
              c.first_warning.c_str());
  std::printf("{\"bench\":\"soak\",\"figure\":\"counts\",\"minutes\":%.1f,\"cycles\":%d,\"releases_missed\":%d,"
              "\"shows\":%d,\"shows_missed\":%d,\"published\":%ld,\"largest\":%ld,\"asked\":%ld,\"answered\":%ld,"
              "\"failed\":%ld,\"restarts\":%d,\"warnings\":%d,\"views_made\":%d,\"views_alive\":%d}\n",
              o.minutes, c.cycles, c.releases_missed, c.shows, c.shows_missed, vovi.value("published", 0L),
              vovi.value("largest", 0L), asked, answered, failed, c.restarts.load(), c.warnings.load(), c.views_made,
              c.views_alive);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // As the host's start does, before anything is allocated.
  qor::platform::keep_large_blocks_out_of_the_heap();
  if (!qor::platform::GtkShell::init()) {
    std::fprintf(stderr, "soak_bench: needs an X display (xvfb-run) and a session bus\n");
    return 2;
  }
  Counts counts;
  qor::log::set_max_level(qor::log::Level::warn);
  qor::log::set_observer([&counts](qor::log::Level level, std::string_view message) {
    if (level > qor::log::Level::warn) return;
    if (counts.warnings++ == 0) counts.first_warning = std::string(message);
  });
  const fs::path scratch = bench_scratch("qor-soak-bench");
  const fs::path report_file = scratch / "vovi-soak.json";

  qor::bench::TrayWatcher watcher;
  qor::testing::LoopbackHttp site;
  site.page("/", kPanelPage);
  asio::io_context io{1};
  auto work = asio::make_work_guard(io);
  asio::thread_pool pool(4);
  std::thread runtime([&] { io.run(); });
  std::vector<Sample> samples;
  {
    qor::sidecar::Vovi vovi;
    qor::platform::HostUiOptions host_options = bench_host_options(scratch);
    host_options.hidden_keep = kKeep;
    auto ui = std::make_unique<qor::platform::HostUi>(vovi, io.get_executor(), std::move(host_options));
    qor::sidecar::Inbound inbound(vovi, *ui, qor::rpc_host::dispatch, pool.get_executor());
    qor::sidecar::Supervisor supervisor(vovi, inbound, [&] {
      qor::shell::LaunchSpec launch{fs::path(QOR_BENCH_BIN_DIR) / "vovi",
                                    {"--relay"},
                                    {{"VOVI_SIM_SOAK", "1"},
                                     {"VOVI_SIM_SOAK_REPORT", report_file.string()},
                                     {"QOR_DATA_DIR", (scratch / "vovi").string()}}};
      const std::string never = std::to_string(24 * 3600 * 1000);
      if (options.without.count("asks") > 0) launch.env.emplace_back("VOVI_SIM_SOAK_ASK_MS", never);
      if (options.without.count("documents") > 0) launch.env.emplace_back("VOVI_SIM_SOAK_STEP_MS", never);
      if (options.without.count("large") > 0) launch.env.emplace_back("VOVI_SIM_SOAK_LARGE", "0");
      return launch;
    });
    supervisor.on_restart = [&counts](qor::sidecar::Duration) { ++counts.restarts; };
    asio::co_spawn(io, supervisor.run(), asio::detached);
    if (!pump_until([&] { return watcher.last_registration() != 0 && vovi.last_state().has_value(); }, 30s)) {
      std::fprintf(stderr, "soak_bench: the host never came up (no tray item or no document from vovi)\n");
      return 1;
    }
    ui->open_main_window("/");
    Soak soak(*ui, watcher, site.origin() + "/", options, counts);
    soak.run();
    samples = soak.samples();
    if (options.end_abruptly) {
      report(samples, options, counts, nlohmann::json::object());
      std::fflush(nullptr);
      std::_Exit(0);
    }
    supervisor.shut_down();
    vovi.stop();
    qor::testing::pump_for(500ms);
    io.stop();
    runtime.join();
    pool.join();
  }
  std::ifstream in(report_file);
  auto vovi_counts = nlohmann::json::parse(in, nullptr, false);
  if (!vovi_counts.is_object()) vovi_counts = nlohmann::json::object();
  report(samples, options, counts, vovi_counts);
  fs::remove_all(scratch);
  const bool faulty = counts.shows_missed > 0 || counts.restarts > 0 ||
                      vovi_counts.value("asked", 0L) - vovi_counts.value("answered", 0L) -
                              vovi_counts.value("failed", 0L) > 2;
  return faulty ? 1 : 0;
}
