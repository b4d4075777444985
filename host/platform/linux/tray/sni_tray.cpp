#include "linux/tray/sni_tray.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <optional>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "tray/icons.hpp"
#include "linux/gdk_icons.hpp"
#include "base/log.hpp"

namespace qor::platform {
namespace {
// How often the pointer is looked at once the icon's place is known, and how
// near the last click (logical pixels, each way) counts as on the icon.
constexpr guint kPointerLookMs = 100;
constexpr int kIconReach = 16;
}  // namespace
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// The screen savers that say on the session bus when the screen is locked
// and unlocked (the freedesktop name most desktops own, and GNOME's).
constexpr const char* kScreenSavers[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewTitle"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// One pixmap as the item protocol wants it: width, height and ARGB32 in
// network byte order.
GVariant* pixmap_of(icons::Png png) {
  GdkPixbuf* pixbuf = pixbuf_of(png);
  if (pixbuf == nullptr) return nullptr;
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<guchar> argb(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = src + y * stride + x * channels;
      guchar* q = argb.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      q[0] = channels == 4 ? p[3] : 255;
      q[1] = p[0];
      q[2] = p[1];
      q[3] = p[2];
    }
  }
  g_object_unref(pixbuf);
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", w, h, bytes);
}

}  // namespace

struct SniTray::Impl {
  Events events;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint name_id = 0;
  guint watch_id = 0;
  std::string name;
  bool registered = false;
  // The watcher (by its unique bus name) this item was last announced to.
  std::string announced_to;
  // Told that no tray shows; a watcher that comes later is news.
  bool reported_unseen = false;
  DbusmenuServer* menu_server = nullptr;
  std::map<int, std::string> menu_ids;
  std::vector<tray::MenuItem> menu;
  tray::IconState icon = tray::IconState::off;
  GtkStatusIcon* status_icon = nullptr;
  guint embed_check = 0;
  // Where the panel last said the icon was clicked (physical pixels), and
  // the look at the pointer that notices it coming back there.
  std::optional<tray::Point> icon_at;
  guint pointer_watch = 0;
  bool pointer_on_icon = false;
  guint unlock_watch[std::size(kScreenSavers)] = {};

  ~Impl() {
    if (embed_check != 0) g_source_remove(embed_check);
    if (pointer_watch != 0) g_source_remove(pointer_watch);
    for (guint id : unlock_watch) {
      if (id != 0) g_dbus_connection_signal_unsubscribe(bus, id);
    }
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (name_id != 0) g_bus_unown_name(name_id);
    if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (menu_server != nullptr) g_object_unref(menu_server);
    if (status_icon != nullptr) g_object_unref(status_icon);
    if (bus != nullptr) g_object_unref(bus);
  }

  // A user back at an unlocked screen after a while away tends to look at
  // what waits for them first: a click is likely. Only the screen saver's
  // own name is listened to; the bus checks the sender.
  void watch_unlocks() {
    if (!events.click_likely) return;
    for (std::size_t i = 0; i < std::size(kScreenSavers); ++i) {
      unlock_watch[i] = g_dbus_connection_signal_subscribe(
          bus, kScreenSavers[i], kScreenSavers[i], "ActiveChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
             gpointer data) {
            gboolean active = TRUE;
            if (g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) g_variant_get(params, "(b)", &active);
            auto* self = static_cast<Impl*>(data);
            if (!active && self->events.click_likely) self->events.click_likely();
          },
          this, nullptr);
    }
  }

  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (int scale : {1, 2}) {
      if (GVariant* p = pixmap_of(icons::tray(icon, scale))) g_variant_builder_add_value(&b, p);
    }
    return g_variant_builder_end(&b);
  }

  GVariant* property(const gchar* prop) const {
    const std::string p = prop;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id" || p == "Title") return g_variant_new_string("qor");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmaps();
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "qor", "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  void call(const gchar* method, GVariant* params) {
    const std::string m = method;
    // Only the left click acts here; the menu opens on the right click by itself.
    if (m == "Activate" && events.activate) {
      gint x = 0, y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      watch_pointer({x, y});
      events.activate({x, y});
    }
  }

  // The item protocol says nothing of the pointer until the click: once a
  // click has said where the icon is, a look at the pointer a few times a
  // second tells when it is back on the icon, and with it a click likely
  // a few hundred milliseconds ahead. Once per visit.
  void watch_pointer(tray::Point at) {
    icon_at = at;
    pointer_on_icon = true;
    if (pointer_watch != 0 || !events.click_likely) return;
    pointer_watch = g_timeout_add(kPointerLookMs, +[](gpointer data) -> gboolean {
      auto* self = static_cast<Impl*>(data);
      GdkDisplay* display = gdk_display_get_default();
      GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
      GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer == nullptr || !self->icon_at) return G_SOURCE_CONTINUE;
      GdkScreen* screen = nullptr;
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, &screen, &x, &y);
      const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
      const bool on = std::abs(x * scale - self->icon_at->x) <= kIconReach * scale &&
                      std::abs(y * scale - self->icon_at->y) <= kIconReach * scale;
      if (on && !self->pointer_on_icon && self->events.click_likely) self->events.click_likely();
      self->pointer_on_icon = on;
      return G_SOURCE_CONTINUE;
    }, this);
  }

  // The watcher already on the bus, if any: asked once at start, so that the
  // item is announced before the main loop first turns.
  std::string watcher_now() {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetNameOwner",
                                              g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
                                              G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (r == nullptr) return "";
    const gchar* owner = nullptr;
    g_variant_get(r, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(r);
    return out;
  }

  void register_with_watcher(const std::string& owner) {
    if (owner == announced_to) return;
    announced_to = owner;
    g_dbus_connection_call(
        bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          GError* error = nullptr;
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
          auto* self = static_cast<Impl*>(data);
          if (r != nullptr) {
            g_variant_unref(r);
            self->registered = true;
            self->show_status_icon(false);
            self->seen();
            log::debug("tray item registered with the status notifier watcher");
          } else {
            log::warn(std::string("the tray could not register with the status notifier watcher: ") + error->message);
            g_error_free(error);
            self->announced_to.clear();
          }
        },
        this);
  }

  // The XEmbed icon, for desktops whose panel runs no watcher.
  void show_status_icon(bool visible) {
    if (!visible) {
      if (status_icon != nullptr) gtk_status_icon_set_visible(status_icon, FALSE);
      return;
    }
    if (status_icon == nullptr) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      status_icon = gtk_status_icon_new();
      gtk_status_icon_set_title(status_icon, "qor");
      gtk_status_icon_set_tooltip_text(status_icon, "qor");
      // GTK acts on a button's press; the tray acts on its release. The
      // presses are taken here so that GTK does not act on them; the
      // keyboard's activate and menu keys still come through GTK's signals.
      // A left press says the click is coming: the sheet's page gets the
      // time until the release.
      g_signal_connect(status_icon, "button-press-event", G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                         auto* self = static_cast<Impl*>(data);
                         if (event->button == GDK_BUTTON_PRIMARY && self->events.click_likely) self->events.click_likely();
                         return event->button == GDK_BUTTON_PRIMARY || event->button == GDK_BUTTON_SECONDARY;
                       }),
                       this);
      g_signal_connect(status_icon, "button-release-event", G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                         auto* self = static_cast<Impl*>(data);
                         if (event->button == GDK_BUTTON_PRIMARY) {
                           self->activated();
                         } else if (event->button == GDK_BUTTON_SECONDARY) {
                           self->popup(event->button, event->time);
                         } else {
                           return FALSE;
                         }
                         return TRUE;
                       }),
                       this);
      g_signal_connect(status_icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                         static_cast<Impl*>(data)->activated();
                       }),
                       this);
      g_signal_connect(status_icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint button, guint time, gpointer data) {
                         static_cast<Impl*>(data)->popup(button, time);
                       }),
                       this);
      // A system tray that comes after qor (a panel still starting) takes
      // the icon: the user can see it again.
      g_signal_connect(status_icon, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         if (self->embedded()) self->seen();
                         else if (!self->registered) self->check_unseen_later();
                       }),
                       this);
      G_GNUC_END_IGNORE_DEPRECATIONS
      update_status_icon();
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(status_icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    check_unseen_later();
  }

  // A while after the icon may have lost its place (at start, or when the
  // panel that showed it quits), the user is told if no tray shows it: a
  // panel that restarts at once is no news.
  void check_unseen_later() {
    if (embed_check != 0 || reported_unseen) return;
    embed_check = g_timeout_add_seconds(3, +[](gpointer data) -> gboolean {
      auto* self = static_cast<Impl*>(data);
      self->embed_check = 0;
      if (!self->registered && !self->embedded() && !self->reported_unseen) {
        log::warn("no tray on this desktop: qor stays reachable through its windows; launch it again to show the tray sheet");
        self->reported_unseen = true;
        if (self->events.shown_changed) self->events.shown_changed(false);
      }
      return G_SOURCE_REMOVE;
    }, this);
  }

  // A left click on the status icon: the sheet goes above the icon.
  void activated() {
    GdkRectangle area{};
    GdkScreen* screen = nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_get_geometry(status_icon, &screen, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // GTK gives logical pixels; the tray speaks physical ones.
    const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    if (events.activate) events.activate({(area.x + area.width / 2) * scale, area.y * scale});
  }

  // The icon is on screen again after the user was told it was not.
  void seen() {
    if (!reported_unseen) return;
    reported_unseen = false;
    if (events.shown_changed) events.shown_changed(true);
  }

  bool embedded() const {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return status_icon != nullptr && gtk_status_icon_is_embedded(status_icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void update_status_icon() {
    if (status_icon == nullptr) return;
    if (GdkPixbuf* pixbuf = pixbuf_of(icons::tray(icon, 1))) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_status_icon_set_from_pixbuf(status_icon, pixbuf);
      G_GNUC_END_IGNORE_DEPRECATIONS
      g_object_unref(pixbuf);
    }
  }

  void popup(guint button, guint time) {
    GtkWidget* m = gtk_menu_new();
    for (const auto& item : menu) {
      GtkWidget* w = item.separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(w, item.separator() || item.enabled);
      if (!item.separator()) {
        g_object_set_data_full(G_OBJECT(w), "qor-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                           auto* self = static_cast<Impl*>(data);
                           const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "qor-id"));
                           if (self->events.menu && id != nullptr) self->events.menu(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(m), w);
    }
    gtk_widget_show_all(m);
    g_object_ref_sink(m);
    g_signal_connect(m, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       g_idle_add(+[](gpointer w) -> gboolean {
                         g_object_unref(w);
                         return G_SOURCE_REMOVE;
                       }, shell);
                     }),
                     nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(m), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void export_menu() {
    if (menu_server == nullptr) return;
    DbusmenuMenuitem* root = dbusmenu_menuitem_new_with_id(0);
    // Panels read the root as the menu itself only when it says it holds one.
    dbusmenu_menuitem_property_set(root, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    menu_ids.clear();
    int next = 1;
    for (const auto& item : menu) {
      DbusmenuMenuitem* mi = dbusmenu_menuitem_new_with_id(next);
      if (item.separator()) {
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else {
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
        dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
        menu_ids[next] = item.id;
        g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* m, guint, gpointer data) {
                           auto* self = static_cast<Impl*>(data);
                           const auto it = self->menu_ids.find(dbusmenu_menuitem_get_id(m));
                           if (it != self->menu_ids.end() && self->events.menu) {
                             const std::string id = it->second;  // the menu may be rebuilt by the action
                             self->events.menu(id);
                           }
                         }),
                         this);
      }
      dbusmenu_menuitem_child_append(root, mi);
      g_object_unref(mi);
      ++next;
    }
    dbusmenu_server_set_root(menu_server, root);
    g_object_unref(root);
  }
};

SniTray::SniTray(Events events) : impl_(std::make_unique<Impl>()) {
  impl_->events = std::move(events);
  GError* error = nullptr;
  impl_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (impl_->bus == nullptr) {
    log::warn(std::string("no session bus for the tray: ") + error->message + "; using the status icon");
    g_error_free(error);
    impl_->show_status_icon(true);
    return;
  }
  static int instance = 0;
  impl_->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++instance);
  impl_->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<Impl*>(data)->call(method, params);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**, gpointer data) {
        return static_cast<Impl*>(data)->property(prop);
      },
      nullptr,
      {}};
  impl_->object_id = g_dbus_connection_register_object(impl_->bus, kItemPath, impl_->node->interfaces[0], &vtable,
                                                       impl_.get(), nullptr, nullptr);
  impl_->menu_server = dbusmenu_server_new(kMenuPath);
  impl_->name_id = g_bus_own_name_on_connection(impl_->bus, impl_->name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                nullptr, nullptr, nullptr, nullptr);
  // The desktop's panel learns of the item at once when it is already there
  // (the call leaves now, its answer waits for the main loop), and again
  // each time a watcher appears.
  if (const std::string owner = impl_->watcher_now(); !owner.empty()) impl_->register_with_watcher(owner);
  impl_->watch_id = g_bus_watch_name_on_connection(
      impl_->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        static_cast<Impl*>(data)->register_with_watcher(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->announced_to.clear();
        self->registered = false;
        self->show_status_icon(true);
      },
      impl_.get(), nullptr);
  impl_->watch_unlocks();
}

SniTray::~SniTray() = default;

void SniTray::set_icon(tray::IconState state) {
  if (state == impl_->icon) return;
  impl_->icon = state;
  impl_->update_status_icon();
  if (impl_->bus != nullptr && impl_->object_id != 0) {
    g_dbus_connection_emit_signal(impl_->bus, nullptr, kItemPath, kItemInterface, "NewIcon", nullptr, nullptr);
  }
}

void SniTray::set_menu(const std::vector<tray::MenuItem>& items) {
  const bool same = items.size() == impl_->menu.size() &&
                    std::equal(items.begin(), items.end(), impl_->menu.begin(), [](const auto& a, const auto& b) {
                      return a.id == b.id && a.label == b.label && a.enabled == b.enabled;
                    });
  if (same && !impl_->menu_ids.empty()) return;
  impl_->menu = items;
  impl_->export_menu();
}

bool SniTray::shown() const { return impl_->registered || impl_->embedded(); }

const std::string& SniTray::bus_name() const { return impl_->name; }

}  // namespace qor::platform
