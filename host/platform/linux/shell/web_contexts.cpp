#include <libsoup/soup.h>

#include <future>
#include <memory>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "config/config.hpp"
#include "linux/os/private_folder.hpp"
#include "linux/shell/gtk_shell_impl.hpp"
#include "shell/bridge_scripts.hpp"

namespace qor::platform {
namespace {

struct SandboxProbe {
  bool usable = false;
  std::string why;
};

// Runs bubblewrap as WebKit would, without a program of its own to confine.
SandboxProbe probe_sandbox() {
  std::unique_ptr<gchar, decltype(&g_free)> bwrap(g_find_program_in_path("bwrap"), &g_free);
  if (!bwrap) return {false, "bubblewrap (bwrap) is not installed"};
  const gchar* argv[] = {bwrap.get(), "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                         "--proc",    "/proc",         "--dev",             "/dev",      "true", nullptr};
  gint status = 0;
  gchar* err = nullptr;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                nullptr, nullptr, &err, &status, &error);
  std::unique_ptr<gchar, decltype(&g_free)> said(err, &g_free);
  if (!ran) {
    SandboxProbe failed{false, std::string("bubblewrap could not be started: ") + error->message};
    g_error_free(error);
    return failed;
  }
  if (!g_spawn_check_wait_status(status, nullptr)) {
    std::string text = said ? g_strstrip(said.get()) : "";
    return {false, "bubblewrap cannot make its namespaces here" + (text.empty() ? std::string() : ": " + text)};
  }
  return {true, ""};
}

// Every context runs its web processes confined where the system allows.
void confine(WebKitWebContext* context) {
  if (web_sandbox_usable()) webkit_web_context_set_sandbox_enabled(context, TRUE);
}

// Making bubblewrap's namespaces takes a tenth of a second or more: the
// answer is asked for on a thread of its own at start, beside GTK's start,
// rather than on the main thread when the first page's context is made.
const std::shared_future<SandboxProbe>& sandbox_probe() {
  static const std::shared_future<SandboxProbe> probe = []() -> std::shared_future<SandboxProbe> {
    try {
      return std::async(std::launch::async, probe_sandbox).share();
    } catch (const std::system_error&) {
      return std::async(std::launch::deferred, probe_sandbox).share();
    }
  }();
  return probe;
}

}  // namespace

void start_web_sandbox_probe() { (void)sandbox_probe(); }

bool web_sandbox_usable() {
  static const bool usable = [] {
    const SandboxProbe& probe = sandbox_probe().get();
    if (!probe.usable) log::warn("web pages run without WebKit's sandbox: " + probe.why);
    return probe.usable;
  }();
  return usable;
}

bool gtk::is_own_page_address(const char* uri) {
  if (uri == nullptr) return false;
  const std::string prefix = config::page_url("/");
  return std::string_view(uri).rfind(prefix, 0) == 0;
}

// The host's own pages share one ephemeral context, the only one that
// knows the application's scheme.
WebKitWebContext* GtkShell::Impl::own_pages_context() {
  if (own_context != nullptr) return own_context;
  own_context = webkit_web_context_new_ephemeral();
  confine(own_context);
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
WebKitWebContext* GtkShell::Impl::network_context(const std::optional<std::filesystem::path>& dir) {
  if (!dir) {
    auto* shared = webkit_web_context_get_default();
    if (!watching_default) {
      confine(shared);
      watch_downloads(shared);
    }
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
  confine(context);
  const auto cookies = (*dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  watch_downloads(context);
  data_contexts[key] = context;
  return context;
}

WebKitWebContext* GtkShell::Impl::context_for(const shell::WebviewSpec& setup) {
  if (setup.kind == shell::WebviewKind::own_page) return own_pages_context();
  return network_context(setup.data_dir);
}

void GtkShell::Impl::fill_content(WebKitUserContentManager* content, View* view) {
  const auto& setup = view->setup;
  if (setup.kind == shell::WebviewKind::own_page) {
    const std::string world(shell::kBridgeWorld), name(shell::kBridgeHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), world.c_str());
    const auto signal = "script-message-with-reply-received::" + name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&Impl::on_bridge_message), view);
    const std::string shim = shell::bridge_shim(), isolated(shell::kBridgeIsolated);
    auto* s1 = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    auto* s2 = webkit_user_script_new_for_world(isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr,
                                                nullptr);
    webkit_user_content_manager_add_script(content, s1);
    webkit_user_content_manager_add_script(content, s2);
    webkit_user_script_unref(s1);
    webkit_user_script_unref(s2);
  }
  if (!setup.init_script.empty()) {
    auto* s = webkit_user_script_new(setup.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
  }
}

void GtkShell::Impl::empty_content(WebKitUserContentManager* content) {
  const std::string world(shell::kBridgeWorld), name(shell::kBridgeHandler);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content, name.c_str(), world.c_str());
  webkit_user_content_manager_remove_all_scripts(content);
  webkit_user_content_manager_remove_all_filters(content);
}

void GtkShell::Impl::serve_page(WebKitURISchemeRequest* request, gpointer data) {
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
  if (!gtk::is_own_page_address(webkit_uri_scheme_request_get_uri(request))) return refuse("not available");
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

namespace {

// A reply to a page call, made at most once, on the UI thread. It holds
// exactly one reference to WebKit's reply for as long as the answer is
// pending: never copied or moved, so no temporary gives a reference back.
// The answer is made in the context the call came in: WebKit reads a reply's
// value under that context's lock, and a value of another context (another
// virtual machine, with its own table of atom strings) read there corrupts
// both tables. The context is held with the reply: WebKit drops its own
// reference after a while of quiet, and an answer may come later.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

}  // namespace

gboolean GtkShell::Impl::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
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
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  shell::PageIdentity who{view->window->label, view->setup.label};
  self->page_handler(who, std::move(message), [pending](std::string out) {
    JSCValue* v = jsc_value_new_string(pending->context, out.c_str());
    webkit_script_message_reply_return_value(pending->reply, v);
    g_object_unref(v);
  });
  return TRUE;
}

void GtkShell::Impl::deliver_event(const std::string& webview, const std::string& event_json) {
  View* v = find_view(webview);
  if (v == nullptr || v->view == nullptr || v->setup.kind != shell::WebviewKind::own_page) return;
  const auto script = "window.__qorDeliver(" + nlohmann::json(event_json).dump() + ")";
  const std::string world(shell::kBridgeWorld);
  webkit_web_view_evaluate_javascript(v->view, script.c_str(), static_cast<gssize>(script.size()), world.c_str(),
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace qor::platform
