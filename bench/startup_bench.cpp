// Start-up of the host to its main window's first page load and to its tray
// item, and its memory with the tray sheet opened once, next to a bare
// WebKitGTK window loading the same page, in the same run; then the host at
// rest, its tray sheet opened once and closed: the processor time of the host
// and its web processes over a minute
// while vovi publishes a state document every 5 s.
// Run under an X server and a session bus:
//   dbus-run-session -- xvfb-run -a build/bench/startup_bench [rounds] [rest seconds]
// Prints a table, one JSON line with every figure, and one JSON line per
// figure next to its floor.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../host/platform/linux/allocator.hpp"
#include "../host/tests/loopback_http.hpp"
#include "proc_memory.hpp"
#include "tray_watcher.hpp"

extern char** environ;

namespace {

using qor::bench::comm_of;
using qor::bench::descendants;
using qor::bench::rollup_kb;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// How long the host's closed sheet keeps its page in the bench: long enough
// to settle, short enough for a few rounds.
constexpr auto kSheetKeep = std::chrono::seconds(2);

// The page both load: it reports its load event back to the server.
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bench</title></head><body><h1>service</h1>"
    "<p>A page of moderate size.</p><script>addEventListener('load',function(){var i=new Image();"
    "i.src='/loaded?'+Date.now()})</script></body></html>";

// The bare window runs its pages confined as the host does where bubblewrap
// can run, so the floor pays for the same sandbox.
int bare_window(const char* url, bool confined) {
  gtk_init(nullptr, nullptr);
  if (confined) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}

long status_kb(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

long pss_kb(int pid) { return rollup_kb(pid, "Pss:"); }

long uss_kb(int pid) { return rollup_kb(pid, "Private_Clean:") + rollup_kb(pid, "Private_Dirty:"); }

// A process and its tree: proportional (PSS) and private (USS) memory, KiB.
struct Memory {
  long own_pss = 0, own_uss = 0, tree_pss = 0, tree_uss = 0;
  // Per process: its name, PSS and private memory (MiB), the process first.
  std::vector<std::string> detail;
};

struct Sample {
  double ms = 0;
  double tray_ms = 0;  // start to the tray item registered (the host only)
  long own_rss_kb = 0;
  Memory shown;   // the bare window; the host with its sheet opened
  Memory hidden;  // the host with every window closed and the sheet's page released
};

Memory memory_of(int pid) {
  Memory m;
  auto add = [&m](int p) {
    const long pss = pss_kb(p), uss = uss_kb(p);
    m.tree_pss += pss;
    m.tree_uss += uss;
    char line[160];
    std::snprintf(line, sizeof line, "%-34s %12.1f %12.1f", comm_of(p).c_str(), pss / 1024.0, uss / 1024.0);
    m.detail.emplace_back(line);
  };
  add(pid);
  m.own_pss = m.tree_pss;
  m.own_uss = m.tree_uss;
  for (int child : descendants(pid)) add(child);
  return m;
}

int spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Whether bubblewrap can make its namespaces here, asked as the host asks.
bool sandbox_runs() {
  const int pid = spawn({"/usr/bin/bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--proc",
                         "/proc", "--dev", "/dev", "true"},
                        {});
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits for the page's next load event; false after a minute without one.
bool wait_for_load(qor::testing::LoopbackHttp& server, long loads_before, Clock::time_point start) {
  for (;;) {
    const auto r = server.requested();
    if (std::count(r.begin(), r.end(), "/loaded") > loads_before) return true;
    if (Clock::now() - start > std::chrono::seconds(60)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

long loads_so_far(qor::testing::LoopbackHttp& server) {
  const auto r = server.requested();
  return std::count(r.begin(), r.end(), "/loaded");
}

void end_process(int pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Processor time (clock ticks) a process has used so far.
long long cpu_ticks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  const auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// One 32-bit value of a window's property; none when it has none.
std::optional<long> window_value(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<long> v;
  if (format == 32 && count == 1) v = *reinterpret_cast<long*>(data);
  XFree(data);
  return v;
}

// Closes the process's windows as the user would (the window's delete
// request): its dialogs (the tray sheet) only, or every window; false when
// none was found mapped and unmapped after.
bool close_windows(int pid, bool dialogs_only) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False), type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False),
             dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False),
             protocols = XInternAtom(d, "WM_PROTOCOLS", False), remove = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> sheets;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (window_value(d, children[i], wm_pid) != pid ||
          (dialogs_only && window_value(d, children[i], type) != static_cast<long>(dialog)) ||
          XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable) {
        continue;
      }
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = children[i];
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(remove);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, children[i], False, NoEventMask, &e);
      sheets.push_back(children[i]);
    }
    XFree(children);
  }
  XFlush(d);
  bool hidden = !sheets.empty();
  for (int i = 0; i < 50 && hidden; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hidden = std::all_of(sheets.begin(), sheets.end(), [d](Window w) {
      XWindowAttributes a{};
      return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsUnmapped;
    });
  }
  XCloseDisplay(d);
  return hidden;
}

// The host at rest: the share of one core that it and its web processes use
// over `seconds`, from a few seconds after its page has loaded and its tray
// sheet was opened once and closed again.
struct Rest {
  double percent = -1;
  bool sheet_closed = false;
};

// The host's environment as its desktop entries start it: with the system
// allocator in place of WebKit's for its own process. QOR_BENCH_ALLOCATOR=webkit
// leaves WebKit's, to compare.
std::vector<std::string> as_launched(std::vector<std::string> env) {
  const char* choice = std::getenv("QOR_BENCH_ALLOCATOR");
  if (choice == nullptr || std::string_view(choice) != "webkit") env.emplace_back(qor::platform::kSystemAllocator);
  return env;
}

Rest rest_cpu(qor::testing::LoopbackHttp& server, qor::bench::TrayWatcher& watcher, const std::string& host,
              std::vector<std::string> env, int seconds) {
  env.push_back("VOVI_SIM_PUBLISH_EVERY_MS=5000");
  const long before = loads_so_far(server);
  const auto start = Clock::now();
  const int pid = spawn({host}, env);
  Rest rest;
  if (pid < 0) return rest;
  wait_for_load(server, before, start);
  watcher.click_last_item();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  rest.sheet_closed = close_windows(pid, true);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto group = [pid] {
    auto pids = descendants(pid);
    pids.push_back(pid);
    return pids;
  };
  std::map<int, long long> first;
  for (int p : group()) first[p] = cpu_ticks(p);
  const auto from = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long long used = 0;
  for (int p : group()) used += cpu_ticks(p) - (first.count(p) ? first[p] : 0);
  const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
  end_process(pid);
  rest.percent = 100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / elapsed;
  return rest;
}

Sample measure(qor::testing::LoopbackHttp& server, qor::bench::TrayWatcher& watcher, const std::vector<std::string>& args,
               const std::vector<std::string>& env, bool open_sheet) {
  const long loads_before = loads_so_far(server);
  const auto start = Clock::now();
  const int pid = spawn(args, env);
  Sample s;
  if (pid < 0) return s;
  wait_for_load(server, loads_before, start);
  s.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const long long registered = watcher.last_registration();
  if (registered > start.time_since_epoch().count()) {
    s.tray_ms = std::chrono::duration<double, std::milli>(Clock::duration(registered) - start.time_since_epoch()).count();
  }
  // The sheet opened once (the host's own pages' web process with it); then
  // the processes settle.
  if (open_sheet) watcher.click_last_item();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  s.own_rss_kb = status_kb(pid, "VmRSS:");
  s.shown = memory_of(pid);
  if (open_sheet) {
    // At rest after use: every window closed, and the sheet's page given
    // back after the short wait the bench sets.
    close_windows(pid, false);
    std::this_thread::sleep_for(kSheetKeep + std::chrono::seconds(3));
    s.hidden = memory_of(pid);
  }
  end_process(pid);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--bare") return bare_window(argv[2], argc > 3);
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "startup_bench: needs an X display (xvfb-run) and a session bus\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int rest_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  qor::testing::LoopbackHttp server;
  server.page("/", kPage);
  qor::bench::TrayWatcher watcher;

  const auto self = fs::read_symlink("/proc/self/exe");
  const auto host = fs::path(QOR_BENCH_BIN_DIR) / "qor-desktop";
  const auto scratch = fs::temp_directory_path() / ("qor-startup-bench-" + std::to_string(::getpid()));

  const bool confined = sandbox_runs();
  std::map<std::string, std::vector<Sample>> runs;
  for (int i = 0; i < rounds; ++i) {
    // A fresh home each round: no warm WebKit caches on either side.
    fs::remove_all(scratch);
    fs::create_directories(scratch / "data");
    const std::vector<std::string> env = {"HOME=" + scratch.string(), "XDG_DATA_HOME=" + (scratch / "data").string(),
                                          "XDG_CACHE_HOME=" + (scratch / "cache").string(),
                                          "XDG_CONFIG_HOME=" + (scratch / "config").string(),
                                          "QOR_ORIGIN=" + server.origin(), "QOR_LOG=error",
                                          "QOR_HIDDEN_KEEP_MS=" + std::to_string(std::chrono::milliseconds(kSheetKeep).count())};
    std::vector<std::string> bare = {self.string(), "--bare", server.origin() + "/"};
    if (confined) bare.emplace_back("--confined");
    runs["bare"].push_back(measure(server, watcher, bare, env, false));
    runs["host"].push_back(measure(server, watcher, {host.string()}, as_launched(env), true));
  }
  const Rest rest = rest_cpu(
      server, watcher, host.string(),
      as_launched({"HOME=" + scratch.string(), "XDG_DATA_HOME=" + (scratch / "data").string(),
                   "XDG_CACHE_HOME=" + (scratch / "cache").string(),
                   "XDG_CONFIG_HOME=" + (scratch / "config").string(), "QOR_ORIGIN=" + server.origin(),
                   "QOR_LOG=error"}),
      rest_seconds);
  const double rest_cpu = rest.percent;
  fs::remove_all(scratch);

  auto fig = [&](const std::string& who, auto field) {
    std::vector<double> v;
    for (const auto& s : runs[who]) v.push_back(static_cast<double>(field(s)));
    return median(v);
  };
  const double host_ms = fig("host", [](const Sample& s) { return s.ms; });
  const double bare_ms = fig("bare", [](const Sample& s) { return s.ms; });
  const double tray_ms = fig("host", [](const Sample& s) { return s.tray_ms; });
  const double host_rss = fig("host", [](const Sample& s) { return s.own_rss_kb; }) / 1024.0;
  const double bare_rss = fig("bare", [](const Sample& s) { return s.own_rss_kb; }) / 1024.0;
  auto mib = [&](const char* who, long Memory::*field, bool hidden) {
    return fig(who, [&](const Sample& s) { return (hidden ? s.hidden : s.shown).*field; }) / 1024.0;
  };
  struct Row {
    const char* label;
    const char* key;
    long Memory::*field;
    bool hidden;
    double goal;  // for the ratio to the bare window; 0: none
  };
  const Row rows[] = {
      {"own PSS, sheet open (MiB)", "own_pss", &Memory::own_pss, false, 0},
      {"own USS, sheet open (MiB)", "own_uss", &Memory::own_uss, false, 0},
      {"tree PSS, sheet open (MiB)", "tree_pss", &Memory::tree_pss, false, 1.2},
      {"tree USS, sheet open (MiB)", "tree_uss", &Memory::tree_uss, false, 1.2},
      {"own PSS, all hidden (MiB)", "hidden_own_pss", &Memory::own_pss, true, 1.0},
      {"own USS, all hidden (MiB)", "hidden_own_uss", &Memory::own_uss, true, 1.0},
      {"tree PSS, all hidden (MiB)", "hidden_tree_pss", &Memory::tree_pss, true, 1.0},
      {"tree USS, all hidden (MiB)", "hidden_tree_uss", &Memory::tree_uss, true, 1.0},
  };

  std::printf("start-up to the first page load and memory, median of %d rounds\n", rounds);
  std::printf("(the host's tree is the host, its WebKit processes and vovi; the bare window's, it and its WebKit\n"
              " processes, its page on screen; both %s)\n",
              confined ? "run their pages in WebKit's sandbox" : "without WebKit's sandbox: bubblewrap cannot run here");
  std::printf("%-34s %12s %12s %8s\n", "", "host", "bare WebKit", "ratio");
  std::printf("%-34s %12.0f %12.0f %8.2f\n", "start to page load (ms)", host_ms, bare_ms, host_ms / bare_ms);
  std::printf("%-34s %12.0f %12.0f %8.2f\n", "start to tray item on the bus (ms)", tray_ms, bare_ms, tray_ms / bare_ms);
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "process RSS (MiB)", host_rss, bare_rss, host_rss / bare_rss);
  for (const auto& r : rows) {
    const double host = mib("host", r.field, r.hidden), bare = mib("bare", r.field, false);
    std::printf("%-34s %12.1f %12.1f %8.2f\n", r.label, host, bare, host / bare);
  }
  std::printf("%-34s %12.2f\n", "at rest, % of one core", rest_cpu);
  if (!rest.sheet_closed) std::printf("(the tray sheet could not be opened and closed before the rest)\n");
  // Where the memory of the last round went.
  std::printf("\n%-34s %12s %12s\n", "last round, per process (MiB)", "PSS", "private");
  for (const auto& line : runs["host"].back().shown.detail) std::printf("%s\n", line.c_str());
  for (const auto& line : runs["host"].back().hidden.detail) std::printf("all hidden: %s\n", line.c_str());
  for (const auto& line : runs["bare"].back().shown.detail) std::printf("bare: %s\n", line.c_str());
  std::printf("{\"bench\":\"startup\",\"rounds\":%d,\"host_ms\":%.1f,\"bare_ms\":%.1f,\"tray_ms\":%.1f,\"host_rss_mib\":%.1f,"
              "\"bare_rss_mib\":%.1f",
              rounds, host_ms, bare_ms, tray_ms, host_rss, bare_rss);
  for (const auto& r : rows) {
    std::printf(",\"host_%s_mib\":%.1f,\"bare_%s_mib\":%.1f", r.key, mib("host", r.field, r.hidden), r.key,
                mib("bare", r.field, false));
  }
  std::printf("}\n");
  // Each figure next to its floor (the bare window, or nothing at all at
  // rest) and its goal.
  auto goal_line = [](const char* figure, double value, double floor, double goal) {
    std::printf("{\"bench\":\"startup\",\"figure\":\"%s\",\"value\":%.3f,\"floor\":%.2f,\"goal\":%.2f,\"met\":%s}\n",
                figure, value, floor, goal, value <= goal ? "true" : "false");
  };
  goal_line("start to page load / bare", host_ms / bare_ms, 1.0, 1.0);
  goal_line("start to tray item / bare page load", tray_ms / bare_ms, 0.0, 0.5);
  for (const auto& r : rows) {
    if (r.goal > 0) {
      goal_line((std::string(r.label).substr(0, std::string(r.label).find(" (")) + " / bare").c_str(),
                mib("host", r.field, r.hidden) / mib("bare", r.field, false), 1.0, r.goal);
    }
  }
  goal_line("at rest, percent of one core", rest_cpu, 0.0, 0.5);
  return 0;
}
