#pragma once
// The GTK shell's inside, shared by the files that each keep one of its
// roles: web contexts and the page bridge, navigation, permissions and
// downloads, windows and their webviews. Everything here runs on the UI
// thread except the posted-work queue, which has its own lock.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/shell/gtk_shell.hpp"

namespace qor::platform::gtk {

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* layout = nullptr;
  std::function<void()> on_resize;
  int width = -1;
  int height = -1;
  GtkShell::Impl* impl = nullptr;
};

struct View {
  shell::WebviewSpec setup;
  // None until the view is first needed (see add_webview).
  WebKitWebView* view = nullptr;
  Window* window = nullptr;
  // Shown, whether made or not; its bounds are setup.bounds.
  bool visible = true;
  GtkShell::Impl* impl = nullptr;
  // Recent navigation decisions of the view's documents, page or frame, and
  // whether the user's own action started them; newest last, a few only.
  std::deque<std::pair<std::string, bool>> decided;
  // Until the top-level limit is in force no navigation of the view is
  // decided: WebKit starts its processes meanwhile, and the questions wait
  // here to be answered once the limit holds.
  bool ready = true;
  std::vector<std::pair<WebKitPolicyDecision*, WebKitPolicyDecisionType>> held;
  // Redirects decided since the page's last load started, page or frame.
  std::vector<std::string> redirects;
  // The address of the document on screen: WebKit's own address is the one
  // being loaded from the start of a load until it commits, so a page could
  // show itself under the name of a site that never answers.
  std::string committed;
  // A load has started and not yet committed or failed.
  bool provisional = false;
  GCancellable* cancel = g_cancellable_new();
  // An own page made while its window is hidden is drawn first in a window
  // off the screen, then waits there hidden: WebKit draws no page that is
  // not on screen, and one never drawn takes its first frame only after its
  // window is mapped, with the window empty meanwhile. Moved into its window
  // when that is shown.
  GtkWidget* stage = nullptr;

  View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() {
    // A closed window takes its webview down after this: nothing it says
    // while it goes may reach this view.
    if (view != nullptr) {
      g_signal_handlers_disconnect_by_data(view, this);
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), this);
    }
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (stage != nullptr) gtk_widget_destroy(stage);
    for (auto [decision, type] : held) {
      webkit_policy_decision_ignore(decision);
      g_object_unref(decision);
    }
  }

  void remember(std::string url, bool gesture) {
    decided.emplace_back(std::move(url), gesture);
    if (decided.size() > 32) decided.pop_front();
  }
  // Whether the user's action started a navigation to `url`: only when every
  // remembered decision for it says so, so a frame's click never lends its
  // gesture to the page's own navigation. Forgets them.
  bool take_gesture(const std::string& url) {
    bool found = false, all = true;
    std::erase_if(decided, [&](const auto& d) {
      if (d.first != url) return false;
      found = true;
      all = all && d.second;
      return true;
    });
    return found && all;
  }
};

// Whether an address is one of the stored pages under the application's own
// scheme.
bool is_own_page_address(const char* uri);

}  // namespace qor::platform::gtk

namespace qor::platform {

struct GtkShell::Impl {
  using Window = gtk::Window;
  using View = gtk::View;

  GtkShellOptions options;

  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  guint drain_source = 0;

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::map<std::string, std::unique_ptr<View>, std::less<>> views;

  WebKitWebContext* own_context = nullptr;
  std::map<std::string, WebKitWebContext*> data_contexts;
  bool watching_default = false;

  PageHandler page_handler;
  std::function<void(const std::string&)> page_gone;
  std::function<bool(std::string_view)> close_hook;

  // Web views of the host's own pages whose page was let go: kept without
  // their web process, each holding a reference, for the next own page. A
  // web view made and destroyed leaves GTK's and WebKit's bookkeeping behind
  // for good (about 13 KiB each), and the sheet and the panel's bar are made
  // again many times a day.
  std::vector<WebKitWebView*> spare_views;

  // Compiled content rules live in a private folder of their own.
  WebKitUserContentFilterStore* filter_store = nullptr;
  std::string filter_dir;

  View* find_view(std::string_view label) const {
    const auto it = views.find(label);
    return it == views.end() ? nullptr : it->second.get();
  }
  Window* find_window(std::string_view label) const {
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  View* view_of(WebKitWebView* handle) const {
    for (const auto& [_, v] : views) {
      if (v->view == handle) return v.get();
    }
    return nullptr;
  }

  // Posted work (gtk_shell.cpp).
  static gboolean drain(gpointer data);

  // Web contexts, the stored pages and the page bridge (web_contexts.cpp).
  WebKitWebContext* own_pages_context();
  WebKitWebContext* network_context(const std::optional<std::filesystem::path>& dir);
  static void serve_page(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  void deliver_event(const std::string& webview, const std::string& event_json);
  // Fills the content manager of a view about to be made: the bridge in the
  // host's own pages, the view's start-up script in every page.
  void fill_content(WebKitUserContentManager* content, View* view);
  // Empties it again, for a view kept to be made again.
  static void empty_content(WebKitUserContentManager* content);
  WebKitWebContext* context_for(const shell::WebviewSpec& setup);

  // Navigation (navigation.cpp).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  void new_window(View* view, const std::string& url);
  // Every load the host itself starts in a view.
  void load(View* view, const std::string& url);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  static void on_load_changed(WebKitWebView* handle, WebKitLoadEvent event, gpointer data);
  static void on_uri_changed(WebKitWebView* handle, GParamSpec*, gpointer data);
  static gboolean on_tls_errors(WebKitWebView* handle, gchar* uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags errors, gpointer data);
  // Shows the view's page for a load that failed in place of the engine's.
  static bool show_failure_page(View* view, const char* uri, const std::string& why, shell::LoadFailure failure);
  static gboolean on_load_failed(WebKitWebView* handle, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer data);
  void limit_top_level(View* view);
  void limit_in_force(View* view, const std::string& failure);

  // Permissions and downloads (permissions.cpp).
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
  void ask_user(View* view, WebKitPermissionRequest* request);
  void watch_downloads(WebKitWebContext* context);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data);

  // Windows and their webviews (window_layout.cpp).
  Status create_window(const shell::WindowSpec& setup);
  Status add_webview(shell::WebviewSpec setup);
  void make(View* view);
  // Takes a made view away: its handlers first, then the widget, kept as a
  // spare for a later own page or destroyed.
  void unmake(std::unique_ptr<View> view);
  void destroy_spares();
  void set_bounds(View* view, shell::Bounds bounds);
  void set_visible(View* view, bool visible);
  // A view drawn ahead off the screen: its page's first frame, then the
  // host told it has loaded.
  void draw_ahead(View* view);
  static void on_drawn_ahead(GObject* source, GAsyncResult* result, gpointer data);
  static void on_window_shown(GtkWidget*, gpointer data);
  std::optional<shell::Size> client_size(const Window* window) const;
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static void on_size_allocate(GtkWidget*, GdkRectangle* alloc, gpointer data);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer data);
};

}  // namespace qor::platform
