#pragma once
// A screen saver on the session bus, for the tests and the benchmarks.

#include <gio/gio.h>

#include <algorithm>
#include <string>

#include "bus_connection.hpp"
#include "gtk_pump.hpp"

namespace qor::testing {

// A screen saver's side (or a stranger's, owning nothing): says on a
// connection of its own that the screen was locked or unlocked.
struct FakeScreenSaver {
  explicit FakeScreenSaver(const char* name, bool owns) : name(name) {
    bus = new_session_connection();
    if (bus == nullptr || !owns) return;
    name_id = g_bus_own_name_on_connection(
        bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned,
        nullptr);
    pump_until([&] { return owned; });
  }
  ~FakeScreenSaver() {
    if (name_id != 0) g_bus_unown_name(name_id);
    if (bus != nullptr) g_object_unref(bus);
  }
  void active(bool on) {
    if (bus == nullptr) return;
    std::string path = "/" + std::string(name);
    std::replace(path.begin(), path.end(), '.', '/');
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), name, "ActiveChanged", g_variant_new("(b)", on),
                                  nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  const char* name;
  bool owned = false;
  GDBusConnection* bus = nullptr;
  guint name_id = 0;
};

}  // namespace qor::testing
