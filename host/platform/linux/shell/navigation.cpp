#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "linux/shell/gtk_shell_impl.hpp"

namespace qor::platform {
namespace {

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

bool is_web_address(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// The site did not answer: not a load the rules refused, one that was
// cancelled, or one that became a download.
bool same_origin(const char* a, const char* b) {
  WebKitSecurityOrigin* x = webkit_security_origin_new_for_uri(a);
  WebKitSecurityOrigin* y = webkit_security_origin_new_for_uri(b);
  gchar* tx = webkit_security_origin_to_string(x);
  gchar* ty = webkit_security_origin_to_string(y);
  // An opaque origin (data:, about:) names no site: never the same.
  const bool same = tx != nullptr && ty != nullptr && std::string_view(tx) == ty;
  g_free(tx);
  g_free(ty);
  webkit_security_origin_unref(x);
  webkit_security_origin_unref(y);
  return same;
}

bool could_not_reach(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return false;
  }
  return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
         !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

gboolean GtkShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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
      if (gtk::is_own_page_address(uri) || url == "about:blank") webkit_policy_decision_use(decision);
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

void GtkShell::Impl::new_window(View* view, const std::string& url) {
  if (view->setup.on_new_window) {
    view->setup.on_new_window(url);
  } else if (view->setup.kind == shell::WebviewKind::browser_panel && is_web_address(url)) {
    // No second browser window: the panel shows the page itself.
    load(view, url);
  }
}

GtkWidget* GtkShell::Impl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* view = static_cast<View*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  view->impl->new_window(view, uri == nullptr ? "" : uri);
  return nullptr;
}

void GtkShell::Impl::on_load_changed(WebKitWebView* handle, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<View*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    view->redirects.clear();
    view->provisional = true;
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(handle);
    view->committed = uri == nullptr ? "" : uri;
    view->provisional = false;
  }
  if (event == WEBKIT_LOAD_COMMITTED && view->setup.kind == shell::WebviewKind::own_page && view->impl->page_gone) {
    view->impl->page_gone(view->setup.label);
  }
  if (event == WEBKIT_LOAD_COMMITTED && view->setup.on_committed) {
    const char* uri = webkit_web_view_get_uri(handle);
    view->setup.on_committed(uri == nullptr ? "" : uri);
  }
  // A page drawn ahead is loaded for the host once its first frame is.
  if (event == WEBKIT_LOAD_FINISHED && view->stage != nullptr) {
    view->impl->draw_ahead(view);
    return;
  }
  if (event == WEBKIT_LOAD_FINISHED && view->setup.on_load_finished) {
    const char* uri = webkit_web_view_get_uri(handle);
    view->setup.on_load_finished(uri == nullptr ? "" : uri);
  }
}

// A change of address outside a load is the page's own (history or a
// fragment): the document stays, its address moves, on its own origin.
void GtkShell::Impl::on_uri_changed(WebKitWebView* handle, GParamSpec*, gpointer data) {
  auto* view = static_cast<View*>(data);
  if (view->provisional || view->committed.empty()) return;
  const char* uri = webkit_web_view_get_uri(handle);
  if (uri != nullptr && same_origin(view->committed.c_str(), uri)) view->committed = uri;
}

void GtkShell::Impl::load(View* view, const std::string& url) {
  // WebKit names the address at once, before the load has started.
  view->provisional = true;
  webkit_web_view_load_uri(view->view, url.c_str());
}

bool GtkShell::Impl::show_failure_page(View* view, const char* uri, const std::string& why,
                                       shell::LoadFailure failure) {
  if (uri == nullptr || !view->setup.unreachable_page) return false;
  auto page = view->setup.unreachable_page(uri, why, failure);
  if (!page) return false;
  // Shown for the address that failed, so that a reload tries it again.
  view->provisional = true;
  webkit_web_view_load_alternate_html(view->view, page->c_str(), uri, uri);
  return true;
}

// The certificate is refused (WebKit's policy, left as it is): the view says
// the connection is not trusted rather than that the site is away. No
// exception is ever made for the certificate.
gboolean GtkShell::Impl::on_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                       gpointer data) {
  auto* view = static_cast<View*>(data);
  view->provisional = false;
  std::string why;
  const std::pair<GTlsCertificateFlags, const char*> named[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "its issuer is not known"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "it names another site"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
      {G_TLS_CERTIFICATE_REVOKED, "it was revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "its algorithm is insecure"},
  };
  for (const auto& [flag, text] : named) {
    if ((errors & flag) != 0) why += (why.empty() ? "" : ", ") + std::string(text);
  }
  if (why.empty()) why = "it was not accepted";
  return show_failure_page(view, uri, "certificate: " + why, shell::LoadFailure::untrusted) ? TRUE : FALSE;
}

// Emitted for the page itself only, never for a frame.
gboolean GtkShell::Impl::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                        gpointer data) {
  auto* view = static_cast<View*>(data);
  // A load that fails before it commits leaves the document that was there.
  if (event != WEBKIT_LOAD_COMMITTED) view->provisional = false;
  if (could_not_reach(error)) {
    const auto failure = error->domain == G_TLS_ERROR ? shell::LoadFailure::untrusted : shell::LoadFailure::unreachable;
    if (show_failure_page(view, uri, error->message, failure)) return TRUE;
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

// Puts the view's top-level limit in force, then loads what waits.
void GtkShell::Impl::limit_top_level(View* view) {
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

void GtkShell::Impl::limit_in_force(View* view, const std::string& failure) {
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

}  // namespace qor::platform
