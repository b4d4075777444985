// The engine's processes can end while qor runs (ICoreWebView2 add_ProcessFailed):
// a page's renderer is loaded again, a browser process that ended takes its
// environment with it and its views are made again in a fresh one, and an
// updated runtime retires the environments made before it
// (ICoreWebView2Environment add_NewBrowserVersionAvailable).

#include "base/log.hpp"
#include "windows/shell/webview2_shell_impl.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

using ProcessFailed =
    win::Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                 ICoreWebView2ProcessFailedEventArgs*>;
using NewVersion = win::Handler<ICoreWebView2NewBrowserVersionAvailableEventHandler,
                                IID_ICoreWebView2NewBrowserVersionAvailableEventHandler, ICoreWebView2Environment*,
                                IUnknown*>;

// What the view showed, to be shown again: the address the host's own
// "cannot be reached" page stands for, the page on screen, or the one asked for.
std::string shown_address(const ShellWebview& v) {
  if (!v.unreachable.empty()) return v.unreachable;
  if (v.setup.kind == shell::WebviewKind::own_page) {
    // The host's own pages go back to their stored page.
    if (is_own_page_address(v.committed)) return v.committed;
    return is_own_page_address(v.requested) ? v.requested : v.setup.url;
  }
  return !v.committed.empty() ? v.committed : v.requested;
}

}  // namespace

void WebView2Shell::Impl::watch_processes(ShellWebview& v) {
  const std::string label = v.setup.label;
  auto* failed = ProcessFailed::make([this, label](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
    ShellWebview* view = find_view(label);
    // Raised on every view of an environment whose browser ended: each is
    // handled once, by the view it was raised on.
    if (view == nullptr || view->core.get() != sender) return S_OK;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
        const bool hung = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
        const std::string address = shown_address(*view);
        log::warn("the page in " + label + (hung ? " stopped answering" : " ended unexpectedly") +
                  ": it is loaded again (" + address + ")");
        if (!view->unreachable.empty() || view->setup.kind == shell::WebviewKind::own_page || address.empty()) {
          if (!address.empty()) {
            view->requested = address;
            if (!view->unreachable.empty()) view->unreachable.clear();
            view->core->Navigate(win::widen(address).c_str());
          }
        } else {
          view->core->Reload();
        }
        break;
      }
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: {
        const unsigned env = view->environment;
        log::warn("the engine's browser process ended: the views made in it are made again in a fresh environment");
        if (ShellEnvironment* e = find_environment(env)) e->stale = true;
        // Made again once the engine's event has returned.
        run_later(view->window->hwnd, [this, env] {
          std::vector<ShellWebview*> again;
          for (auto& [name, w] : views) {
            if (w->environment == env && w->controller) again.push_back(w.get());
          }
          for (ShellWebview* w : again) {
            w->resume = shown_address(*w);
            w->unreachable.clear();
            close_engine_view(*w);
            w->retried = false;
          }
          drop_unused_environments();
          for (ShellWebview* w : again) make_webview(*w);
        });
        break;
      }
      default:
        log::info("a helper process of the engine ended (kind " + std::to_string(static_cast<int>(kind)) +
                  "); the engine goes on without it");
        break;
    }
    return S_OK;
  });
  EventRegistrationToken token{};
  v.core->add_ProcessFailed(failed, &token);
  failed->Release();
}

void WebView2Shell::Impl::watch_environment(ShellEnvironment& e) {
  const unsigned id = e.id;
  auto* updated = NewVersion::make([this, id](ICoreWebView2Environment*, IUnknown*) {
    if (ShellEnvironment* e = find_environment(id); e != nullptr && !e->stale) {
      e->stale = true;
      log::info("the WebView2 Runtime was updated: views made from now on use the new one");
      drop_unused_environments();
    }
    return S_OK;
  });
  EventRegistrationToken token{};
  e.environment->add_NewBrowserVersionAvailable(updated, &token);
  updated->Release();
}

}  // namespace qor::platform
