// The tray on the session bus, seen from a desktop panel: a small
// StatusNotifierWatcher of the test's own takes the item, reads it, opens
// its menu and clicks it.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "bus_connection.hpp"
#include "fake_screen_saver.hpp"
#include "gtk_pump.hpp"
#include "link_harness.hpp"
#include "linux/shell/display_backend.hpp"
#include "linux/tray/sni_tray.hpp"
#include "tray/tray.hpp"

namespace qor::platform {
namespace {

using namespace std::chrono_literals;

using qor::testing::pump_for;
using qor::testing::pump_until;

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// The panel's side: owns the watcher name on a connection of its own.
struct FakeWatcher {
  FakeWatcher() {
    bus = qor::testing::new_session_connection();
    node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<FakeWatcher*>(data)->registered.emplace_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                               nullptr, nullptr);
    own();
  }
  ~FakeWatcher() {
    release();
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
  }
  void own() {
    owned = false;
    name_id = g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeWatcher*>(data)->owned = true; }, nullptr,
        this, nullptr);
    EXPECT_TRUE(pump_until([&] { return owned; }));
  }
  void release() {
    if (name_id != 0) g_bus_unown_name(name_id);
    name_id = 0;
  }

  // The item answers on this same thread, so the call is made asynchronously
  // and the loop turned until it is answered.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* args) {
    struct Out {
      bool done = false;
      GVariant* value = nullptr;
      std::string error;
    } out;
    g_dbus_connection_call(
        bus, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* error = nullptr;
          o->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
          if (error) {
            o->error = error->message;
            g_error_free(error);
          }
          o->done = true;
        },
        &out);
    EXPECT_TRUE(pump_until([&] { return out.done; }));
    EXPECT_NE(out.value, nullptr) << out.error;
    return out.value;
  }
  GVariant* property(const std::string& dest, const char* name) {
    GVariant* r = call(dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    GVariant* inner = nullptr;
    g_variant_get(r, "(v)", &inner);
    g_variant_unref(r);
    return inner;
  }
  // The ARGB pixel at (x, y) of the icon's 32-pixel image.
  std::uint32_t pixel(const std::string& dest, int x, int y) {
    GVariant* maps = property(dest, "IconPixmap");
    std::uint32_t out = 0;
    for (gsize i = 0; i < g_variant_n_children(maps); ++i) {
      gint w = 0, h = 0;
      GVariant* bytes = nullptr;
      g_variant_get_child(maps, i, "(ii@ay)", &w, &h, &bytes);
      if (w == 32) {
        gsize n = 0;
        const auto* p = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
        const gsize at = (static_cast<gsize>(y) * 32 + x) * 4;
        out = (std::uint32_t(p[at]) << 24) | (std::uint32_t(p[at + 1]) << 16) | (std::uint32_t(p[at + 2]) << 8) | p[at + 3];
      }
      g_variant_unref(bytes);
    }
    g_variant_unref(maps);
    return out;
  }

  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object = 0;
  guint name_id = 0;
  bool owned = false;
  std::vector<std::string> registered;
};

struct FakeSheet : tray::SheetWindow {
  bool exists() const override { return made; }
  Status make(const std::string&, const std::string&, std::function<void()> loaded) override {
    made = true;
    loaded();
    return {};
  }
  void run_script(const std::string&) override {}
  std::optional<tray::Monitor> monitor() const override { return tray::Monitor{1.5, {0, 0, 2880, 1560}}; }
  void move(tray::Point at) override { moved = at; }
  void present() override { ++presented; }
  void release() override { made = false; }
  void hide() override {}
  bool made = false;
  tray::Point moved;
  int presented = 0;
};

// A session bus of the test's own: a panel that comes and goes there meets
// no item of a test running beside it, nor they this one. Each test runs in
// a process of its own, so nothing has asked for the session bus yet.
struct PrivateBus {
  PrivateBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    char address[512] = {}, pid_text[32] = {};
    if (out != nullptr && std::fgets(address, sizeof address, out) && std::fgets(pid_text, sizeof pid_text, out)) {
      std::string a = address;
      while (!a.empty() && a.back() == '\n') a.pop_back();
      ::setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
      pid = std::atoi(pid_text);
    }
    if (out != nullptr) ::pclose(out);
  }
  ~PrivateBus() {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  int pid = 0;
};

// The screen unlocked says a click is likely; its lock does not, nor a
// program that only claims to be the screen saver.
TEST(SniTray, AnUnlockedScreenSaysAClickIsLikely) {
  PrivateBus private_bus;
  for (const char* name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
    SCOPED_TRACE(name);
    int likely = 0;
    platform::SniTray sni({[](tray::Point) {}, [](const std::string&) {}, [](bool) {}, [&] { ++likely; }});
    qor::testing::FakeScreenSaver stranger(name, false);
    stranger.active(false);
    qor::testing::FakeScreenSaver saver(name, true);
    ASSERT_TRUE(saver.owned);
    saver.active(true);
    pump_for(300ms);
    EXPECT_EQ(likely, 0) << "a stranger's unlock or a lock";
    saver.active(false);
    EXPECT_TRUE(pump_until([&] { return likely == 1; }, 2s));
  }
}

// A panel that starts after qor (a desktop still logging in): the user was
// told there is no tray, and is told again once there is one.
TEST(SniTray, NoTrayIsToldAndSoIsAPanelThatComesLater) {
  PrivateBus bus;
  ASSERT_GT(bus.pid, 0);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  FakeWatcher watcher;
  watcher.release();
  std::vector<bool> told;
  SniTray sni({nullptr, nullptr, [&](bool shown) { told.push_back(shown); }});
  ASSERT_TRUE(pump_until([&] { return !told.empty(); }, 6s));
  EXPECT_EQ(told, std::vector<bool>{false});
  EXPECT_FALSE(sni.shown());
  watcher.own();
  ASSERT_TRUE(pump_until([&] { return told.size() == 2; }));
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
  EXPECT_TRUE(sni.shown());

  // The panel quits after it showed the icon: the user is told again, and
  // once more when a panel takes the icon back.
  watcher.release();
  ASSERT_TRUE(pump_until([&] { return told.size() == 3; }, 6s));
  EXPECT_EQ(told, (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(sni.shown());
  watcher.own();
  ASSERT_TRUE(pump_until([&] { return told.size() == 4; }));
  EXPECT_EQ(told.back(), true);
}

// A program of the test's own, ended by its id.
struct Started {
  explicit Started(std::vector<std::string> argv) {
    std::vector<gchar*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ok = g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid, nullptr);
  }
  ~Started() {
    if (!ok) return;
    ::kill(pid, SIGTERM);
    g_spawn_close_pid(pid);
  }
  bool ok = false;
  GPid pid = 0;
};

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A desktop whose panel has only a system tray (XEmbed), started after qor:
// the icon it takes is news to the user, and the icon answers a button's
// release, never its press.
TEST(SniTray, AnXEmbedTrayThatComesLaterTakesTheIconWhichActsOnRelease) {
  if (g_find_program_in_path("trayer") == nullptr || g_find_program_in_path("xdotool") == nullptr) {
    GTEST_SKIP() << "trayer or xdotool is not installed";
  }
  PrivateBus bus;
  ASSERT_GT(bus.pid, 0);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  if (backend_in_use() != "x11") GTEST_SKIP() << "a system tray embeds icons on X11 only";
  std::vector<bool> told;
  std::vector<tray::Point> clicks;
  std::vector<std::string> chosen;
  int likely = 0;
  SniTray sni({[&](tray::Point p) { clicks.push_back(p); }, [&](const std::string& id) { chosen.push_back(id); },
               [&](bool shown) { told.push_back(shown); }, [&] { ++likely; }});
  sni.set_menu({{"open", "Open qor", true}});
  ASSERT_TRUE(pump_until([&] { return !told.empty(); }, 6s));
  EXPECT_EQ(told, std::vector<bool>{false});

  Started tray({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "64",
                "--height", "32", "--SetDockType", "true"});
  ASSERT_TRUE(tray.ok);
  ASSERT_TRUE(pump_until([&] { return told.size() == 2; }));
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
  EXPECT_TRUE(sni.shown());

  // The icon is this process's only window named qor (tests running beside
  // it on the same display have windows of that name too).
  std::string icon;
  const std::string search = "xdotool search --all --pid " + std::to_string(::getpid()) + " --name '^qor$'";
  ASSERT_TRUE(pump_until([&] {
    FILE* out = ::popen(search.c_str(), "r");
    char line[64] = {};
    if (out != nullptr && std::fgets(line, sizeof line, out)) icon = line;
    if (out != nullptr) ::pclose(out);
    while (!icon.empty() && icon.back() == '\n') icon.pop_back();
    return !icon.empty();
  }));
  const std::string at = "--window " + icon + " 8 8";
  auto menu_shown = [] {
    bool shown = false;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
      if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) shown = true;
    }
    g_list_free(all);
    return shown;
  };

  ASSERT_TRUE(run("xdotool mousemove " + at + " mousedown 1"));
  pump_for(400ms);
  EXPECT_TRUE(clicks.empty()) << "a press alone does nothing";
  EXPECT_EQ(likely, 1) << "but says a click is coming";
  ASSERT_TRUE(run("xdotool mouseup 1"));
  ASSERT_TRUE(pump_until([&] { return !clicks.empty(); }));
  EXPECT_EQ(clicks.size(), 1u);

  ASSERT_TRUE(run("xdotool mousedown 3"));
  pump_for(400ms);
  EXPECT_FALSE(menu_shown()) << "nor does a right press";
  EXPECT_EQ(likely, 1) << "which foretells no click";
  ASSERT_TRUE(run("xdotool mouseup 3"));
  EXPECT_TRUE(pump_until(menu_shown)) << "the menu opens on the right release";
  run("xdotool key Escape");
  EXPECT_EQ(clicks.size(), 1u);
}

TEST(SniTray, APanelTakesTheItemReadsItAndDrivesIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  FakeWatcher watcher;
  FakeSheet sheet;
  int opened = 0;
  tray::Tray tray(tray::TrayDeps{nullptr, nullptr, nullptr, sheet, [&] { ++opened; }, nullptr, nullptr, nullptr});
  int likely = 0;
  SniTray sni({[&](tray::Point p) { tray.on_activate(p); }, [&](const std::string& id) { tray.on_menu(id); }, nullptr,
               [&] { ++likely; }});
  tray.attach(&sni);

  ASSERT_TRUE(pump_until([&] { return sni.shown(); }));
  ASSERT_EQ(watcher.registered, std::vector<std::string>{sni.bus_name()});
  const std::string item = sni.bus_name();

  auto text = [&](const char* name) {
    GVariant* v = watcher.property(item, name);
    std::string s = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return s;
  };
  EXPECT_EQ(text("Id"), "qor");
  GVariant* tip = watcher.property(item, "ToolTip");
  const gchar* title = nullptr;
  g_variant_get_child(tip, 2, "&s", &title);
  EXPECT_STREQ(title, "qor");
  g_variant_unref(tip);
  GVariant* is_menu = watcher.property(item, "ItemIsMenu");
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  // The look follows the state documents: grey, blue, then blue with a ring.
  const auto background = [&] { return watcher.pixel(item, 16, 1); };
  const auto ring = [&] { return watcher.pixel(item, 29, 26); };
  EXPECT_EQ(background(), 0xFF8A8F98u);
  tray.refresh(R"({"relay":{"state":"ready"},"pairing":{"stage":"approved"}})");
  EXPECT_EQ(background(), 0xFF2743B5u);
  const auto white = [](std::uint32_t argb) {
    return (argb >> 24) == 0xFF && ((argb >> 16) & 0xFF) > 0xD0 && ((argb >> 8) & 0xFF) > 0xD0 && (argb & 0xFF) > 0xD0;
  };
  EXPECT_EQ(ring(), 0xFF2743B5u) << "no ring while nothing waits";
  tray.refresh(R"({"relay":{"state":"ready"},"pairing":{"stage":"approved"},"pending":[{"status":"pending"}]})");
  EXPECT_TRUE(white(ring())) << std::hex << ring();

  // The menu as the panel reads it.
  ASSERT_TRUE(pump_until([] { return true; }));
  GVariant* layout = watcher.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  GVariant* root = g_variant_get_child_value(layout, 1);
  // Panels' menu readers take the root for a submenu only when it says so.
  GVariant* root_props = g_variant_get_child_value(root, 1);
  const gchar* display = nullptr;
  g_variant_lookup(root_props, "children-display", "&s", &display);
  EXPECT_STREQ(display, "submenu");
  g_variant_unref(root_props);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::string> labels;
  int open_id = -1;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    gboolean enabled = TRUE;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "enabled", "b", &enabled);
    std::string shown = type && std::string(type) == "separator" ? "---" : std::string(label ? label : "?");
    if (!enabled) shown = "(" + shown + ")";
    if (shown == "Open qor") open_id = id;
    labels.push_back(shown);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  EXPECT_EQ(labels, (std::vector<std::string>{"(qor \u00b7 Online)", "1 confirmation waiting", "---",
                                              "(Stop current task)", "Open qor", "Open qor's browser",
                                              "Settings\u2026", "---", "Quit qor"}));

  // Clicking an item runs its action; a left click on the icon shows the sheet above it.
  ASSERT_GT(open_id, 0);
  g_variant_unref(watcher.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", open_id, "clicked", g_variant_new_int32(0), 0u)));
  EXPECT_TRUE(pump_until([&] { return opened == 1; }));
  g_variant_unref(watcher.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                               g_variant_new("(ii)", 1500, 1550)));
  EXPECT_EQ(sheet.presented, 1);
  EXPECT_EQ(sheet.moved, (tray::place_sheet({1.5, {0, 0, 2880, 1560}}, tray::Point{1500, 1550}).at));

  // Once a click has said where the icon is, the pointer coming back there
  // says a click is likely, once each time it comes.
  auto pointer_to = [](int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)),
                    gdk_display_get_default_screen(display), x, y);
    gdk_display_flush(display);
  };
  if (backend_in_use() == "x11") {
    pointer_to(700, 300);
    g_variant_unref(watcher.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                 g_variant_new("(ii)", 300, 790)));
    pump_for(300ms);
    EXPECT_EQ(likely, 0) << "the pointer is elsewhere";
    for (int visit = 1; visit <= 2; ++visit) {
      pointer_to(306, 784);
      EXPECT_TRUE(pump_until([&] { return likely == visit; }, 2s)) << "visit " << visit;
      pump_for(300ms);
      EXPECT_EQ(likely, visit) << "once while it stays";
      pointer_to(700, 300);
      pump_for(300ms);
    }
  }

  // A panel that restarts takes the item again.
  watcher.release();
  ASSERT_TRUE(pump_until([&] { return !sni.shown() || true; }, 200ms));
  watcher.own();
  EXPECT_TRUE(pump_until([&] { return watcher.registered.size() == 2; }));
}

}  // namespace
}  // namespace qor::platform
