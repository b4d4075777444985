#include <shlwapi.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "config/assets.hpp"
#include "config/config.hpp"
#include "windows/shell/bridge_script.hpp"
#include "windows/shell/webview2_shell_impl.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

using ControllerCompleted =
    win::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                 IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ResourceRequested =
    win::Handler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
                 ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using ScriptAdded = win::Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                 IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using MessageReceived =
    win::Handler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
                 ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;

// What the panel's browser is started with: the engine's own pop-up
// interfaces off, and a debugging endpoint on a port the system picks,
// which vovi finds through the panel's data folder.
constexpr const wchar_t* kPanelArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=0";

// A response the engine can send: the body, its status and its headers.
win::Com<ICoreWebView2WebResourceResponse> make_response(ICoreWebView2Environment* env, int status,
                                                          const wchar_t* reason, const std::string& body,
                                                          const std::wstring& headers) {
  win::Com<ICoreWebView2WebResourceResponse> response;
  auto stream = win::Com<IStream>::adopt(
      ::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  env->CreateWebResourceResponse(stream.get(), status, reason, headers.c_str(), response.out());
  return response;
}

}  // namespace

std::string own_page_prefix() { return config::page_url("/"); }

bool is_own_page_address(std::string_view url) {
  const std::string prefix = own_page_prefix();
  return url.size() >= prefix.size() && url.substr(0, prefix.size()) == prefix;
}

std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = win::narrow(text);
  ::CoTaskMemFree(text);
  return out;
}

EnvironmentSpec WebView2Shell::Impl::environment_for(const shell::WebviewSpec& setup) const {
  EnvironmentSpec env;
  // The host's own pages keep their data in qor's local folder, never in
  // the engine's default beside the program.
  env.data_folder = setup.data_dir ? *setup.data_dir : own_pages_data_folder();
  env.stored_pages_scheme = true;
  if (setup.kind == shell::WebviewKind::browser_panel) env.browser_arguments = kPanelArguments;
  return env;
}

ShellEnvironment* WebView2Shell::Impl::find_environment(unsigned id) const {
  for (const auto& e : environments) {
    if (e->id == id) return e.get();
  }
  return nullptr;
}

HRESULT WebView2Shell::Impl::with_environment(const EnvironmentSpec& setup,
                                              std::function<void(ShellEnvironment&)> then) {
  for (auto& e : environments) {
    if (e->stale || e->failure) continue;
    if (e->setup.data_folder == setup.data_folder && e->setup.browser_arguments == setup.browser_arguments) {
      if (e->environment) then(*e);
      else e->waiting.push_back(std::move(then));
      return S_OK;
    }
  }
  auto made = std::make_unique<ShellEnvironment>();
  made->id = next_environment++;
  made->setup = setup;
  made->waiting.push_back(std::move(then));
  ShellEnvironment* e = made.get();
  environments.push_back(std::move(made));
  const unsigned id = e->id;
  const HRESULT asked = create_environment(setup, [this, id](HRESULT hr, win::Com<ICoreWebView2Environment> ready) {
    ShellEnvironment* e = find_environment(id);
    if (e == nullptr) return;
    if (FAILED(hr)) {
      e->failure = hr;
      log::error("the webviews could not be made: the WebView2 Runtime could not start: " + hresult_text(hr));
    } else {
      e->environment = std::move(ready);
      watch_environment(*e);
    }
    auto waiting = std::move(e->waiting);
    e->waiting.clear();
    e->answering = true;
    for (auto& then : waiting) then(*e);
    e->answering = false;
    // A failed environment is never kept: the next view asks again.
    drop_unused_environments();
  });
  if (FAILED(asked)) {
    e->failure = asked;
    log::error("the webviews could not be made: " + hresult_text(asked));
    auto waiting = std::move(e->waiting);
    e->waiting.clear();
    e->answering = true;
    for (auto& then : waiting) then(*e);
    e->answering = false;
    drop_unused_environments();
  }
  return asked;
}

void WebView2Shell::Impl::drop_unused_environments() {
  std::erase_if(environments, [this](const std::unique_ptr<ShellEnvironment>& e) {
    if (!e->stale && !e->failure) return false;
    if (!e->waiting.empty() || e->answering) return false;
    for (const auto& [label, v] : views) {
      if (v->environment == e->id) return false;
    }
    if (e->environment) log::info("an engine environment no view uses any more was let go");
    return true;
  });
}

void WebView2Shell::Impl::make_webview(ShellWebview& v) {
  const std::string label = v.setup.label;
  ShellWebview* const asking = &v;
  with_environment(environment_for(v.setup), [this, label, asking](ShellEnvironment& env) {
    ShellWebview* view = find_view(label);
    if (view != asking || view->controller || view->dormant) return;
    if (!env.environment) return show_failure(*view, env.failure.value_or(E_FAIL));
    view->environment = env.id;
    auto* handler = ControllerCompleted::make([this, label, view](HRESULT hr, ICoreWebView2Controller* controller) {
      // The view may have been closed meanwhile, and another made under its label.
      ShellWebview* v = find_view(label);
      if (v != view || v->controller || v->dormant) {
        if (SUCCEEDED(hr) && controller != nullptr) controller->Close();
        return S_OK;
      }
      if (FAILED(hr) || controller == nullptr) {
        not_made(*v, FAILED(hr) ? hr : E_UNEXPECTED);
        return S_OK;
      }
      v->controller = win::Com<ICoreWebView2Controller>::keep(controller);
      made(*v);
      return S_OK;
    });
    const HRESULT hr = env.environment->CreateCoreWebView2Controller(view->window->hwnd, handler);
    handler->Release();
    if (FAILED(hr)) not_made(*view, hr);
  });
}

void WebView2Shell::Impl::not_made(ShellWebview& v, HRESULT hr) {
  log::error("the webview " + v.setup.label + " could not be made: " + hresult_text(hr));
  const unsigned env = v.environment;
  close_engine_view(v);
  if (ShellEnvironment* e = find_environment(env)) e->stale = true;
  if (v.retried) return show_failure(v, hr);
  v.retried = true;
  log::info("the webview " + v.setup.label + " is made once more in a fresh engine environment");
  make_webview(v);
  drop_unused_environments();
}

// The view's place says, natively, why there is no page.
void WebView2Shell::Impl::show_failure(ShellWebview& v, HRESULT hr) {
  const std::wstring text = engine_failure_text(hr);
  if (v.notice == nullptr) {
    v.notice = ::CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 1, 1,
                                 v.window->hwnd, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(v.notice, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  } else {
    ::SetWindowTextW(v.notice, text.c_str());
  }
  v.waiting.clear();
  place(v);
}

void WebView2Shell::Impl::close_engine_view(ShellWebview& v) {
  // The panel's browser, with its debugging endpoint, ends with its view.
  if (ShellEnvironment* e = find_environment(v.environment); e != nullptr && v.setup.kind == shell::WebviewKind::browser_panel) {
    e->stale = true;
  }
  if (v.controller) v.controller->Close();
  v.controller = {};
  v.core = {};
  v.environment = 0;
  v.navigation = 0;
  v.own_string = 0;
  v.own_string_next = false;
}

// The engine made the webview: its settings and handlers first, then the
// scripts it runs in every document; the calls that waited for it only once
// the engine has taken those.
void WebView2Shell::Impl::made(ShellWebview& v) {
  v.controller->get_CoreWebView2(v.core.out());
  if (!v.core) return not_made(v, E_NOINTERFACE);
  if (v.notice != nullptr) {
    ::DestroyWindow(v.notice);
    v.notice = nullptr;
  }
  const bool own = v.setup.kind == shell::WebviewKind::own_page;
  win::Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(v.core->get_Settings(settings.out())) && settings) {
    // Network pages get no bridge: the engine does not even carry their messages.
    settings->put_IsWebMessageEnabled(own ? TRUE : FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    const BOOL browser = v.setup.kind == shell::WebviewKind::browser_panel ? TRUE : FALSE;
    if (own) {
      // The host's own pages are not a browser: no browser keys (reload,
      // find, print, back), no status bar, no zoom by keys, wheel, pinch or
      // swipe, nothing remembered from their fields.
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      win::Com<ICoreWebView2Settings3> keys;
      if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.out())))) {
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      }
      win::Com<ICoreWebView2Settings5> pinch;
      if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, reinterpret_cast<void**>(pinch.out())))) {
        pinch->put_IsPinchZoomEnabled(FALSE);
      }
      win::Com<ICoreWebView2Settings6> swipe;
      if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings6, reinterpret_cast<void**>(swipe.out())))) {
        swipe->put_IsSwipeNavigationEnabled(FALSE);
      }
    }
    win::Com<ICoreWebView2Settings4> more;
    if ((own || browser) &&
        SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings4, reinterpret_cast<void**>(more.out())))) {
      more->put_IsPasswordAutosaveEnabled(browser);
      more->put_IsGeneralAutofillEnabled(browser);
    }
  }
  std::string script;
  if (own) {
    script = webview2_bridge();
    win::Com<ICoreWebView2Environment> env;
    if (ShellEnvironment* e = find_environment(v.environment)) env = e->environment;
    if (env) serve_stored_pages(v, env.get());
    accept_page_calls(v);
  }
  if (!v.setup.init_script.empty()) {
    // The engine runs injected scripts in every frame: this one is the
    // top-level document's alone.
    script = "if (window === window.top) {\n" + v.setup.init_script + "\n}";
  }
  watch_navigation(v);
  watch_permissions(v);
  watch_processes(v);
  watch_focus(v);
  place(v);
  if (script.empty()) return settle(v);
  // The engine adds the script later: a document loaded before that
  // would run without it.
  const std::string label = v.setup.label;
  ShellWebview* const view = &v;
  auto core = v.core;
  auto* added = ScriptAdded::make([this, label, view, core](HRESULT hr, LPCWSTR) {
    ShellWebview* v = find_view(label);
    if (v != view || v->core.get() != core.get()) return S_OK;
    if (FAILED(hr)) log::error("the webview " + label + " did not take its script: " + hresult_text(hr));
    settle(*v);
    return S_OK;
  });
  const HRESULT hr = v.core->AddScriptToExecuteOnDocumentCreated(win::widen(script).c_str(), added);
  added->Release();
  if (FAILED(hr)) {
    log::error("the webview " + label + " did not take its script: " + hresult_text(hr));
    settle(v);
  }
}

// The view is ready for its pages: the address it was made with (or the
// one it showed before it was made again) loads first; later calls wait in line.
void WebView2Shell::Impl::settle(ShellWebview& v) {
  auto waiting = std::move(v.waiting);
  v.waiting.clear();
  const std::string first = !v.resume.empty() ? std::exchange(v.resume, std::string()) : v.setup.url;
  if (!first.empty()) v.core->Navigate(win::widen(first).c_str());
  for (auto& call : waiting) call(v);
  if (v.window->focus == v.setup.label || (v.window->focus.empty() && ::GetFocus() == v.window->hwnd)) {
    focus_into(*v.window);
  }
}

// A browser panel that stayed closed gives back its engine view, and with
// it its environment's browser process and debugging endpoint.
void WebView2Shell::Impl::release_later(ShellWebview& v) {
  if (!hidden_keep || v.setup.kind != shell::WebviewKind::browser_panel || v.dormant) return;
  if (v.release_timer == 0) v.release_timer = next_timer++;
  ::SetTimer(v.window->hwnd, v.release_timer, static_cast<UINT>(hidden_keep->count()), nullptr);
}

void WebView2Shell::Impl::release(ShellWebview& v) {
  if (v.release_timer != 0) ::KillTimer(v.window->hwnd, v.release_timer);
  if (v.visible || v.dormant) return;
  v.resume = !v.committed.empty() && v.unreachable.empty() ? v.committed : v.requested;
  if (!v.unreachable.empty()) v.resume = v.unreachable;
  const unsigned env = v.environment;
  close_engine_view(v);
  v.dormant = true;
  v.waiting.clear();
  if (ShellEnvironment* e = find_environment(env)) e->stale = true;
  drop_unused_environments();
  log::debug("the browser panel was closed for a while: its browser process is ended until it opens again");
}

void WebView2Shell::Impl::wake(ShellWebview& v) {
  if (!v.dormant) return;
  v.dormant = false;
  v.retried = false;
  if (v.resume.empty()) v.resume = v.requested;
  make_webview(v);
}

// The stored pages, for the host's own webviews only, with the content
// security policy and nosniff on every answer.
void WebView2Shell::Impl::serve_stored_pages(ShellWebview& v, ICoreWebView2Environment* env) {
  const std::wstring filter = win::widen(own_page_prefix()) + L"*";
  v.core->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  auto keep_env = win::Com<ICoreWebView2Environment>::keep(env);
  auto* handler = ResourceRequested::make([keep_env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
    win::Com<ICoreWebView2WebResourceRequest> request;
    args->get_Request(request.out());
    LPWSTR raw = nullptr;
    if (request) request->get_Uri(&raw);
    const std::string uri = take_text(raw);
    if (!is_own_page_address(uri)) return S_OK;
    std::string path = uri.substr(own_page_prefix().size() - 1);
    const auto page = assets::lookup(path);
    win::Com<ICoreWebView2WebResourceResponse> response;
    if (!page) {
      response = make_response(keep_env.get(), 404, L"Not Found", "", L"Content-Type: text/plain");
    } else {
      const std::wstring headers = L"Content-Type: " + win::widen(page->content_type) +
                                   L"\r\nContent-Security-Policy: " +
                                   win::widen(config::get().content_security_policy) +
                                   L"\r\nX-Content-Type-Options: nosniff";
      response = make_response(keep_env.get(), 200, L"OK", page->body, headers);
    }
    if (response) args->put_Response(response.get());
    return S_OK;
  });
  EventRegistrationToken token{};
  v.core->add_WebResourceRequested(handler, &token);
  handler->Release();
}

// A call reaches the host's commands only from the top-level document of a
// stored page in one of the host's own webviews: WebView2 has no isolated
// script world, so the source is the wall.
void WebView2Shell::Impl::accept_page_calls(ShellWebview& v) {
  const std::string label = v.setup.label;
  auto* handler = MessageReceived::make([this, label](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
    ShellWebview* view = find_view(label);
    if (view == nullptr || view->setup.kind != shell::WebviewKind::own_page || !page_handler) return S_OK;
    LPWSTR raw = nullptr;
    args->get_Source(&raw);
    const std::string source = take_text(raw);
    if (!is_own_page_address(source) || !is_own_page_address(view->committed)) {
      log::warn("a page call from " + source + " was refused: not one of qor's own pages");
      return S_OK;
    }
    LPWSTR text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
    std::string message = take_text(text);
    auto target = win::Com<ICoreWebView2>::keep(sender);
    page_handler(shell::PageIdentity{view->window->setup.label, label}, std::move(message),
                 [target](std::string reply) {
                   const std::string wrapped = "{\"reply\":" + reply + "}";
                   target->PostWebMessageAsString(win::widen(wrapped).c_str());
                 });
    return S_OK;
  });
  EventRegistrationToken token{};
  v.core->add_WebMessageReceived(handler, &token);
  handler->Release();
}

void WebView2Shell::Impl::deliver_event(const std::string& webview, const std::string& event_json) {
  ShellWebview* v = find_view(webview);
  if (v == nullptr || v->setup.kind != shell::WebviewKind::own_page) return;
  const std::string wrapped = "{\"event\":" + event_json + "}";
  when_made(*v, [wrapped](ShellWebview& view) { view.core->PostWebMessageAsString(win::widen(wrapped).c_str()); });
}

}  // namespace qor::platform
