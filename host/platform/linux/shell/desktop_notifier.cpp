/*
 * Shows at most one desktop notification at a time through the freedesktop Notifications service
 * on the session bus, asynchronously. The notifier owns a shared State holding the bus, two signal
 * subscriptions and the service's id for the notification on screen. Each Notify call carries a
 * weak pointer to that State, so a reply that arrives after the notifier is gone is only freed.
 * While a Notify is in flight, show() and withdraw() only record the latest request, and
 * after_answer() acts on it once the id is known. ActionInvoked and NotificationClosed signals for
 * the current id become the activated and closed events.
 */
#include "linux/shell/desktop_notifier.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>

#include "base/app_id.hpp"
#include "base/log.hpp"
#include "config/copy_texts.hpp"

namespace qor::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The service's "normal" urgency.
constexpr guchar kUrgencyNormal = 1;

}  // namespace

struct DesktopNotifier::State : std::enable_shared_from_this<State> {
  shell::NotifierEvents events;
  GDBusConnection* bus = nullptr;
  GCancellable* cancel = g_cancellable_new();
  guint action_signal = 0;
  guint closed_signal = 0;
  // The service's id for the notification on screen; 0 for none.
  guint32 id = 0;
  // A Notify is on its way: what comes meanwhile waits for its id, so a
  // replacement names the notification it replaces.
  bool in_flight = false;
  // The newest notification asked for while a Notify is in flight; a later show() overwrites it,
  // so only the last one is sent.
  std::optional<tray::Notification> next;
  // A withdraw asked for while a Notify is in flight; show() clears it and withdraw() clears next,
  // so at most one of the two is set.
  bool withdraw_next = false;
  bool told_unavailable = false;

  // Cancelling first ends pending calls; their callbacks then find the weak pointer expired. The
  // subscriptions hold a raw pointer to this State, so they are removed before it goes.
  ~State() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (bus != nullptr) {
      if (action_signal != 0) g_dbus_connection_signal_unsubscribe(bus, action_signal);
      if (closed_signal != 0) g_dbus_connection_signal_unsubscribe(bus, closed_signal);
      g_object_unref(bus);
    }
  }

  void unavailable(const std::string& why) {
    if (told_unavailable) return;
    told_unavailable = true;
    log::info("no desktop notifications: " + why + "; qor goes on without them");
  }

  // The current id goes as replaces_id: 0 asks for a new notification, while a nonzero id replaces
  // the one on screen. The actions array pairs the key "default" with its label. The -1 timeout
  // lets the service choose.
  void send(const tray::Notification& n) {
    in_flight = true;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", std::string(copy::texts().open_label).c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(app_identifier).c_str()));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kUrgencyNormal));
    const std::string icon(app_identifier);
    g_dbus_connection_call(
        bus, kService, kPath, kInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", "qor", id, icon.c_str(), n.title.c_str(), n.body.c_str(), &actions, &hints,
                      -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          // The heap weak_ptr is deleted below in every case: reply or error, State alive or gone.
          auto* weak = static_cast<std::weak_ptr<State>*>(data);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
          if (auto self = weak->lock()) {
            self->in_flight = false;
            if (reply != nullptr) {
              g_variant_get(reply, "(u)", &self->id);
              log::debug("desktop notification " + std::to_string(self->id) + " shown");
            } else {
              // With id back at 0, a later withdraw sends no CloseNotification. unavailable() logs
              // only the first failure.
              self->id = 0;
              self->unavailable(error->message);
            }
            // Runs after failures too, so a queued notification is still tried after a failed one.
            self->after_answer();
          }
          if (reply != nullptr) g_variant_unref(reply);
          if (error != nullptr) g_error_free(error);
          delete weak;
        },
        new std::weak_ptr<State>(weak_from_this()));
  }

  // Example: show A, then show B, then withdraw while A is in flight leaves only withdraw_next
  // set; when A's id arrives, close() takes A down and B is never sent.
  void after_answer() {
    if (next) {
      auto n = std::move(*next);
      next.reset();
      send(n);
    } else if (withdraw_next) {
      withdraw_next = false;
      close();
    }
  }

  // Fire and forget. Clearing id at once means the service's later NotificationClosed no longer
  // matches in on_signal, so a withdrawal raises no closed event.
  void close() {
    if (id == 0) return;
    g_dbus_connection_call(bus, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel, nullptr, nullptr);
    id = 0;
  }

  // The subscriptions match every notification on the service, not only this one, so each signal
  // is kept only for the current nonzero id. Parameter types are checked before unpacking.
  void on_signal(const gchar* name, GVariant* params) {
    const std::string signal = name;
    if (signal == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      guint32 which = 0;
      const gchar* action = nullptr;
      g_variant_get(params, "(u&s)", &which, &action);
      if (which != 0 && which == id && std::string(action) == "default" && events.activated) events.activated();
    } else if (signal == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 which = 0, reason = 0;
      g_variant_get(params, "(uu)", &which, &reason);
      if (which == 0 || which != id) return;
      id = 0;
      if (events.closed) events.closed();
    }
  }
};

// Without a session bus, bus stays null and show() and withdraw() return at once.
DesktopNotifier::DesktopNotifier(shell::NotifierEvents events) : state_(std::make_shared<State>()) {
  state_->events = std::move(events);
  GError* error = nullptr;
  state_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (state_->bus == nullptr) {
    state_->unavailable(std::string("no session bus: ") + error->message);
    g_error_free(error);
    return;
  }
  // Signals come from whoever owns the service's name now; the state lives
  // as long as the subscription (taken off in its destructor).
  auto on = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* params,
               gpointer data) { static_cast<State*>(data)->on_signal(name, params); };
  state_->action_signal = g_dbus_connection_signal_subscribe(state_->bus, kService, kInterface, "ActionInvoked", kPath,
                                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on, state_.get(), nullptr);
  state_->closed_signal =
      g_dbus_connection_signal_subscribe(state_->bus, kService, kInterface, "NotificationClosed", kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on, state_.get(), nullptr);
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::show(const tray::Notification& notification) {
  if (state_->bus == nullptr) return;
  if (state_->in_flight) {
    state_->next = notification;
    state_->withdraw_next = false;
    return;
  }
  state_->send(notification);
}

void DesktopNotifier::withdraw() {
  if (state_->bus == nullptr) return;
  if (state_->in_flight) {
    state_->next.reset();
    state_->withdraw_next = true;
    return;
  }
  state_->close();
}

}  // namespace qor::platform
