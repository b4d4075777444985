#include <shlwapi.h>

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
  env.data_folder = setup.data_dir;
  env.stored_pages_scheme = true;
  if (setup.kind == shell::WebviewKind::browser_panel) env.browser_arguments = kPanelArguments;
  return env;
}

void WebView2Shell::Impl::with_environment(const EnvironmentSpec& setup,
                                           std::function<void(ShellEnvironment&)> then) {
  for (auto& e : environments) {
    if (e->setup.data_folder == setup.data_folder && e->setup.browser_arguments == setup.browser_arguments) {
      if (e->environment || e->failure) then(*e);
      else e->waiting.push_back(std::move(then));
      return;
    }
  }
  auto made = std::make_unique<ShellEnvironment>();
  made->setup = setup;
  made->waiting.push_back(std::move(then));
  ShellEnvironment* e = made.get();
  environments.push_back(std::move(made));
  const Status asked = create_environment(setup, [e](Result<win::Com<ICoreWebView2Environment>> ready) {
    if (ready) e->environment = std::move(ready.value());
    else e->failure = ready.error();
    if (e->failure) log::error("the webviews could not be made: " + *e->failure);
    auto waiting = std::move(e->waiting);
    e->waiting.clear();
    for (auto& then : waiting) then(*e);
  });
  if (!asked) {
    e->failure = asked.error();
    e->waiting.clear();
    if (!engine_missing) engine_missing = asked.error();
  }
}

void WebView2Shell::Impl::make_webview(ShellWebview& v) {
  const std::string label = v.setup.label;
  with_environment(environment_for(v.setup), [this, label](ShellEnvironment& env) {
    ShellWebview* view = find_view(label);
    if (view == nullptr || !env.environment) return;
    auto* handler = ControllerCompleted::make([this, label, view](HRESULT hr, ICoreWebView2Controller* controller) {
      // The view may have been closed meanwhile, and another made under its label.
      ShellWebview* v = find_view(label);
      if (v != view || v->controller) {
        if (SUCCEEDED(hr) && controller != nullptr) controller->Close();
        return S_OK;
      }
      if (FAILED(hr) || controller == nullptr) {
        log::error("the webview " + label + " could not be made: " + hresult_text(hr));
        return S_OK;
      }
      v->controller = win::Com<ICoreWebView2Controller>::keep(controller);
      made(*v);
      return S_OK;
    });
    env.environment->CreateCoreWebView2Controller(view->window->hwnd, handler);
    handler->Release();
  });
}

// The engine made the webview: its settings and handlers first, then the
// calls that waited for it, in order.
void WebView2Shell::Impl::made(ShellWebview& v) {
  v.controller->get_CoreWebView2(v.core.out());
  if (!v.core) return;
  const bool own = v.setup.kind == shell::WebviewKind::own_page;
  win::Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(v.core->get_Settings(settings.out())) && settings) {
    // Network pages get no bridge: the engine does not even carry their messages.
    settings->put_IsWebMessageEnabled(own ? TRUE : FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    if (own) settings->put_AreDefaultContextMenusEnabled(FALSE);
    if (v.setup.kind == shell::WebviewKind::browser_panel) {
      win::Com<ICoreWebView2Settings4> more;
      if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings4, reinterpret_cast<void**>(more.out())))) {
        more->put_IsPasswordAutosaveEnabled(TRUE);
        more->put_IsGeneralAutofillEnabled(TRUE);
      }
    }
  }
  if (own) {
    v.core->AddScriptToExecuteOnDocumentCreated(win::widen(webview2_bridge()).c_str(), nullptr);
    win::Com<ICoreWebView2Environment> env;
    for (auto& e : environments) {
      if (e->setup.data_folder == v.setup.data_dir && e->environment) env = e->environment;
    }
    if (env) serve_stored_pages(v, env.get());
    accept_page_calls(v);
  } else if (!v.setup.init_script.empty()) {
    // The engine runs injected scripts in every frame: this one is the
    // top-level document's alone.
    const std::string script = "if (window === window.top) {\n" + v.setup.init_script + "\n}";
    v.core->AddScriptToExecuteOnDocumentCreated(win::widen(script).c_str(), nullptr);
  }
  watch_navigation(v);
  watch_permissions(v);
  place(v);
  auto waiting = std::move(v.waiting);
  v.waiting.clear();
  // The address it was made with loads first; later ones wait in line.
  if (!v.setup.url.empty()) v.core->Navigate(win::widen(v.setup.url).c_str());
  for (auto& call : waiting) call(v);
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
