// A new confirmation's trip from vovi to the desktop's notification service:
// the stand-in vovi writes a state document with one confirmation not seen
// before, the host relays it, decides, and calls Notify on the session bus,
// where this benchmark plays the notification service on a connection of
// its own. Median and 95th percentile over the documents, next to a bare
// Notify call from this process to the same service (the bus's own cost).
// Run under an X server and a session bus:
//   dbus-run-session -- xvfb-run -a build/bench/notify_bench [documents]
// Prints a table and one JSON line.

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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
#include "base/log.hpp"
#include "gtk_host_ui.hpp"
#include "lib/commands.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/supervisor.hpp"
#include "sidecar/vovi.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kXml = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

// The notification service: notes when each Notify arrived, by its title.
struct Recorder {
  std::map<std::string, double> arrived;
};

// Turns the main loop, waiting in it, until the condition holds or the time is up.
bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  if (!qor::platform::GtkShell::init()) {
    std::fprintf(stderr, "notify_bench: needs an X display (xvfb-run) and a session bus\n");
    return 2;
  }
  qor::log::set_max_level(qor::log::Level::error);

  // The service, on a connection of its own as a desktop's would be.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* service_bus =
      address == nullptr ? nullptr
                         : g_dbus_connection_new_for_address_sync(
                               address,
                               static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                               nullptr, nullptr, &error);
  g_free(address);
  if (service_bus == nullptr) {
    std::fprintf(stderr, "notify_bench: no session bus: %s\n", error != nullptr ? error->message : "?");
    return 2;
  }
  Recorder recorder;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer data) {
        const double at = wall_ms();
        if (std::string(method) == "Notify") {
          const gchar* summary = nullptr;
          guint32 replaces = 0;
          g_variant_get(params, "(&su&s&s&sasa{sv}i)", nullptr, &replaces, nullptr, &summary, nullptr, nullptr,
                        nullptr, nullptr);
          static_cast<Recorder*>(data)->arrived.emplace(summary, at);
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", replaces != 0 ? replaces : 1u));
        } else {
          g_dbus_method_invocation_return_value(invocation, nullptr);
        }
      },
      nullptr, nullptr, {}};
  g_dbus_connection_register_object(service_bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                    &recorder, nullptr, nullptr);
  bool owned = false;
  g_bus_own_name_on_connection(service_bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                               [](GDBusConnection*, const gchar*, gpointer d) { *static_cast<bool*>(d) = true; },
                               nullptr, &owned, nullptr);
  turn_until([&] { return owned; }, 5s);

  // The floor: a bare Notify from this process to the service, answered.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::vector<double> floor;
  for (int i = 0; i < documents; ++i) {
    const std::string title = "floor-" + std::to_string(i);
    const double sent = wall_ms();
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "qor", 0u, "", title.c_str(), "", nullptr, nullptr, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    turn_until([&] { return recorder.arrived.count(title) > 0; }, 5s);
    if (auto it = recorder.arrived.find(title); it != recorder.arrived.end()) floor.push_back(it->second - sent);
  }

  const fs::path scratch = bench_scratch("qor-notify-bench");
  asio::io_context io{1};
  auto work = asio::make_work_guard(io);
  asio::thread_pool pool(2);
  std::thread runtime([&] { io.run(); });

  qor::sidecar::Vovi vovi;
  qor::platform::HostUiOptions options = bench_host_options(scratch);
  options.tray_icon = false;
  auto ui = std::make_unique<qor::platform::HostUi>(vovi, io.get_executor(), std::move(options));

  // vovi, writing a document with a new confirmation every 40 ms and noting when it wrote each.
  const fs::path written = scratch / "written";
  qor::sidecar::Inbound inbound(vovi, *ui, [](std::string_view, const nlohmann::json&) -> qor::DispatchOutcome {
    return nlohmann::json::object();
  }, pool.get_executor());
  qor::sidecar::Supervisor supervisor(vovi, inbound, [&] {
    return bench_vovi(scratch, QOR_BENCH_FIXTURE, documents, written, {{"VOVI_SIM_BENCH_NEW_CONFIRMATION", "1"}});
  });
  asio::co_spawn(io, supervisor.run(), asio::detached);
  const std::string last = "bench-" + std::to_string(documents);
  turn_until([&] { return recorder.arrived.count(last) > 0; }, std::chrono::milliseconds(documents * 200 + 20000));

  // The first document (bench-0) comes with vovi's start; it is not counted.
  std::vector<double> latency;
  std::ifstream in(written);
  std::string tag;
  double at = 0;
  while (in >> tag >> at) {
    if (tag == "bench-0") continue;
    if (auto it = recorder.arrived.find(tag); it != recorder.arrived.end()) latency.push_back(it->second - at);
  }
  supervisor.shut_down();
  vovi.stop();
  ui.reset();
  io.stop();
  runtime.join();
  pool.join();
  fs::remove_all(scratch);
  g_object_unref(bus);
  g_object_unref(service_bus);
  g_dbus_node_info_unref(node);

  const double p50 = percentile(latency, 0.5), p95 = percentile(latency, 0.95);
  const double floor50 = percentile(floor, 0.5), floor95 = percentile(floor, 0.95);
  std::printf("a new confirmation from vovi's write to the Notify call, %zu of %d documents\n", latency.size(),
              documents);
  std::printf("%-34s %10s    %10s\n", "", "median", "p95");
  std::printf("%-34s %10.2f ms %10.2f ms\n", "the host", p50, p95);
  std::printf("%-34s %10.2f ms %10.2f ms\n", "a bare Notify call (floor)", floor50, floor95);
  std::printf("{\"bench\":\"notify\",\"documents\":%zu,\"p50_ms\":%.2f,\"p95_ms\":%.2f,\"floor_p50_ms\":%.2f,"
              "\"floor_p95_ms\":%.2f}\n",
              latency.size(), p50, p95, floor50, floor95);
  return latency.size() == static_cast<std::size_t>(documents) ? 0 : 1;
}
