// A WebKitGTK window from its show to the page's first pixels on the screen:
// a page never on screen (loaded in a hidden window: the sheet's first and
// released shows), a page shown before and hidden (the warm show), and a
// page drawn ahead in an off-screen window, left shown or hidden again, and
// moved into the window at the show (the host does the latter for its own
// pages). No window manager: this is the engine's part.
//   first_frame_bench [rounds]    (under xvfb-run)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "figures.hpp"

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 640;
constexpr int kAtX = 100;
constexpr int kAtY = 100;
// The page's background, which nothing else on the screen has.
constexpr guchar kPage[3] = {0x12, 0x34, 0x56};

// About the sheet's first screen: a heading, a list, a few buttons.
constexpr const char* kHtml =
    "<!doctype html><html><body style='margin:0;background:#123456;color:#fff;font:14px sans-serif'>"
    "<header style='padding:16px;font-size:20px'>qor</header><main>"
    "<section style='padding:12px'>A task is waiting for you</section>"
    "<ul><li>Reading the report</li><li>Filing the invoice</li><li>Sending the summary</li></ul>"
    "<button>Allow</button> <button>Not now</button></main><script>"
    "requestAnimationFrame(() => setTimeout(() => webkit.messageHandlers.painted.postMessage(''), 0));"
    "</script></body></html>";

void pump_until(const std::function<bool()>& done, int within_ms) {
  const gint64 until = g_get_monotonic_time() + static_cast<gint64>(within_ms) * 1000;
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
}

void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

bool page_on_screen() {
  GdkPixbuf* p = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), kAtX + 10, kAtY + 10, 1, 1);
  if (p == nullptr) return false;
  const guchar* px = gdk_pixbuf_get_pixels(p);
  const bool shown = px[0] == kPage[0] && px[1] == kPage[1] && px[2] == kPage[2];
  g_object_unref(p);
  return shown;
}

// One window with its view, loaded while hidden: in the window itself, or
// in an off-screen window where the engine draws it as if shown.
struct Sheet {
  GtkWidget* window = nullptr;
  GtkWidget* offscreen = nullptr;
  GtkWidget* view = nullptr;
  bool loaded = false;
  bool painted = false;

  explicit Sheet(bool off_screen) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "painted");
    g_signal_connect(content, "script-message-received::painted",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
                       static_cast<Sheet*>(self)->painted = true;
                     }),
                     this);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    // As the host draws its own pages.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<Sheet*>(self)->loaded = true;
                     }),
                     this);
    gtk_widget_set_size_request(view, kWidth, kHeight);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    gtk_window_move(GTK_WINDOW(window), kAtX, kAtY);
    if (off_screen) {
      offscreen = gtk_offscreen_window_new();
      gtk_container_add(GTK_CONTAINER(offscreen), view);
      gtk_widget_show_all(offscreen);
    } else {
      gtk_container_add(GTK_CONTAINER(window), view);
      gtk_widget_show(view);
      gtk_widget_realize(window);
    }
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kHtml, "http://127.0.0.1/");
  }
  ~Sheet() {
    gtk_widget_destroy(window);
    if (offscreen != nullptr) gtk_widget_destroy(offscreen);
  }
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  void show() {
    if (offscreen != nullptr && gtk_widget_get_parent(view) == offscreen) {
      g_object_ref(view);
      gtk_container_remove(GTK_CONTAINER(offscreen), view);
      gtk_container_add(GTK_CONTAINER(window), view);
      g_object_unref(view);
    }
    gtk_widget_show_all(window);
  }
};

// Milliseconds from the show to the page's pixels; -1 for none in 5 s.
double show_to_pixels(Sheet& sheet) {
  const double shown = wall_ms();
  sheet.show();
  bool seen = false;
  pump_until([&] { return seen = page_on_screen(); }, 5000);
  return seen ? wall_ms() - shown : -1;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::map<std::string, std::vector<double>> shows;
  int missed = 0;
  const auto note = [&](const char* kind, double ms) {
    if (ms < 0) ++missed;
    else shows[kind].push_back(ms);
  };
  for (int round = 0; round < rounds; ++round) {
    {
      Sheet never(false);
      pump_until([&] { return never.loaded; }, 10000);
      pump_for(300);
      note("never", show_to_pixels(never));
      pump_for(300);
      // The same window hidden and shown again: the warm show.
      gtk_widget_hide(never.window);
      pump_for(300);
      note("again", show_to_pixels(never));
    }
    pump_for(300);
    {
      Sheet ahead(true);
      pump_until([&] { return ahead.painted; }, 10000);
      pump_for(300);
      note("ahead", show_to_pixels(ahead));
    }
    pump_for(300);
    {
      // Drawn ahead, then its off-screen window hidden until the show, so
      // that the page waits as a hidden one does.
      Sheet ahead(true);
      pump_until([&] { return ahead.painted; }, 10000);
      gtk_widget_hide(ahead.offscreen);
      pump_for(300);
      note("ahead-hidden", show_to_pixels(ahead));
    }
    pump_for(300);
  }
  const struct {
    const char* kind;
    const char* label;
  } kinds[] = {{"never", "page never on screen (first, released)"},
               {"ahead", "page drawn off screen, moved in at the show"},
               {"ahead-hidden", "page drawn off screen and hidden, moved in"},
               {"again", "page shown before (warm)"}};
  std::printf("a window from its show to the page's first pixels, %d rounds (ms)\n", rounds);
  std::printf("%-46s %6s %8s %8s %8s\n", "", "shows", "median", "p95", "max");
  for (const auto& k : kinds) {
    const auto& v = shows[k.kind];
    std::printf("%-46s %6zu %8.1f %8.1f %8.1f\n", k.label, v.size(), percentile(v, 0.5), percentile(v, 0.95),
                percentile(v, 1.0));
  }
  if (missed > 0) std::printf("(%d shows never reached the screen within 5 s)\n", missed);
  for (const auto& k : kinds) {
    const auto& v = shows[k.kind];
    std::printf("{\"bench\":\"first_frame\",\"figure\":\"%s, p95 ms\",\"value\":%.1f,\"median\":%.1f,\"max\":%.1f}\n",
                k.label, percentile(v, 0.95), percentile(v, 0.5), percentile(v, 1.0));
  }
  return missed > 0 ? 1 : 0;
}
