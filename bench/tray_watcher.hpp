#pragma once
// A desktop panel's tray watcher on the session bus, for the benchmarks:
// notes when an item registers, and clicks the last one as a panel does.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace qor::bench {

class TrayWatcher {
 public:
  // Where the panel says the click was.
  static constexpr int kClickX = 600, kClickY = 20;

  TrayWatcher() {
    thread_ = std::thread([this] { run(); });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TrayWatcher() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // Nanoseconds since the clock's epoch of the last registration; 0 for none.
  long long last_registration() const { return last_.load(); }

  // A left click on the item the last registration named: the tray sheet.
  void click_last_item() {
    std::string item;
    {
      std::lock_guard lock(mutex_);
      item = item_;
    }
    if (item.empty() || bus_ == nullptr) return;
    GVariant* r = g_dbus_connection_call_sync(bus_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                              "Activate", g_variant_new("(ii)", kClickX, kClickY), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r != nullptr) g_variant_unref(r);
  }

 private:
  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = bus;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
        "<arg name='service' type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<TrayWatcher*>(data);
          self->last_ = std::chrono::steady_clock::now().time_since_epoch().count();
          const gchar* item = nullptr;
          g_variant_get(params, "(&s)", &item);
          {
            std::lock_guard lock(self->mutex_);
            self->item_ = item;
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    if (bus != nullptr) {
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                   nullptr, nullptr, nullptr);
    }
    ready_ = true;
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<long long> last_{0};
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::string item_;
};

}  // namespace qor::bench
