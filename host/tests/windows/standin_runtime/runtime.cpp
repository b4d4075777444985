// A stand-in for the WebView2 Runtime, small enough to read: the engine's
// loader takes it from WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// (EBWebView\x64\EmbeddedBrowserWebView.dll) and asks it for an
// environment. Its objects answer with the engine's own interfaces, record
// what the host calls on them, and let a test raise the engine's events;
// everything else answers "not implemented". It is the Windows counterpart
// of the headless shell's tests, not a browser: nothing is ever rendered.

#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime_api.h"

namespace {

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// Every object starts with its table, so one QueryInterface, AddRef and
// Release serve all of them.
struct Object {
  const void* vtbl;
  std::atomic<ULONG> refs{1};
  std::vector<IID> answers;
  std::function<void()> destroy;
};

HRESULT STDMETHODCALLTYPE query(void* self, REFIID riid, void** out) {
  auto* o = static_cast<Object*>(self);
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *out = self;
    ++o->refs;
    return S_OK;
  }
  for (const auto& iid : o->answers) {
    if (IsEqualIID(riid, iid)) {
      *out = self;
      ++o->refs;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE add_ref(void* self) { return ++static_cast<Object*>(self)->refs; }
ULONG STDMETHODCALLTYPE release(void* self) {
  auto* o = static_cast<Object*>(self);
  const ULONG left = --o->refs;
  if (left == 0 && o->destroy) o->destroy();
  return left;
}

// A table of the interface's size, every slot "not implemented" but the
// three every object answers.
template <class Vtbl>
Vtbl table() {
  Vtbl v;
  void** slots = reinterpret_cast<void**>(&v);
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&not_implemented);
  slots[0] = reinterpret_cast<void*>(&query);
  slots[1] = reinterpret_cast<void*>(&add_ref);
  slots[2] = reinterpret_cast<void*>(&release);
  return v;
}

template <class T>
T* make(const void* vtbl, std::vector<IID> answers) {
  auto* o = new T();
  o->vtbl = vtbl;
  o->answers = std::move(answers);
  o->destroy = [o] { delete o; };
  return o;
}

HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

std::string narrow(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// What the host did, a line each, for the tests to read.
std::string g_log;
void note(const std::string& line) { g_log += line + "\n"; }

// --- event arguments -------------------------------------------------------

struct Args : Object {
  std::wstring uri;
  std::wstring message;
  BOOL user = FALSE;
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
  int kind = 0;
  int state = 0;
  std::wstring result_path;
  bool deferred = false;
  bool completed = false;
  ICoreWebView2WebResourceResponse* response = nullptr;
};
Args* args_of(void* self) { return static_cast<Args*>(self); }

HRESULT STDMETHODCALLTYPE args_get_uri(void* self, LPWSTR* uri) { return copy_out(args_of(self)->uri, uri); }
HRESULT STDMETHODCALLTYPE args_get_user(void* self, BOOL* user) {
  *user = args_of(self)->user;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_put_cancel(void* self, BOOL cancel) {
  args_of(self)->cancel = cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_put_handled(void* self, BOOL handled) {
  args_of(self)->handled = handled;
  return S_OK;
}

ICoreWebView2NavigationStartingEventArgsVtbl navigation_table() {
  auto v = table<ICoreWebView2NavigationStartingEventArgsVtbl>();
  v.get_Uri = reinterpret_cast<decltype(v.get_Uri)>(&args_get_uri);
  v.get_IsUserInitiated = reinterpret_cast<decltype(v.get_IsUserInitiated)>(&args_get_user);
  v.put_Cancel = reinterpret_cast<decltype(v.put_Cancel)>(&args_put_cancel);
  return v;
}
const auto kNavigationArgs = navigation_table();

ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_table() {
  auto v = table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
  v.get_Uri = reinterpret_cast<decltype(v.get_Uri)>(&args_get_uri);
  v.put_Handled = reinterpret_cast<decltype(v.put_Handled)>(&args_put_handled);
  return v;
}
const auto kNewWindowArgs = new_window_table();

HRESULT STDMETHODCALLTYPE message_text(void* self, LPWSTR* text) { return copy_out(args_of(self)->message, text); }
ICoreWebView2WebMessageReceivedEventArgsVtbl message_table() {
  auto v = table<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
  v.get_Source = reinterpret_cast<decltype(v.get_Source)>(&args_get_uri);
  v.TryGetWebMessageAsString = reinterpret_cast<decltype(v.TryGetWebMessageAsString)>(&message_text);
  return v;
}
const auto kMessageArgs = message_table();

HRESULT STDMETHODCALLTYPE permission_kind(void* self, COREWEBVIEW2_PERMISSION_KIND* kind) {
  *kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(args_of(self)->kind);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE permission_put_state(void* self, COREWEBVIEW2_PERMISSION_STATE state) {
  args_of(self)->state = state;
  return S_OK;
}
ICoreWebView2PermissionRequestedEventArgsVtbl permission_table() {
  auto v = table<ICoreWebView2PermissionRequestedEventArgsVtbl>();
  v.get_Uri = reinterpret_cast<decltype(v.get_Uri)>(&args_get_uri);
  v.get_PermissionKind = reinterpret_cast<decltype(v.get_PermissionKind)>(&permission_kind);
  v.get_IsUserInitiated = reinterpret_cast<decltype(v.get_IsUserInitiated)>(&args_get_user);
  v.put_State = reinterpret_cast<decltype(v.put_State)>(&permission_put_state);
  return v;
}
const auto kPermissionArgs = permission_table();

// A resource request: the address asked for, and the answer the host puts.
ICoreWebView2WebResourceRequestVtbl request_table() {
  auto v = table<ICoreWebView2WebResourceRequestVtbl>();
  v.get_Uri = reinterpret_cast<decltype(v.get_Uri)>(&args_get_uri);
  return v;
}
const auto kRequest = request_table();
HRESULT STDMETHODCALLTYPE request_get(void* self, ICoreWebView2WebResourceRequest** request) {
  auto* r = make<Args>(&kRequest, {IID_ICoreWebView2WebResourceRequest});
  r->uri = args_of(self)->uri;
  *request = reinterpret_cast<ICoreWebView2WebResourceRequest*>(r);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE request_put_response(void* self, ICoreWebView2WebResourceResponse* response) {
  if (response != nullptr) response->lpVtbl->AddRef(response);
  args_of(self)->response = response;
  return S_OK;
}
ICoreWebView2WebResourceRequestedEventArgsVtbl resource_table() {
  auto v = table<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
  v.get_Request = reinterpret_cast<decltype(v.get_Request)>(&request_get);
  v.put_Response = reinterpret_cast<decltype(v.put_Response)>(&request_put_response);
  return v;
}
const auto kResourceArgs = resource_table();

// A download: the suggested file, and what the host decides for it.
HRESULT STDMETHODCALLTYPE download_get_path(void* self, LPWSTR* path) {
  return copy_out(args_of(self)->result_path, path);
}
HRESULT STDMETHODCALLTYPE download_put_path(void* self, LPCWSTR path) {
  args_of(self)->result_path = path;
  return S_OK;
}
struct Deferral : Object {
  Args* of = nullptr;
};
HRESULT STDMETHODCALLTYPE deferral_done(void* self) {
  auto* d = static_cast<Deferral*>(self);
  d->of->completed = true;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_deferral(void* self, ICoreWebView2Deferral** out) {
  static const auto done = [] {
    auto v = table<ICoreWebView2DeferralVtbl>();
    v.Complete = reinterpret_cast<decltype(v.Complete)>(&deferral_done);
    return v;
  }();
  auto* d = make<Deferral>(&done, {IID_ICoreWebView2Deferral});
  d->of = args_of(self);
  ++d->of->refs;
  d->destroy = [d] {
    release(d->of);
    delete d;
  };
  args_of(self)->deferred = true;
  *out = reinterpret_cast<ICoreWebView2Deferral*>(d);
  return S_OK;
}
ICoreWebView2DownloadStartingEventArgsVtbl download_table() {
  auto v = table<ICoreWebView2DownloadStartingEventArgsVtbl>();
  v.get_ResultFilePath = reinterpret_cast<decltype(v.get_ResultFilePath)>(&download_get_path);
  v.put_ResultFilePath = reinterpret_cast<decltype(v.put_ResultFilePath)>(&download_put_path);
  v.put_Cancel = reinterpret_cast<decltype(v.put_Cancel)>(&args_put_cancel);
  v.put_Handled = reinterpret_cast<decltype(v.put_Handled)>(&args_put_handled);
  v.GetDeferral = reinterpret_cast<decltype(v.GetDeferral)>(&download_deferral);
  return v;
}
const auto kDownloadArgs = download_table();

HRESULT STDMETHODCALLTYPE completed_ok(void* self, BOOL* ok) {
  *ok = args_of(self)->user;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE completed_status(void* self, COREWEBVIEW2_WEB_ERROR_STATUS* status) {
  *status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(args_of(self)->kind);
  return S_OK;
}
ICoreWebView2NavigationCompletedEventArgsVtbl completed_table() {
  auto v = table<ICoreWebView2NavigationCompletedEventArgsVtbl>();
  v.get_IsSuccess = reinterpret_cast<decltype(v.get_IsSuccess)>(&completed_ok);
  v.get_WebErrorStatus = reinterpret_cast<decltype(v.get_WebErrorStatus)>(&completed_status);
  return v;
}
const auto kCompletedArgs = completed_table();

ICoreWebView2ContentLoadingEventArgsVtbl loading_table() { return table<ICoreWebView2ContentLoadingEventArgsVtbl>(); }
const auto kLoadingArgs = loading_table();

// --- the webview -------------------------------------------------------------

struct Webview;

struct Settings : Object {
  Webview* view = nullptr;
};

struct Webview : Object {
  int index = 0;
  HWND parent = nullptr;
  std::wstring source;
  std::string settings;
  std::map<std::string, std::vector<IUnknown*>> handlers;
  std::vector<std::wstring> resource_filters;
  std::wstring posted;
};

std::vector<Webview*> g_views;
Webview* view_of(void* self) { return static_cast<Webview*>(self); }
std::string tag(void* self) { return "view " + std::to_string(view_of(self)->index) + ": "; }

template <const char* Name>
HRESULT STDMETHODCALLTYPE add_handler(void* self, IUnknown* handler, EventRegistrationToken* token) {
  handler->lpVtbl->AddRef(handler);
  view_of(self)->handlers[Name].push_back(handler);
  if (token != nullptr) token->value = static_cast<INT64>(view_of(self)->handlers[Name].size());
  return S_OK;
}
constexpr char kStarting[] = "NavigationStarting";
constexpr char kFrameStarting[] = "FrameNavigationStarting";
constexpr char kNewWindow[] = "NewWindowRequested";
constexpr char kLoading[] = "ContentLoading";
constexpr char kSourceChanged[] = "SourceChanged";
constexpr char kCompleted[] = "NavigationCompleted";
constexpr char kMessage[] = "WebMessageReceived";
constexpr char kResource[] = "WebResourceRequested";
constexpr char kPermission[] = "PermissionRequested";
constexpr char kDownload[] = "DownloadStarting";

// The engine's handlers all take (sender, args) after themselves.
struct EventHandler {
  const struct {
    void* query;
    void* add_ref;
    void* release;
    HRESULT(STDMETHODCALLTYPE* invoke)(void*, void*, void*);
  }* vtbl;
};

void raise(Webview* v, const std::string& event, void* args) {
  const auto handlers = v->handlers[event];
  for (IUnknown* h : handlers) {
    auto* handler = reinterpret_cast<EventHandler*>(h);
    handler->vtbl->invoke(h, v, args);
  }
}

HRESULT STDMETHODCALLTYPE view_navigate(void* self, LPCWSTR uri) {
  note(tag(self) + "Navigate " + narrow(uri));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_navigate_to_string(void* self, LPCWSTR) {
  note(tag(self) + "NavigateToString");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_get_source(void* self, LPWSTR* uri) { return copy_out(view_of(self)->source, uri); }
HRESULT STDMETHODCALLTYPE view_add_script(void* self, LPCWSTR script, IUnknown*) {
  const std::wstring s(script);
  note(tag(self) + "AddScriptToExecuteOnDocumentCreated " +
       (s.find(L"__QOR_INTERNALS__") != std::wstring::npos ? "bridge" : narrow(s.substr(0, 40))));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_execute(void* self, LPCWSTR script, IUnknown*) {
  note(tag(self) + "ExecuteScript " + narrow(script));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_post(void* self, LPCWSTR text) {
  view_of(self)->posted = text;
  note(tag(self) + "PostWebMessageAsString " + narrow(text));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_filter(void* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  view_of(self)->resource_filters.push_back(uri);
  note(tag(self) + "AddWebResourceRequestedFilter " + narrow(uri));
  return S_OK;
}

template <const char* Name>
HRESULT STDMETHODCALLTYPE put_setting(void* self, BOOL value) {
  auto* s = static_cast<Settings*>(self);
  s->view->settings += std::string(Name) + "=" + (value ? "1" : "0") + " ";
  return S_OK;
}
constexpr char kWebMessages[] = "IsWebMessageEnabled";
constexpr char kHostObjects[] = "AreHostObjectsAllowed";
constexpr char kDevTools[] = "AreDevToolsEnabled";
constexpr char kContextMenus[] = "AreDefaultContextMenusEnabled";
constexpr char kPasswords[] = "IsPasswordAutosaveEnabled";
constexpr char kAutofill[] = "IsGeneralAutofillEnabled";

ICoreWebView2Settings4Vtbl settings_table() {
  auto v = table<ICoreWebView2Settings4Vtbl>();
  v.put_IsWebMessageEnabled = reinterpret_cast<decltype(v.put_IsWebMessageEnabled)>(&put_setting<kWebMessages>);
  v.put_AreHostObjectsAllowed = reinterpret_cast<decltype(v.put_AreHostObjectsAllowed)>(&put_setting<kHostObjects>);
  v.put_AreDevToolsEnabled = reinterpret_cast<decltype(v.put_AreDevToolsEnabled)>(&put_setting<kDevTools>);
  v.put_AreDefaultContextMenusEnabled =
      reinterpret_cast<decltype(v.put_AreDefaultContextMenusEnabled)>(&put_setting<kContextMenus>);
  v.put_IsPasswordAutosaveEnabled =
      reinterpret_cast<decltype(v.put_IsPasswordAutosaveEnabled)>(&put_setting<kPasswords>);
  v.put_IsGeneralAutofillEnabled = reinterpret_cast<decltype(v.put_IsGeneralAutofillEnabled)>(&put_setting<kAutofill>);
  return v;
}
const auto kSettings = settings_table();

HRESULT STDMETHODCALLTYPE view_settings(void* self, ICoreWebView2Settings** out) {
  auto* s = make<Settings>(&kSettings, {IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2,
                                        IID_ICoreWebView2Settings3, IID_ICoreWebView2Settings4});
  s->view = view_of(self);
  *out = reinterpret_cast<ICoreWebView2Settings*>(s);
  return S_OK;
}

ICoreWebView2_4Vtbl webview_table() {
  auto v = table<ICoreWebView2_4Vtbl>();
  v.get_Settings = reinterpret_cast<decltype(v.get_Settings)>(&view_settings);
  v.get_Source = reinterpret_cast<decltype(v.get_Source)>(&view_get_source);
  v.Navigate = reinterpret_cast<decltype(v.Navigate)>(&view_navigate);
  v.NavigateToString = reinterpret_cast<decltype(v.NavigateToString)>(&view_navigate_to_string);
  v.add_NavigationStarting = reinterpret_cast<decltype(v.add_NavigationStarting)>(&add_handler<kStarting>);
  v.add_FrameNavigationStarting =
      reinterpret_cast<decltype(v.add_FrameNavigationStarting)>(&add_handler<kFrameStarting>);
  v.add_NewWindowRequested = reinterpret_cast<decltype(v.add_NewWindowRequested)>(&add_handler<kNewWindow>);
  v.add_ContentLoading = reinterpret_cast<decltype(v.add_ContentLoading)>(&add_handler<kLoading>);
  v.add_SourceChanged = reinterpret_cast<decltype(v.add_SourceChanged)>(&add_handler<kSourceChanged>);
  v.add_NavigationCompleted = reinterpret_cast<decltype(v.add_NavigationCompleted)>(&add_handler<kCompleted>);
  v.add_WebMessageReceived = reinterpret_cast<decltype(v.add_WebMessageReceived)>(&add_handler<kMessage>);
  v.add_WebResourceRequested = reinterpret_cast<decltype(v.add_WebResourceRequested)>(&add_handler<kResource>);
  v.add_PermissionRequested = reinterpret_cast<decltype(v.add_PermissionRequested)>(&add_handler<kPermission>);
  v.add_DownloadStarting = reinterpret_cast<decltype(v.add_DownloadStarting)>(&add_handler<kDownload>);
  v.AddScriptToExecuteOnDocumentCreated =
      reinterpret_cast<decltype(v.AddScriptToExecuteOnDocumentCreated)>(&view_add_script);
  v.ExecuteScript = reinterpret_cast<decltype(v.ExecuteScript)>(&view_execute);
  v.PostWebMessageAsString = reinterpret_cast<decltype(v.PostWebMessageAsString)>(&view_post);
  v.AddWebResourceRequestedFilter = reinterpret_cast<decltype(v.AddWebResourceRequestedFilter)>(&view_add_filter);
  return v;
}
const auto kWebview = webview_table();

// --- the controller ------------------------------------------------------------

struct Controller : Object {
  Webview* view = nullptr;
};
HRESULT STDMETHODCALLTYPE controller_view(void* self, ICoreWebView2** out) {
  auto* v = static_cast<Controller*>(self)->view;
  ++v->refs;
  *out = reinterpret_cast<ICoreWebView2*>(v);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_bounds(void* self, RECT r) {
  note(tag(static_cast<Controller*>(self)->view) + "put_Bounds " + std::to_string(r.left) + "," +
       std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_visible(void* self, BOOL visible) {
  note(tag(static_cast<Controller*>(self)->view) + "put_IsVisible " + (visible ? "1" : "0"));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_ok(void*) { return S_OK; }
HRESULT STDMETHODCALLTYPE controller_close(void* self) {
  note(tag(static_cast<Controller*>(self)->view) + "Close");
  return S_OK;
}
ICoreWebView2ControllerVtbl controller_table() {
  auto v = table<ICoreWebView2ControllerVtbl>();
  v.get_CoreWebView2 = reinterpret_cast<decltype(v.get_CoreWebView2)>(&controller_view);
  v.put_Bounds = reinterpret_cast<decltype(v.put_Bounds)>(&controller_bounds);
  v.put_IsVisible = reinterpret_cast<decltype(v.put_IsVisible)>(&controller_visible);
  v.Close = reinterpret_cast<decltype(v.Close)>(&controller_close);
  v.NotifyParentWindowPositionChanged =
      reinterpret_cast<decltype(v.NotifyParentWindowPositionChanged)>(&controller_ok);
  return v;
}
const auto kController = controller_table();

// --- the environment -------------------------------------------------------------

// Controllers asked for, answered when the test says so (or at once).
struct PendingController {
  HWND parent;
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler;
};
std::vector<PendingController> g_pending;
bool g_hold = false;

void answer(const PendingController& p) {
  auto* view = make<Webview>(&kWebview, {IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3,
                                         IID_ICoreWebView2_4});
  view->index = static_cast<int>(g_views.size());
  view->parent = p.parent;
  ++view->refs;  // kept for the tests
  g_views.push_back(view);
  auto* controller = make<Controller>(&kController, {IID_ICoreWebView2Controller});
  controller->view = view;
  note("controller " + std::to_string(view->index) + " made");
  p.handler->lpVtbl->Invoke(p.handler, S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller));
  p.handler->lpVtbl->Release(p.handler);
  release(controller);
}

HRESULT STDMETHODCALLTYPE environment_controller(void*, HWND parent,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  handler->lpVtbl->AddRef(handler);
  g_pending.push_back({parent, handler});
  note("controller asked");
  if (!g_hold) standin_finish_controllers();
  return S_OK;
}

struct Response : Object {
  int status = 0;
  std::wstring headers;
  std::string body;
};
HRESULT STDMETHODCALLTYPE environment_response(void*, IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** out) {
  static const auto kResponse = table<ICoreWebView2WebResourceResponseVtbl>();
  auto* r = make<Response>(&kResponse, {IID_ICoreWebView2WebResourceResponse});
  r->status = status;
  r->headers = headers == nullptr ? L"" : headers;
  if (content != nullptr) {
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof buffer, &got)) && got > 0) r->body.append(buffer, got);
  }
  *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(r);
  return S_OK;
}

ICoreWebView2EnvironmentVtbl environment_table() {
  auto v = table<ICoreWebView2EnvironmentVtbl>();
  v.CreateCoreWebView2Controller =
      reinterpret_cast<decltype(v.CreateCoreWebView2Controller)>(&environment_controller);
  v.CreateWebResourceResponse = reinterpret_cast<decltype(v.CreateWebResourceResponse)>(&environment_response);
  return v;
}
const auto kEnvironment = environment_table();

Webview* view_at(int index) {
  return index >= 0 && index < static_cast<int>(g_views.size()) ? g_views[static_cast<std::size_t>(index)] : nullptr;
}

}  // namespace

// The loader's call for an environment: answered at once, as a running engine would.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, PCWSTR data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  std::string line = "environment for " + (data_folder == nullptr ? std::string("(default)") : narrow(data_folder));
  ICoreWebView2EnvironmentOptions* opts = nullptr;
  if (options != nullptr &&
      SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions,
                                                reinterpret_cast<void**>(&opts)))) {
    LPWSTR args = nullptr;
    opts->lpVtbl->get_AdditionalBrowserArguments(opts, &args);
    if (args != nullptr && *args != 0) line += " with " + narrow(args);
    ::CoTaskMemFree(args);
    ICoreWebView2EnvironmentOptions4* schemes = nullptr;
    if (SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4,
                                                  reinterpret_cast<void**>(&schemes)))) {
      UINT32 count = 0;
      ICoreWebView2CustomSchemeRegistration** list = nullptr;
      schemes->lpVtbl->GetCustomSchemeRegistrations(schemes, &count, &list);
      for (UINT32 i = 0; i < count; ++i) {
        LPWSTR name = nullptr;
        list[i]->lpVtbl->get_SchemeName(list[i], &name);
        line += " scheme " + narrow(name);
        ::CoTaskMemFree(name);
        list[i]->lpVtbl->Release(list[i]);
      }
      ::CoTaskMemFree(list);
      schemes->lpVtbl->Release(schemes);
    }
    opts->lpVtbl->Release(opts);
  }
  note(line);
  auto* env = make<Object>(&kEnvironment, {IID_ICoreWebView2Environment});
  handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Environment*>(env));
  release(env);
  return S_OK;
}

extern "C" {

__declspec(dllexport) const char* standin_log() { return g_log.c_str(); }
__declspec(dllexport) void standin_clear_log() { g_log.clear(); }
__declspec(dllexport) int standin_view_count() { return static_cast<int>(g_views.size()); }
__declspec(dllexport) void standin_hold_controllers(int hold) { g_hold = hold != 0; }
__declspec(dllexport) void standin_finish_controllers() {
  auto pending = std::move(g_pending);
  g_pending.clear();
  for (const auto& p : pending) answer(p);
}

__declspec(dllexport) const char* standin_settings(int view) {
  Webview* v = view_at(view);
  return v == nullptr ? "" : v->settings.c_str();
}

__declspec(dllexport) int standin_navigation(int view, const wchar_t* uri, int user, int frame) {
  Webview* v = view_at(view);
  if (v == nullptr) return -1;
  auto* a = make<Args>(&kNavigationArgs, {IID_ICoreWebView2NavigationStartingEventArgs});
  a->uri = uri;
  a->user = user;
  raise(v, frame ? kFrameStarting : kStarting, a);
  const int cancelled = a->cancel ? 1 : 0;
  release(a);
  return cancelled;
}

__declspec(dllexport) void standin_commit(int view, const wchar_t* uri) {
  Webview* v = view_at(view);
  if (v == nullptr) return;
  v->source = uri;
  auto* a = make<Args>(&kLoadingArgs, {IID_ICoreWebView2ContentLoadingEventArgs});
  raise(v, kLoading, a);
  release(a);
}

// A top-level load of `uri` ended: well, or with the engine's error status.
__declspec(dllexport) void standin_completed(int view, const wchar_t* uri, int ok, int status) {
  Webview* v = view_at(view);
  if (v == nullptr) return;
  v->source = uri;
  auto* a = make<Args>(&kCompletedArgs, {IID_ICoreWebView2NavigationCompletedEventArgs});
  a->user = ok;
  a->kind = status;
  raise(v, kCompleted, a);
  release(a);
}

__declspec(dllexport) int standin_new_window(int view, const wchar_t* uri) {
  Webview* v = view_at(view);
  if (v == nullptr) return -1;
  auto* a = make<Args>(&kNewWindowArgs, {IID_ICoreWebView2NewWindowRequestedEventArgs});
  a->uri = uri;
  raise(v, kNewWindow, a);
  const int handled = a->handled ? 1 : 0;
  release(a);
  return handled;
}

__declspec(dllexport) int standin_message(int view, const wchar_t* source, const wchar_t* text) {
  Webview* v = view_at(view);
  if (v == nullptr) return -1;
  auto* a = make<Args>(&kMessageArgs, {IID_ICoreWebView2WebMessageReceivedEventArgs});
  a->uri = source;
  a->message = text;
  raise(v, kMessage, a);
  release(a);
  return static_cast<int>(v->handlers[kMessage].size());
}

__declspec(dllexport) const wchar_t* standin_posted(int view) {
  Webview* v = view_at(view);
  return v == nullptr ? L"" : v->posted.c_str();
}

// The host's answer to a request for `uri`: its status (0 when it put
// none) and its headers.
__declspec(dllexport) int standin_resource(int view, const wchar_t* uri, wchar_t* headers, int size) {
  Webview* v = view_at(view);
  if (v == nullptr) return -1;
  auto* a = make<Args>(&kResourceArgs, {IID_ICoreWebView2WebResourceRequestedEventArgs});
  a->uri = uri;
  raise(v, kResource, a);
  int status = 0;
  if (a->response != nullptr) {
    auto* r = reinterpret_cast<Response*>(a->response);
    status = r->status;
    lstrcpynW(headers, r->headers.c_str(), size);
    release(r);
  }
  release(a);
  return status;
}

__declspec(dllexport) int standin_permission(int view, int kind) {
  Webview* v = view_at(view);
  if (v == nullptr) return -1;
  auto* a = make<Args>(&kPermissionArgs, {IID_ICoreWebView2PermissionRequestedEventArgs});
  a->kind = kind;
  raise(v, kPermission, a);
  const int state = a->state;
  release(a);
  return state;
}

// A download starts: whether the host took a deferral (it asks the user
// first) and, once the answer came, whether it cancelled.
static Args* g_download = nullptr;
__declspec(dllexport) int standin_download(int view, const wchar_t* suggested) {
  Webview* v = view_at(view);
  if (v == nullptr) return -1;
  auto* a = make<Args>(&kDownloadArgs, {IID_ICoreWebView2DownloadStartingEventArgs});
  a->result_path = suggested;
  raise(v, kDownload, a);
  if (g_download != nullptr) release(g_download);
  g_download = a;
  return a->deferred ? 1 : 0;
}
__declspec(dllexport) int standin_download_outcome() {
  if (g_download == nullptr || !g_download->completed) return -1;
  return g_download->cancel ? 0 : 1;
}

}  // extern "C"
