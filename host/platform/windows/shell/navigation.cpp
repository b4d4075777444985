#include <algorithm>
#include <utility>

#include "windows/shell/webview2_shell_impl.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

using NavigationStarting =
    win::Handler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
                 ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted =
    win::Handler<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler,
                 ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested =
    win::Handler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
                 ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ContentLoading = win::Handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
                                    ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using SourceChanged = win::Handler<ICoreWebView2SourceChangedEventHandler, IID_ICoreWebView2SourceChangedEventHandler,
                                   ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*>;

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

bool is_web_address(std::string_view url) {
  return starts_with_ascii_case(url, "http://") || starts_with_ascii_case(url, "https://");
}

// Whether the view's top-level limit refuses an address: an http(s) page
// off its origin, or one of the refused paths on it.
bool blocked_top_level(const shell::WebviewSpec& setup, std::string_view url) {
  if (setup.top_level_origin.empty() || !is_web_address(url)) return false;
  const auto& origin = setup.top_level_origin;
  const bool on_origin = url.size() > origin.size() && starts_with_ascii_case(url, origin) &&
                         std::string_view("/?#").find(url[origin.size()]) != std::string_view::npos;
  if (!on_origin) return true;
  std::string_view rest = url.substr(origin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return std::find(setup.top_level_refused_paths.begin(), setup.top_level_refused_paths.end(), rest) !=
         setup.top_level_refused_paths.end();
}

// The site did not answer, as opposed to a load that was cancelled or
// refused.
bool could_not_reach(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return true;
    default:
      return false;
  }
}

// The site's certificate was refused. The engine's own page for this offers
// to go on to the site; the host's page never does.
bool untrusted(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return true;
    default:
      return false;
  }
}

std::string why_unreachable(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
      return "certificate: it names another site";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED: return "certificate: it has expired";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED: return "certificate: it was revoked";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
      return "certificate: this computer's own certificate has errors";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID: return "certificate: it is not valid";
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return "the site's name could not be found";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT: return "the site took too long to answer";
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED: return "this computer is not connected";
    default: return "the site could not be reached";
  }
}

}  // namespace

void WebView2Shell::Impl::watch_navigation(ShellWebview& v) {
  const std::string label = v.setup.label;
  EventRegistrationToken token{};

  // The engine asks this for the page itself; frames ask below.
  auto* starting = NavigationStarting::make([this, label](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    ShellWebview* view = find_view(label);
    if (view == nullptr) return S_OK;
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::string url = take_text(raw);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    const auto& setup = view->setup;
    if (setup.kind == shell::WebviewKind::own_page) {
      // The host's own pages never leave the stored pages.
      if (!is_own_page_address(url) && url != "about:blank") args->put_Cancel(TRUE);
      return S_OK;
    }
    if (setup.may_load && !setup.may_load(url)) {
      args->put_Cancel(TRUE);
      return S_OK;
    }
    if (blocked_top_level(setup, url)) {
      args->put_Cancel(TRUE);
      if (setup.on_top_level_failed) setup.on_top_level_failed(url, user != FALSE);
    }
    return S_OK;
  });
  v.core->add_NavigationStarting(starting, &token);
  starting->Release();

  auto* frames = NavigationStarting::make([this, label](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    ShellWebview* view = find_view(label);
    if (view == nullptr) return S_OK;
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::string url = take_text(raw);
    const auto& setup = view->setup;
    // The host's own pages hold no frames from elsewhere.
    const bool allowed = setup.kind == shell::WebviewKind::own_page
                             ? (is_own_page_address(url) || url == "about:blank")
                             : (!setup.may_load || setup.may_load(url));
    if (!allowed) args->put_Cancel(TRUE);
    return S_OK;
  });
  v.core->add_FrameNavigationStarting(frames, &token);
  frames->Release();

  // No window is ever made: the host routes the address.
  auto* new_window = NewWindowRequested::make([this, label](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    ShellWebview* view = find_view(label);
    if (view == nullptr) return S_OK;
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::string url = take_text(raw);
    if (view->setup.on_new_window) {
      view->setup.on_new_window(url);
    } else if (view->setup.kind == shell::WebviewKind::browser_panel && is_web_address(url)) {
      // No second browser window: the panel shows the page itself.
      view->core->Navigate(win::widen(url).c_str());
    }
    return S_OK;
  });
  v.core->add_NewWindowRequested(new_window, &token);
  new_window->Release();

  // A new document is in the view: its address is the page on screen.
  auto* loading = ContentLoading::make([this, label](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) {
    ShellWebview* view = find_view(label);
    if (view == nullptr) return S_OK;
    LPWSTR raw = nullptr;
    sender->get_Source(&raw);
    view->committed = take_text(raw);
    if (!view->unreachable.empty()) view->committed = std::exchange(view->unreachable, std::string());
    if (view->setup.kind == shell::WebviewKind::own_page && page_gone) page_gone(label);
    if (view->setup.on_committed) view->setup.on_committed(view->committed);
    return S_OK;
  });
  v.core->add_ContentLoading(loading, &token);
  loading->Release();

  // The same document changed its address (history, fragment).
  auto* source = SourceChanged::make([this, label](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args) {
    ShellWebview* view = find_view(label);
    BOOL new_document = TRUE;
    args->get_IsNewDocument(&new_document);
    if (view == nullptr || new_document) return S_OK;
    LPWSTR raw = nullptr;
    sender->get_Source(&raw);
    view->committed = take_text(raw);
    if (view->setup.on_committed) view->setup.on_committed(view->committed);
    return S_OK;
  });
  v.core->add_SourceChanged(source, &token);
  source->Release();

  auto* completed = NavigationCompleted::make([this, label](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
    ShellWebview* view = find_view(label);
    if (view == nullptr) return S_OK;
    BOOL ok = FALSE;
    args->get_IsSuccess(&ok);
    LPWSTR raw = nullptr;
    sender->get_Source(&raw);
    const std::string url = take_text(raw);
    if (ok) {
      if (view->setup.on_load_finished) view->setup.on_load_finished(url);
      return S_OK;
    }
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    if (view->setup.unreachable_page && (could_not_reach(status) || untrusted(status))) {
      const auto failure = untrusted(status) ? shell::LoadFailure::untrusted : shell::LoadFailure::unreachable;
      if (auto page = view->setup.unreachable_page(url, why_unreachable(status), failure)) {
        view->unreachable = url;
        sender->NavigateToString(win::widen(*page).c_str());
      }
    }
    return S_OK;
  });
  v.core->add_NavigationCompleted(completed, &token);
  completed->Release();
}

}  // namespace qor::platform
