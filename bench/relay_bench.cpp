// A state document's trip from vovi to the screen: the stand-in vovi writes
// a maximal `state.changed`, the host relays it, and the tray sheet's page
// validates it and renders it; median and 99th percentile over a few hundred
// documents. Run under an X server and a session bus:
//   dbus-run-session -- xvfb-run -a build/bench/relay_bench [documents]
// Prints a table and one JSON line.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
#include "../host/tests/gtk_pump.hpp"
#include "base/log.hpp"
#include "lib/commands.hpp"
#include "gtk_host_ui.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/supervisor.hpp"
#include "sidecar/vovi.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qor::testing::pump_until;
using qor::testing::run_js;

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  if (!qor::platform::GtkShell::init()) {
    std::fprintf(stderr, "relay_bench: needs an X display (xvfb-run) and a session bus\n");
    return 2;
  }
  qor::log::set_max_level(qor::log::Level::error);
  const fs::path scratch = bench_scratch("qor-relay-bench");

  asio::io_context io{1};
  auto work = asio::make_work_guard(io);
  asio::thread_pool pool(2);
  std::thread runtime([&] { io.run(); });

  qor::sidecar::Vovi vovi;
  qor::platform::HostUiOptions options = bench_host_options(scratch);
  options.tray_icon = false;
  auto ui = std::make_unique<qor::platform::HostUi>(vovi, io.get_executor(), std::move(options));

  // The sheet, ready and recording what it renders.
  ui->show_sheet("");
  WebKitWebView* sheet = nullptr;
  pump_until([&] {
    sheet = ui->gtk().webview_handle("sheet");
    return sheet != nullptr && !webkit_web_view_is_loading(sheet);
  }, 30s);
  pump_until([&] { return run_js(sheet, "return document.getElementById('root').childElementCount > 0;") == "true"; }, 30s);
  run_js(sheet, "window.__QOR_RENDER_MARKS__ = []; return true;");

  // vovi, writing one maximal document every 40 ms and noting when it wrote each.
  const fs::path written = scratch / "written";
  qor::sidecar::Inbound inbound(vovi, *ui, [](std::string_view, const nlohmann::json&) -> qor::DispatchOutcome {
    return nlohmann::json::object();
  }, pool.get_executor());
  qor::sidecar::Supervisor supervisor(vovi, inbound,
                                      [&] { return bench_vovi(scratch, QOR_BENCH_FIXTURE, documents, written); });
  asio::co_spawn(io, supervisor.run(), asio::detached);

  std::map<std::string, double> rendered;
  pump_until([&] {
    const auto marks = nlohmann::json::parse(run_js(sheet, "return window.__QOR_RENDER_MARKS__;"), nullptr, false);
    if (!marks.is_array()) return false;
    for (const auto& m : marks) rendered[m["tag"].get<std::string>()] = m["at"].get<double>();
    return rendered.size() >= static_cast<std::size_t>(documents) + 1;
  }, std::chrono::milliseconds(documents * 200 + 20000));

  std::vector<double> latency;
  std::ifstream in(written);
  std::string tag;
  double at = 0;
  while (in >> tag >> at) {
    if (auto it = rendered.find(tag); it != rendered.end()) latency.push_back(it->second - at);
  }
  supervisor.shut_down();
  vovi.stop();
  ui.reset();
  io.stop();
  runtime.join();
  pool.join();
  fs::remove_all(scratch);

  const double median = percentile(latency, 0.5), p99 = percentile(latency, 0.99);
  std::printf("a maximal state document from vovi's write to the sheet rendered, %zu of %d documents\n",
              latency.size(), documents);
  std::printf("%-28s %10.2f ms\n%-28s %10.2f ms\n%-28s %10.2f ms\n", "median", median, "99th percentile", p99,
              "one frame (goal for p99)", 16.0);
  std::printf("{\"bench\":\"relay\",\"documents\":%zu,\"median_ms\":%.2f,\"p99_ms\":%.2f,\"frame_ms\":16.0}\n",
              latency.size(), median, p99);
  return latency.empty() ? 1 : 0;
}
