#include "linux/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "base/log.hpp"
#include "linux/os/private_folder.hpp"
#include "linux/shell/display_backend.hpp"
#include "shell/bridge_scripts.hpp"

namespace qor::platform {
namespace {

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
  GCancellable* cancel = g_cancellable_new();

  ~View() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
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

// A pattern of WebKit's content rules matching `text` literally.
std::string rule_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.*+?^$()[]{}|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Content rules for the view's top-level documents: every http(s) one is
// blocked before its request leaves, except those on the origin, and of
// those the refused paths are blocked again.
std::string top_level_rules(const shell::WebviewSpec& setup) {
  auto rule = [](std::string filter, const char* action, bool case_sensitive) {
    return nlohmann::json{{"trigger",
                           {{"url-filter", std::move(filter)},
                            {"url-filter-is-case-sensitive", case_sensitive},
                            {"resource-type", {"top-document"}}}},
                          {"action", {{"type", action}}}};
  };
  const auto origin = "^" + rule_literal(setup.top_level_origin);
  auto rules = nlohmann::json::array();
  rules.push_back(rule("^https?://", "block", false));
  rules.push_back(rule(origin + "[/?#]", "ignore-previous-rules", false));
  for (const auto& path : setup.top_level_refused_paths) {
    rules.push_back(rule(origin + rule_literal(path) + "/*$", "block", true));
    rules.push_back(rule(origin + rule_literal(path) + "/*[?#]", "block", true));
  }
  return rules.dump();
}

// WebKit's error for a load its content rules blocked (no name of its own
// in the API).
constexpr int kBlockedByContentRules = 104;

// Whether the top-level rules above block an address.
bool blocked_top_level(const shell::WebviewSpec& setup, std::string_view url) {
  if (setup.top_level_origin.empty()) return false;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
  const auto& origin = setup.top_level_origin;
  const bool on_origin = url.size() > origin.size() && g_ascii_strncasecmp(url.data(), origin.data(), origin.size()) == 0 &&
                         std::string_view("/?#").find(url[origin.size()]) != std::string_view::npos;
  if (!on_origin) return true;
  std::string_view rest = url.substr(origin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  for (const auto& path : setup.top_level_refused_paths) {
    if (rest == path) return true;
  }
  return false;
}

bool is_own_page_address(const char* uri) {
  if (uri == nullptr) return false;
  const std::string prefix = config::page_url("/");
  return std::string_view(uri).rfind(prefix, 0) == 0;
}

bool is_web_address(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// The origin of the page a view shows, as the user should read it.
std::string site_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return "a page";
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text != nullptr ? text : uri;
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

// What a permission request asks for, finishing "<site> wants to …".
std::string permission_text(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "know your location";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return "share your screen";
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return "use your camera and microphone";
    if (video) return "use your camera";
    if (audio) return "use your microphone";
    return "use your camera or microphone";
  }
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "show notifications";
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "see which cameras and microphones you have";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "read your clipboard";
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return "take over the mouse pointer";
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return "play protected media";
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return "use its cookies on other sites";
  return "use a facility of this computer";
}

// A suggested download name as a plain file name: no folders, no hidden
// file, nothing unprintable.
std::string plain_file_name(const char* suggested) {
  std::string name;
  if (suggested != nullptr) {
    gchar* base = g_path_get_basename(suggested);
    name = base;
    g_free(base);
  }
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
  if (name.empty() || name == "/") name = "download";
  return name;
}

std::filesystem::path downloads_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir != nullptr) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace

void ask_permission_dialog(GtkWidget* parent, const PermissionQuestion& question, std::function<void(bool)> answer) {
  const std::string text = question.site + " wants to " + question.what;
  GtkWidget* dialog = gtk_message_dialog_new(parent != nullptr ? GTK_WINDOW(parent) : nullptr,
                                             GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), config::get().product_name.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Deny", GTK_RESPONSE_REJECT, "Allow", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  using Answer = std::function<void(bool)>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        (*static_cast<Answer*>(data))(response == GTK_RESPONSE_ACCEPT);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Answer(std::move(answer)), +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

void choose_download_dialog(GtkWidget* parent, const DownloadQuestion& question,
                            std::function<void(std::optional<std::filesystem::path>)> answer) {
  const std::string title = "Save a file from " + question.site;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent != nullptr ? GTK_WINDOW(parent) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Save file", "_Cancel");
  auto* files = GTK_FILE_CHOOSER(chooser);
  // Replacing a file that exists needs the user's own yes.
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  std::error_code ec;
  std::filesystem::create_directories(question.folder, ec);
  gtk_file_chooser_set_current_folder(files, question.folder.c_str());
  gtk_file_chooser_set_current_name(files, question.suggested_name.c_str());
  using Answer = std::function<void(std::optional<std::filesystem::path>)>;
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        std::optional<std::filesystem::path> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            chosen = f;
            g_free(f);
          }
        }
        (*static_cast<Answer*>(data))(std::move(chosen));
        g_object_unref(d);
      }),
      new Answer(std::move(answer)), +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

struct GtkShell::Impl {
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

  static gboolean drain(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->queue_mutex);
      batch.swap(self->queue);
      self->drain_source = 0;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
  }

  // The host's own pages share one ephemeral context, the only one that
  // knows the application's scheme.
  WebKitWebContext* own_pages_context() {
    if (own_context != nullptr) return own_context;
    own_context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(own_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(config::page_scheme);
    webkit_web_context_register_uri_scheme(own_context, scheme.c_str(), &Impl::serve_page, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(own_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    watch_downloads(own_context);
    return own_context;
  }

  // A network webview's context: its own website data in `dir`, cookies
  // kept on disk so a sign-in survives a restart.
  WebKitWebContext* network_context(const std::optional<std::filesystem::path>& dir) {
    if (!dir) {
      auto* shared = webkit_web_context_get_default();
      if (!watching_default) watch_downloads(shared);
      watching_default = true;
      return shared;
    }
    const auto key = dir->string();
    if (auto it = data_contexts.find(key); it != data_contexts.end()) return it->second;
    // Its own folder is created private; a failure leaves the folder to the
    // runtime, which creates what it needs.
    (void)make_private(*dir);
    const auto cache = (*dir / "cache").string();
    auto* manager = webkit_website_data_manager_new("base-data-directory", key.c_str(), "base-cache-directory",
                                                    cache.c_str(), nullptr);
    auto* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    const auto cookies = (*dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    watch_downloads(context);
    data_contexts[key] = context;
    return context;
  }

  static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto refuse = [&](const char* why) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
    };
    // The scheme is registered on a context, not a view: only the host's
    // own pages may read the stored pages.
    View* asker = self->view_of(webkit_uri_scheme_request_get_web_view(request));
    if (asker == nullptr || asker->setup.kind != shell::WebviewKind::own_page) return refuse("not available");
    if (!is_own_page_address(webkit_uri_scheme_request_get_uri(request))) return refuse("not available");
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto page = self->options.pages ? self->options.pages(path == nullptr ? "/" : path) : assets::lookup(path);
    if (!page) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    GBytes* bytes = g_bytes_new(page->body.data(), page->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, page->body.size());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const auto& csp = self->options.content_security_policy.empty() ? config::get().content_security_policy
                                                                    : self->options.content_security_policy;
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    // The header set replaces the response's own: name the type here too, or
    // nosniff refuses every script.
    soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A reply to a page call, made at most once, on the UI thread. It holds
  // exactly one reference to WebKit's reply for as long as the answer is
  // pending: never copied or moved, so no temporary gives a reference back.
  struct PendingReply {
    explicit PendingReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    WebKitScriptMessageReply* reply;
  };

  // Replies are built in a context the host owns, made when the first
  // message arrives (never before WebKit has started): the context of an
  // incoming message is WebKit's shared one, which it drops after a second
  // of quiet, so it cannot carry a reply that comes later.
  JSCContext* reply_context = nullptr;

  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* view = static_cast<View*>(data);
    if (!jsc_value_is_string(value) || !view->impl->page_handler) {
      webkit_script_message_reply_return_error_message(reply, "not available");
      return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    std::string message = text;
    g_free(text);
    auto* self = view->impl;
    if (self->reply_context == nullptr) self->reply_context = jsc_context_new();
    auto pending = std::make_shared<PendingReply>(reply);
    shell::PageIdentity who{view->window->label, view->setup.label};
    self->page_handler(who, std::move(message), [pending, self](std::string out) {
      JSCValue* v = jsc_value_new_string(self->reply_context, out.c_str());
      webkit_script_message_reply_return_value(pending->reply, v);
      g_object_unref(v);
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* view = static_cast<View*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (!view->ready) {
      view->held.emplace_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)), type);
      return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri == nullptr ? "" : uri;
    const auto& setup = view->setup;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      view->impl->new_window(view, url);
      return TRUE;
    }
    switch (setup.kind) {
      case shell::WebviewKind::own_page:
        // The host's own pages never leave the stored pages.
        if (is_own_page_address(uri) || url == "about:blank") webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
      case shell::WebviewKind::service_app:
      case shell::WebviewKind::browser_panel:
        if (!setup.may_load) return FALSE;
        // WebKit asks the same for a frame as for the page itself and does
        // not say which, so nothing top-level is decided here: the content
        // rules stop the page's own loads that must not happen, and the
        // page's failed loads and commits say what the page did.
        view->remember(url, webkit_navigation_action_is_user_gesture(action));
        if (webkit_navigation_action_is_redirect(action) && view->redirects.size() < 16) view->redirects.push_back(url);
        if (setup.may_load(url)) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
  }

  void new_window(View* view, const std::string& url) {
    if (view->setup.on_new_window) {
      view->setup.on_new_window(url);
    } else if (view->setup.kind == shell::WebviewKind::browser_panel && is_web_address(url)) {
      // No second browser window: the panel shows the page itself.
      webkit_web_view_load_uri(view->view, url.c_str());
    }
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* view = static_cast<View*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    view->impl->new_window(view, uri == nullptr ? "" : uri);
    return nullptr;
  }

  static void on_load_changed(WebKitWebView* handle, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (event == WEBKIT_LOAD_STARTED) view->redirects.clear();
    if (event == WEBKIT_LOAD_COMMITTED && view->setup.kind == shell::WebviewKind::own_page && view->impl->page_gone) {
      view->impl->page_gone(view->setup.label);
    }
    if (event == WEBKIT_LOAD_COMMITTED && view->setup.on_committed) {
      const char* uri = webkit_web_view_get_uri(handle);
      view->setup.on_committed(uri == nullptr ? "" : uri);
    }
    if (event == WEBKIT_LOAD_FINISHED && view->setup.on_load_finished) {
      const char* uri = webkit_web_view_get_uri(handle);
      view->setup.on_load_finished(uri == nullptr ? "" : uri);
    }
  }

  // Emitted for the page itself only, never for a frame.
  // The site did not answer: not a load the rules refused, one that was
  // cancelled, or one that became a download.
  static bool could_not_reach(const GError* error) {
    if (error == nullptr) return false;
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        error->domain == WEBKIT_DOWNLOAD_ERROR) {
      return false;
    }
    return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
           !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  }

  static gboolean on_load_failed(WebKitWebView* handle, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (uri != nullptr && view->setup.unreachable_page && could_not_reach(error)) {
      if (auto page = view->setup.unreachable_page(uri, error->message)) {
        // Shown for the address that failed, so that a reload tries it again.
        webkit_web_view_load_alternate_html(handle, page->c_str(), uri, uri);
        return TRUE;
      }
    }
    if (!view->setup.on_top_level_failed || uri == nullptr) return FALSE;
    std::string url = uri;
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByContentRules) && !blocked_top_level(view->setup, url)) {
      // A redirect was blocked: WebKit names the address the load started
      // from. The redirect's own address is the one blocked; if which one
      // is not certain, the page just stays.
      std::vector<std::string> blocked;
      for (const auto& r : view->redirects) {
        if (blocked_top_level(view->setup, r) && std::find(blocked.begin(), blocked.end(), r) == blocked.end()) {
          blocked.push_back(r);
        }
      }
      view->redirects.clear();
      if (blocked.size() != 1) return TRUE;
      url = blocked.front();
    }
    return view->setup.on_top_level_failed(url, view->take_gesture(url)) ? TRUE : FALSE;
  }

  // Compiled content rules live in a private folder of their own.
  WebKitUserContentFilterStore* filter_store = nullptr;
  std::string filter_dir;

  // Puts the view's top-level limit in force, then loads what waits.
  void limit_top_level(View* view) {
    if (filter_store == nullptr) {
      gchar* dir = g_dir_make_tmp("qor-rules-XXXXXX", nullptr);
      if (dir != nullptr) {
        filter_dir = dir;
        g_free(dir);
        filter_store = webkit_user_content_filter_store_new(filter_dir.c_str());
      }
    }
    if (filter_store == nullptr) return limit_in_force(view, "no folder for the rules");
    view->ready = false;
    const auto rules = top_level_rules(view->setup);
    GBytes* bytes = g_bytes_new(rules.data(), rules.size());
    const auto id = "top-level-" + view->setup.label;
    webkit_user_content_filter_store_save(
        filter_store, id.c_str(), bytes, view->cancel,
        [](GObject* store, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          WebKitUserContentFilter* filter =
              webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
          if (filter == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;
          }
          auto* view = static_cast<View*>(data);
          if (filter == nullptr) {
            const std::string why = error->message;
            g_error_free(error);
            return view->impl->limit_in_force(view, why);
          }
          webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view->view), filter);
          webkit_user_content_filter_unref(filter);
          view->impl->limit_in_force(view, {});
        },
        view);
    g_bytes_unref(bytes);
  }

  void limit_in_force(View* view, const std::string& failure) {
    // The committed-address check still holds the page to the rules.
    if (!failure.empty()) log::warn("could not limit the top-level pages of " + view->setup.label + ": " + failure);
    view->ready = true;
    auto held = std::move(view->held);
    view->held.clear();
    for (auto [decision, type] : held) {
      if (!on_decide_policy(view->view, decision, type, view)) webkit_policy_decision_use(decision);
      g_object_unref(decision);
    }
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* view = static_cast<View*>(data);
    // The host's own pages need nothing of the computer: WebKit's default refuses.
    if (view->setup.kind == shell::WebviewKind::own_page) return FALSE;
    auto kind = shell::PermissionKind::other;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
      kind = shell::PermissionKind::geolocation;
    } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      if (webkit_user_media_permission_is_for_audio_device(media) &&
          !webkit_user_media_permission_is_for_video_device(media) &&
          !webkit_user_media_permission_is_for_display_device(media)) {
        kind = shell::PermissionKind::microphone;
      }
    }
    if (view->setup.on_permission && view->setup.on_permission(kind)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
    // Anything else is the user's to decide: WebKit's own default would
    // refuse without asking.
    view->impl->ask_user(view, request);
    return TRUE;
  }

  void ask_user(View* view, WebKitPermissionRequest* request) {
    PermissionQuestion question{view->window->label, site_of(view->view), permission_text(request)};
    std::shared_ptr<WebKitPermissionRequest> held(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)),
                                                  [](WebKitPermissionRequest* r) { g_object_unref(r); });
    auto answered = std::make_shared<bool>(false);
    auto answer = [held, answered](bool allow) {
      if (*answered) return;
      *answered = true;
      if (allow) webkit_permission_request_allow(held.get());
      else webkit_permission_request_deny(held.get());
    };
    if (options.ask_permission) options.ask_permission(question, std::move(answer));
    else ask_permission_dialog(view->window->window, question, std::move(answer));
  }

  // Every context the shell makes or uses: a download goes nowhere without
  // the user choosing where.
  void watch_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(&Impl::on_download_started), this);
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&Impl::on_decide_destination), data);
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    View* view = self->view_of(webkit_download_get_web_view(download));
    if (view == nullptr || view->setup.kind == shell::WebviewKind::own_page) {
      webkit_download_cancel(download);
      return TRUE;
    }
    DownloadQuestion question{view->window->label, site_of(view->view), plain_file_name(suggested),
                              downloads_folder()};
    std::shared_ptr<WebKitDownload> held(WEBKIT_DOWNLOAD(g_object_ref(download)),
                                         [](WebKitDownload* d) { g_object_unref(d); });
    auto answered = std::make_shared<bool>(false);
    auto answer = [held, answered](std::optional<std::filesystem::path> chosen) {
      if (*answered) return;
      *answered = true;
      if (!chosen) return webkit_download_cancel(held.get());
      // The user chose this file, and confirmed replacing it if it existed.
      webkit_download_set_allow_overwrite(held.get(), TRUE);
      gchar* uri = g_filename_to_uri(chosen->c_str(), nullptr, nullptr);
      if (uri == nullptr) return webkit_download_cancel(held.get());
      webkit_download_set_destination(held.get(), uri);
      g_free(uri);
    };
    // Until the answer comes the download waits.
    if (self->options.choose_download) self->options.choose_download(question, std::move(answer));
    else choose_download_dialog(view->window->window, question, std::move(answer));
    return TRUE;
  }

  // The view's WebKit side: its web view in the window, settings, handlers
  // and limits, then its first address.
  void make(View* view) {
    const auto& setup = view->setup;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitWebContext* context = nullptr;
    if (setup.kind == shell::WebviewKind::own_page) {
      context = own_pages_context();
      const std::string world(shell::kBridgeWorld), name(shell::kBridgeHandler);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), world.c_str());
      const auto signal = "script-message-with-reply-received::" + name;
      g_signal_connect(content, signal.c_str(), G_CALLBACK(&Impl::on_bridge_message), view);
      const std::string shim(shell::kBridgeShim), isolated(shell::kBridgeIsolated);
      auto* s1 = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      auto* s2 = webkit_user_script_new_for_world(isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr,
                                                  nullptr);
      webkit_user_content_manager_add_script(content, s1);
      webkit_user_content_manager_add_script(content, s2);
      webkit_user_script_unref(s1);
      webkit_user_script_unref(s2);
    } else {
      context = network_context(setup.data_dir);
      if (!setup.init_script.empty()) {
        auto* s = webkit_user_script_new(setup.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, s);
        webkit_user_script_unref(s);
      }
    }

    // Each view its own web process: WebKit (2.50) crashes the process two
    // related views share once one of them draws without the GPU, and the
    // own pages' drawing below matters more.
    view->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(view->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (std::getenv("QOR_DEBUG_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (setup.kind == shell::WebviewKind::service_app) webkit_settings_set_enable_media_stream(settings, TRUE);
    // The host's own pages are small and mostly still: drawn by the processor
    // their web process keeps no GL renderer of its own (about half its
    // memory where the GPU is a software one).
    if (setup.kind == shell::WebviewKind::own_page) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    g_signal_connect(view->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), view);
    g_signal_connect(view->view, "create", G_CALLBACK(&Impl::on_create), view);
    g_signal_connect(view->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), view);
    g_signal_connect(view->view, "load-failed", G_CALLBACK(&Impl::on_load_failed), view);
    g_signal_connect(view->view, "permission-request", G_CALLBACK(&Impl::on_permission), view);

    const auto& b = setup.bounds;
    gtk_widget_set_size_request(GTK_WIDGET(view->view), std::max(b.width, 1), std::max(b.height, 1));
    gtk_layout_put(GTK_LAYOUT(view->window->layout), GTK_WIDGET(view->view), b.x, b.y);
    gtk_widget_set_visible(GTK_WIDGET(view->view), view->visible);

    if (setup.kind != shell::WebviewKind::own_page && !setup.top_level_origin.empty()) {
      limit_top_level(view);
    } else {
      limit_in_force(view, {});
    }
    if (!setup.url.empty()) webkit_web_view_load_uri(view->view, setup.url.c_str());
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* win = static_cast<Window*>(data);
    if (win->impl->close_hook && win->impl->close_hook(win->label)) {
      gtk_widget_hide(widget);
      return TRUE;
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* win = static_cast<Window*>(data);
    auto* self = win->impl;
    const std::string label = win->label;
    for (auto it = self->views.begin(); it != self->views.end();) {
      if (it->second->window == win) {
        it = self->views.erase(it);
      } else {
        ++it;
      }
    }
    self->windows.erase(label);
  }

  static void on_size_allocate(GtkWidget*, GdkRectangle* alloc, gpointer data) {
    auto* win = static_cast<Window*>(data);
    if (alloc->width == win->width && alloc->height == win->height) return;
    win->width = alloc->width;
    win->height = alloc->height;
    for (const auto& [_, v] : win->impl->views) {
      if (v->window != win || !v->setup.fill_window) continue;
      v->setup.bounds = {0, 0, alloc->width, alloc->height};
      if (v->view != nullptr) gtk_widget_set_size_request(GTK_WIDGET(v->view), alloc->width, alloc->height);
    }
    if (win->on_resize) win->on_resize();
  }

  static void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
    auto* win = static_cast<Window*>(data);
    if (win->on_resize) win->on_resize();
  }
};

bool GtkShell::init() {
  const BackendChoice choice = choose_backend([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  });
  if (choice.allowed) gdk_set_allowed_backends(choice.allowed->c_str());
  if (!gtk_init_check(nullptr, nullptr)) return false;
  if (!choice.note.empty()) log::info(choice.note);
  log::debug("display backend: " + backend_in_use());
  return true;
}

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

GtkShell::~GtkShell() {
  {
    std::lock_guard lock(impl_->queue_mutex);
    if (impl_->drain_source != 0) g_source_remove(impl_->drain_source);
    impl_->drain_source = 0;
  }
  std::vector<GtkWidget*> windows;
  for (const auto& [_, w] : impl_->windows) windows.push_back(w->window);
  for (auto* w : windows) gtk_widget_destroy(w);
  // Contexts may outlive the shell inside WebKit: they no longer call it.
  for (auto& [_, c] : impl_->data_contexts) {
    g_signal_handlers_disconnect_by_data(c, impl_.get());
    g_object_unref(c);
  }
  if (impl_->watching_default) g_signal_handlers_disconnect_by_data(webkit_web_context_get_default(), impl_.get());
  if (impl_->own_context != nullptr) {
    g_signal_handlers_disconnect_by_data(impl_->own_context, impl_.get());
    g_object_unref(impl_->own_context);
  }
  if (impl_->filter_store != nullptr) g_object_unref(impl_->filter_store);
  if (!impl_->filter_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->filter_dir, ec);
  }
  if (impl_->reply_context != nullptr) g_object_unref(impl_->reply_context);
}

void GtkShell::post(std::function<void()> work) {
  std::lock_guard lock(impl_->queue_mutex);
  impl_->queue.push_back(std::move(work));
  if (impl_->drain_source == 0) {
    impl_->drain_source = g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, impl_.get(), nullptr);
  }
}

void GtkShell::set_page_handler(PageHandler handler) { impl_->page_handler = std::move(handler); }
void GtkShell::set_page_gone(std::function<void(const std::string&)> gone) { impl_->page_gone = std::move(gone); }
void GtkShell::set_close_hook(std::function<bool(std::string_view)> hook) { impl_->close_hook = std::move(hook); }

void GtkShell::deliver_event(const std::string& webview, const std::string& event_json) {
  View* v = impl_->find_view(webview);
  if (v == nullptr || v->view == nullptr || v->setup.kind != shell::WebviewKind::own_page) return;
  const auto script = "window.__qorDeliver(" + nlohmann::json(event_json).dump() + ")";
  const std::string world(shell::kBridgeWorld);
  webkit_web_view_evaluate_javascript(v->view, script.c_str(), static_cast<gssize>(script.size()), world.c_str(),
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::run() { gtk_main(); }

void GtkShell::quit() {
  post([] { gtk_main_quit(); });
}

bool GtkShell::is_window_visible(std::string_view label) const {
  const Window* w = impl_->find_window(label);
  return w != nullptr && gtk_widget_get_visible(w->window);
}

bool GtkShell::is_webview_visible(std::string_view label) const {
  const View* v = impl_->find_view(label);
  return v != nullptr && v->visible;
}

WebKitWebView* GtkShell::webview_handle(std::string_view label) const {
  const View* v = impl_->find_view(label);
  return v == nullptr ? nullptr : v->view;
}

GtkWidget* GtkShell::window_handle(std::string_view label) const {
  const Window* w = impl_->find_window(label);
  return w == nullptr ? nullptr : w->window;
}

Status GtkShell::create_window(const shell::WindowSpec& setup) {
  if (impl_->find_window(setup.label) != nullptr) return fail("a window labelled " + setup.label + " already exists");
  auto win = std::make_unique<Window>();
  win->label = setup.label;
  win->on_resize = setup.on_resize;
  win->impl = impl_.get();
  win->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win->window), setup.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win->window), static_cast<int>(setup.size.width),
                              static_cast<int>(setup.size.height));
  if (setup.min_size.width > 0 && setup.min_size.height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(setup.min_size.width);
    hints.min_height = static_cast<int>(setup.min_size.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(win->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (setup.utility) {
    gtk_window_set_resizable(GTK_WINDOW(win->window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(win->window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win->window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win->window), TRUE);
  }
  // A GtkLayout, unlike a GtkFixed, lets the window shrink below its children.
  win->layout = gtk_layout_new(nullptr, nullptr);
  // A utility window's size is its content's: asked of the window itself, it
  // would include the frame a Wayland compositor leaves to the client.
  if (setup.utility) {
    gtk_widget_set_size_request(win->layout, static_cast<int>(setup.size.width), static_cast<int>(setup.size.height));
  }
  gtk_container_add(GTK_CONTAINER(win->window), win->layout);
  Window* raw = win.get();
  g_signal_connect(win->window, "delete-event", G_CALLBACK(&Impl::on_delete), raw);
  g_signal_connect(win->window, "destroy", G_CALLBACK(&Impl::on_destroy), raw);
  g_signal_connect(win->layout, "size-allocate", G_CALLBACK(&Impl::on_size_allocate), raw);
  g_signal_connect(win->window, "notify::scale-factor", G_CALLBACK(&Impl::on_scale_changed), raw);
  gtk_widget_show(win->layout);
  impl_->windows[setup.label] = std::move(win);
  if (setup.visible) {
    gtk_widget_show(raw->window);
  } else {
    // Realised, so that its monitor can be asked before it is first shown.
    gtk_widget_realize(raw->window);
  }
  return {};
}

bool GtkShell::has_window(std::string_view label) const { return impl_->find_window(label) != nullptr; }

Status GtkShell::add_webview(shell::WebviewSpec setup) {
  Window* win = impl_->find_window(setup.window);
  if (win == nullptr) return fail("no window labelled " + setup.window);
  if (impl_->find_view(setup.label) != nullptr) return fail("a webview labelled " + setup.label + " already exists");
  auto view = std::make_unique<View>();
  view->window = win;
  view->impl = impl_.get();
  View* raw = view.get();
  if (setup.fill_window) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(win->window), &w, &h);
    setup.bounds = {0, 0, w, h};
  }
  view->setup = std::move(setup);
  impl_->views[view->setup.label] = std::move(view);
  // A webview with nothing to show yet is made when it is first shown or
  // given an address: a browser panel never opened starts no processes.
  if (!raw->setup.url.empty()) impl_->make(raw);
  return {};
}

bool GtkShell::has_webview(std::string_view label) const { return impl_->find_view(label) != nullptr; }

Status GtkShell::navigate(std::string_view webview, const std::string& url) {
  View* v = impl_->find_view(webview);
  if (v == nullptr) return fail("no webview labelled " + std::string(webview));
  if (v->view == nullptr) {
    v->setup.url = url;
    impl_->make(v);
    return {};
  }
  webkit_web_view_load_uri(v->view, url.c_str());
  return {};
}

Status GtkShell::evaluate(std::string_view webview, const std::string& script) {
  View* v = impl_->find_view(webview);
  if (v == nullptr) return fail("no webview labelled " + std::string(webview));
  // A view not made yet has no page for the script.
  if (v->view == nullptr) return {};
  webkit_web_view_evaluate_javascript(v->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

std::optional<std::string> GtkShell::current_url(std::string_view webview) const {
  const View* v = impl_->find_view(webview);
  if (v == nullptr || v->view == nullptr) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(v->view);
  if (uri == nullptr) return std::nullopt;
  return std::string(uri);
}

void GtkShell::set_bounds(std::string_view webview, shell::Bounds b) {
  View* v = impl_->find_view(webview);
  if (v == nullptr) return;
  v->setup.bounds = b;
  if (v->view == nullptr) return;
  gtk_layout_move(GTK_LAYOUT(v->window->layout), GTK_WIDGET(v->view), b.x, b.y);
  gtk_widget_set_size_request(GTK_WIDGET(v->view), std::max(b.width, 1), std::max(b.height, 1));
}

void GtkShell::set_visible(std::string_view webview, bool visible) {
  View* v = impl_->find_view(webview);
  if (v == nullptr) return;
  v->visible = visible;
  if (v->view == nullptr && visible) impl_->make(v);
  else if (v->view != nullptr) gtk_widget_set_visible(GTK_WIDGET(v->view), visible);
}

void GtkShell::show_window(std::string_view label) {
  if (Window* w = impl_->find_window(label)) gtk_widget_show(w->window);
}

void GtkShell::unminimise_window(std::string_view label) {
  if (Window* w = impl_->find_window(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
}

void GtkShell::focus_window(std::string_view label) {
  if (Window* w = impl_->find_window(label)) gtk_window_present(GTK_WINDOW(w->window));
}

std::optional<shell::Size> GtkShell::client_size(std::string_view label) const {
  const Window* w = impl_->find_window(label);
  if (w == nullptr) return std::nullopt;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  if (width <= 0 || height <= 0) return std::nullopt;
  return shell::Size{static_cast<double>(width), static_cast<double>(height)};
}

}  // namespace qor::platform
