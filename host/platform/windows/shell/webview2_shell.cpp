/*
 * The public face of the WebView2 shell: each call finds its window or webview by label in the
 * Impl's maps and hands the work to the Impl, which holds all the state. Calls on a webview the
 * engine has not made yet wait in the view's queue through when_made and run once settle has
 * loaded the first address. The constructor asks for the own pages' environment at once; a failure
 * returned then is recorded, and every webview added afterwards shows it instead of being made. A
 * dormant browser panel is woken by navigate or by being shown, and is timed for release when
 * hidden.
 */
#include "windows/shell/webview2_shell.hpp"

#include "base/log.hpp"
#include "windows/shell/engine.hpp"
#include "windows/shell/webview2_shell_impl.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {

ShellWindow* WebView2Shell::Impl::find_window(std::string_view label) const {
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

ShellWebview* WebView2Shell::Impl::find_view(std::string_view label) const {
  const auto it = views.find(label);
  return it == views.end() ? nullptr : it->second.get();
}

// Without core the call is queued, unless the engine could not start at all; then it is dropped.
void WebView2Shell::Impl::when_made(ShellWebview& v, std::function<void(ShellWebview&)> call) {
  if (v.core) {
    call(v);
  } else if (!engine_failure) {
    v.waiting.push_back(std::move(call));
  }
}

WebView2Shell::WebView2Shell() : impl_(std::make_unique<Impl>()) {
  // The engine is asked for at once: without it nothing can show the pages,
  // and the host goes on with its tray, its daemon and its services while
  // each window says why it is empty.
  const HRESULT hr =
      impl_->with_environment(EnvironmentSpec{own_pages_data_folder(), L"", true}, [](ShellEnvironment&) {});
  // Only a failure returned at once lands here; a runtime that fails later is logged in
  // with_environment's callback and leaves engine_failure unset, so views made later ask again.
  if (FAILED(hr)) {
    impl_->engine_failure = hr;
    impl_->engine_missing =
        (engine_not_installed(hr) ? "the WebView2 Runtime is not installed: " : "the WebView2 Runtime could not start: ") +
        hresult_text(hr);
    log::error("qor cannot show its windows' pages: " + *impl_->engine_missing);
  }
}

// Controllers close before the windows hosting them are destroyed; user data is set to 0 first, so
// messages DestroyWindow still sends find none.
WebView2Shell::~WebView2Shell() {
  for (auto& [label, v] : impl_->views) {
    if (v->controller) v->controller->Close();
  }
  for (auto& [label, w] : impl_->windows) {
    if (w->hwnd != nullptr) {
      ::SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
      ::DestroyWindow(w->hwnd);
    }
  }
}

void WebView2Shell::set_hidden_keep(std::chrono::milliseconds keep) { impl_->hidden_keep = keep; }
void WebView2Shell::set_page_handler(PageHandler handler) { impl_->page_handler = std::move(handler); }
void WebView2Shell::set_page_gone(std::function<void(const std::string&)> gone) { impl_->page_gone = std::move(gone); }
void WebView2Shell::set_close_hook(std::function<bool(std::string_view)> hook) { impl_->close_hook = std::move(hook); }
void WebView2Shell::deliver_event(const std::string& webview, const std::string& event_json) {
  impl_->deliver_event(webview, event_json);
}
const std::optional<std::string>& WebView2Shell::engine_missing() const { return impl_->engine_missing; }

HWND WebView2Shell::window_handle(std::string_view label) const {
  const ShellWindow* w = impl_->find_window(label);
  return w == nullptr ? nullptr : w->hwnd;
}

bool WebView2Shell::is_window_visible(std::string_view label) const {
  const HWND h = window_handle(label);
  return h != nullptr && ::IsWindowVisible(h);
}

bool WebView2Shell::has_window(std::string_view label) const { return impl_->find_window(label) != nullptr; }
bool WebView2Shell::has_webview(std::string_view label) const { return impl_->find_view(label) != nullptr; }

// Fails on an unknown window or a label already in use. A browser panel with no address starts
// dormant, with no engine view until navigate or set_visible wakes it. place runs in every case,
// laying out the view or its notice at once.
Status WebView2Shell::add_webview(shell::WebviewSpec setup) {
  ShellWindow* w = impl_->find_window(setup.window);
  if (w == nullptr) return fail("no window labelled `" + setup.window + "`");
  if (impl_->find_view(setup.label) != nullptr) return fail("a webview labelled `" + setup.label + "` already exists");
  auto v = std::make_unique<ShellWebview>();
  v->impl = impl_.get();
  v->window = w;
  v->requested = setup.url;
  v->order = impl_->next_order++;
  // A panel never opened makes no engine view: no browser process, no
  // debugging endpoint, until it first loads something.
  v->dormant = setup.kind == shell::WebviewKind::browser_panel && setup.url.empty();
  v->setup = std::move(setup);
  ShellWebview& view = *v;
  impl_->views.emplace(view.setup.label, std::move(v));
  if (impl_->engine_failure) {
    impl_->show_failure(view, *impl_->engine_failure);
  } else if (!view.dormant) {
    impl_->make_webview(view);
  }
  impl_->place(view);
  return {};
}

Status WebView2Shell::navigate(std::string_view webview, const std::string& url) {
  ShellWebview* v = impl_->find_view(webview);
  if (v == nullptr) return fail("no webview labelled `" + std::string(webview) + "`");
  v->requested = url;
  // The address goes into resume, which wake keeps because it is not empty, and settle loads it
  // first once the engine view exists, so no queued call is needed.
  if (v->dormant) {
    v->resume = url;
    impl_->wake(*v);
    return {};
  }
  impl_->when_made(*v, [url](ShellWebview& view) { view.core->Navigate(win::widen(url).c_str()); });
  return {};
}

Status WebView2Shell::evaluate(std::string_view webview, const std::string& script) {
  ShellWebview* v = impl_->find_view(webview);
  if (v == nullptr) return fail("no webview labelled `" + std::string(webview) + "`");
  impl_->when_made(*v, [script](ShellWebview& view) { view.core->ExecuteScript(win::widen(script).c_str(), nullptr); });
  return {};
}

std::optional<std::string> WebView2Shell::current_url(std::string_view webview) const {
  // The page on screen: an address being loaded is no page yet.
  const ShellWebview* v = impl_->find_view(webview);
  if (v == nullptr || v->committed.empty()) return std::nullopt;
  return v->committed;
}

void WebView2Shell::set_bounds(std::string_view webview, shell::Bounds bounds) {
  if (ShellWebview* v = impl_->find_view(webview)) {
    v->setup.bounds = bounds;
    impl_->place(*v);
  }
}

void WebView2Shell::set_visible(std::string_view webview, bool visible) {
  if (ShellWebview* v = impl_->find_view(webview)) {
    const bool was = v->visible;
    v->visible = visible;
    // Showing cancels a pending release, and wake does nothing unless dormant; only a
    // visible-to-hidden change starts the timer, so repeated hides do not push it back.
    if (visible && v->release_timer != 0) ::KillTimer(v->window->hwnd, v->release_timer);
    if (visible) impl_->wake(*v);
    impl_->place(*v);
    if (was && !visible) impl_->release_later(*v);
  }
}

void WebView2Shell::show_window(std::string_view label) {
  if (ShellWindow* w = impl_->find_window(label)) ::ShowWindow(w->hwnd, SW_SHOW);
}

void WebView2Shell::remove_webview(std::string_view label) {
  const auto it = impl_->views.find(label);
  if (it == impl_->views.end()) return;
  ShellWebview& v = *it->second;
  if (v.release_timer != 0) ::KillTimer(v.window->hwnd, v.release_timer);
  // close_engine_view marks a panel's environment stale and zeroes the view's environment id, so
  // drop_unused_environments after the erase can let it go; page_gone runs while it->first still
  // names the view.
  impl_->close_engine_view(v);
  if (v.notice != nullptr) ::DestroyWindow(v.notice);
  if (v.setup.kind == shell::WebviewKind::own_page && impl_->page_gone) impl_->page_gone(it->first);
  impl_->views.erase(it);
  impl_->drop_unused_environments();
}

void WebView2Shell::close_window(std::string_view label) {
  const auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  ShellWindow* w = it->second.get();
  // erase returns the next iterator, so the walk survives removals; notice windows are children of
  // this window and go with its DestroyWindow.
  for (auto v = impl_->views.begin(); v != impl_->views.end();) {
    if (v->second->window != w) {
      ++v;
      continue;
    }
    if (v->second->release_timer != 0) ::KillTimer(w->hwnd, v->second->release_timer);
    impl_->close_engine_view(*v->second);
    if (v->second->setup.kind == shell::WebviewKind::own_page && impl_->page_gone) impl_->page_gone(v->first);
    v = impl_->views.erase(v);
  }
  impl_->drop_unused_environments();
  if (w->hwnd != nullptr) {
    ::SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(w->hwnd);
  }
  // Erased last: the views removed above held raw pointers to this ShellWindow.
  impl_->windows.erase(it);
}

void WebView2Shell::unminimise_window(std::string_view label) {
  if (ShellWindow* w = impl_->find_window(label); w != nullptr && ::IsIconic(w->hwnd)) ::ShowWindow(w->hwnd, SW_RESTORE);
}

void WebView2Shell::focus_window(std::string_view label) {
  if (ShellWindow* w = impl_->find_window(label)) ::SetForegroundWindow(w->hwnd);
}

}  // namespace qor::platform
