#include <algorithm>
#include <utility>

#include "base/log.hpp"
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
using LaunchingExternal =
    win::Handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                 IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
                 ICoreWebView2LaunchingExternalUriSchemeEventArgs*>;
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

// The schemes a network view loads itself. Any other one the engine hands
// to the system's program for it, past the host's rules: those are
// cancelled here and, for the page itself, given to the host's rules.
bool loads_itself(std::string_view url) {
  for (std::string_view scheme : {"http:", "https:", "about:", "data:", "blob:"}) {
    if (starts_with_ascii_case(url, scheme)) return true;
  }
  return false;
}

bool going_back_or_forward(ICoreWebView2NavigationStartingEventArgs* args) {
  win::Com<ICoreWebView2NavigationStartingEventArgs3> more;
  if (FAILED(args->QueryInterface(IID_ICoreWebView2NavigationStartingEventArgs3, reinterpret_cast<void**>(more.out())))) {
    return false;
  }
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  more->get_NavigationKind(&kind);
  return kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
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
// refused. CONNECTION_ABORTED is never one: the engine ends with it a
// navigation that became a download or a launch of another program.
bool could_not_reach(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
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
    UINT64 id = 0;
    args->get_NavigationId(&id);
    const auto& setup = view->setup;
    const auto track = [&] {
      view->navigation = id;
      view->navigating = url;
      view->error_page = false;
    };
    if (view->own_string_next) {
      // The host's own page for an address that could not be reached.
      view->own_string_next = false;
      view->own_string = id;
      track();
      return S_OK;
    }
    if (setup.kind == shell::WebviewKind::own_page) {
      // The host's own pages never leave the stored pages.
      if (!is_own_page_address(url) && url != "about:blank") args->put_Cancel(TRUE);
      else track();
      return S_OK;
    }
    if (!view->unreachable.empty() && url == view->unreachable && going_back_or_forward(args)) {
      // Back from the host's page for an address that could not be reached
      // lands on the engine's entry for that address, which fails again and
      // brings the host's page back: the two are one entry to the user, so
      // Back passes over both.
      args->put_Cancel(TRUE);
      view->core->ExecuteScript(L"history.go(-2)", nullptr);
      return S_OK;
    }
    if (!loads_itself(url)) {
      // mailto: and the like reach the system only through the host's
      // rules, which ask for the user's own action.
      args->put_Cancel(TRUE);
      if (setup.on_top_level_failed) setup.on_top_level_failed(url, user != FALSE);
      return S_OK;
    }
    if (setup.may_load && !setup.may_load(url)) {
      args->put_Cancel(TRUE);
      return S_OK;
    }
    if (blocked_top_level(setup, url)) {
      args->put_Cancel(TRUE);
      if (setup.on_top_level_failed) setup.on_top_level_failed(url, user != FALSE);
      return S_OK;
    }
    track();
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
    // The host's own pages hold no frames from elsewhere; a frame never
    // starts another program.
    const bool allowed = setup.kind == shell::WebviewKind::own_page
                             ? (is_own_page_address(url) || url == "about:blank")
                             : (loads_itself(url) && (!setup.may_load || setup.may_load(url)));
    if (!allowed) args->put_Cancel(TRUE);
    return S_OK;
  });
  v.core->add_FrameNavigationStarting(frames, &token);
  frames->Release();

  // The floor under the above: whatever reaches the engine's hand-over to
  // another program (a redirect to mailto:, say) is refused.
  win::Com<ICoreWebView2_18> with_launches;
  if (SUCCEEDED(v.core->QueryInterface(IID_ICoreWebView2_18, reinterpret_cast<void**>(with_launches.out())))) {
    auto* launching = LaunchingExternal::make([label](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
      LPWSTR raw = nullptr;
      args->get_Uri(&raw);
      args->put_Cancel(TRUE);
      log::info("a page in " + label + " asked to open another program for " + take_text(raw).substr(0, 64) + ": refused");
      return S_OK;
    });
    with_launches->add_LaunchingExternalUriScheme(launching, &token);
    launching->Release();
  }

  // No window is ever made: the host routes the address, and only when the
  // user's own action asked for it (the engine blocks no pop-ups itself).
  auto* new_window = NewWindowRequested::make([this, label](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    ShellWebview* view = find_view(label);
    if (view == nullptr) return S_OK;
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::string url = take_text(raw);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    if (!user) {
      log::info("a page in " + label + " asked for a window without the user's action: refused");
      return S_OK;
    }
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
  auto* loading = ContentLoading::make([this, label](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) {
    ShellWebview* view = find_view(label);
    if (view == nullptr) return S_OK;
    UINT64 id = 0;
    args->get_NavigationId(&id);
    BOOL error_page = FALSE;
    args->get_IsErrorPage(&error_page);
    if (id == view->navigation) view->error_page = error_page != FALSE;
    LPWSTR raw = nullptr;
    sender->get_Source(&raw);
    view->committed = take_text(raw);
    if (id != 0 && id == view->own_string) {
      // The host's page stands for the address that failed.
      view->committed = view->unreachable;
    } else {
      view->unreachable.clear();
    }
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
    UINT64 id = 0;
    args->get_NavigationId(&id);
    if (ok) {
      // The host's own page loaded is no page of the site.
      if (id != 0 && id == view->own_string) return S_OK;
      LPWSTR raw = nullptr;
      sender->get_Source(&raw);
      const std::string url = take_text(raw);
      if (view->setup.on_load_finished) view->setup.on_load_finished(url);
      return S_OK;
    }
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    // Only a navigation that put the engine's error page on screen gets
    // the host's page; a download or another program's launch leaves the
    // page that was there, and Source still names it.
    if (id == 0 || id != view->navigation || !view->error_page || id == view->own_string) return S_OK;
    if (!view->setup.unreachable_page || !(could_not_reach(status) || untrusted(status))) return S_OK;
    const std::string url = view->navigating;
    const auto failure = untrusted(status) ? shell::LoadFailure::untrusted : shell::LoadFailure::unreachable;
    if (auto page = view->setup.unreachable_page(url, why_unreachable(status), failure)) {
      view->own_string_next = true;
      const HRESULT hr = sender->NavigateToString(win::widen(*page).c_str());
      if (SUCCEEDED(hr)) {
        view->unreachable = url;
      } else {
        view->own_string_next = false;
        log::warn("the page for an address that could not be reached was refused by the engine: " + hresult_text(hr));
      }
    }
    return S_OK;
  });
  v.core->add_NavigationCompleted(completed, &token);
  completed->Release();
}

}  // namespace qor::platform
