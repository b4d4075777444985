// A stand-in for the WebView2 Runtime, small enough to read: the engine's
// loader takes it from WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// (EBWebView\x64\EmbeddedBrowserWebView.dll) and asks it for an
// environment. Its objects answer with the engine's own interfaces, record
// what the host calls on them, and let a test raise the engine's events;
// everything else answers "not implemented". It is the Windows counterpart
// of the headless shell's tests, not a browser: nothing is ever rendered.
//
// It behaves as the engine's reference (SDK 1.0.3351.48) documents, not as
// the host might wish: completion handlers run later than the call, from
// the calling thread's message queue; a navigation raises NavigationStarting,
// SourceChanged, ContentLoading (with IsErrorPage) and NavigationCompleted
// in that order (ICoreWebView2::add_ContentLoading); a navigation that
// becomes a download, and a launch of a scheme the system handles, end with
// NavigationCompleted(IsSuccess FALSE, CONNECTION_ABORTED) with Source left
// as it was and no ContentLoading (the engine's tracker, issues 4417 and
// 5172); settings start at their documented defaults.

#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime_api.h"

namespace {

// Every table slot that nothing below sets points here, so any method the host calls that is not
// modelled returns E_NOTIMPL.
HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// Every object starts with its table, so one QueryInterface, AddRef and
// Release serve all of them.
struct Object {
  // Must stay the first member: a COM caller reads the object's address as a pointer to its method
  // table, and every method below casts that same address back to Object or a struct derived from
  // it.
  const void* vtbl;
  // The one reference a new object starts with belongs to whoever called make.
  std::atomic<ULONG> refs{1};
  // Interface IDs that query accepts besides IUnknown; all of them return the same pointer, so one
  // table must cover every listed version.
  std::vector<IID> answers;
  // Runs when the count reaches zero; make sets it to delete the object, and Deferral, Controller
  // and Environment replace it with their own.
  std::function<void()> destroy;
};

// Each successful answer adds a reference that the caller must release.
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
  // An unlisted interface clears *out, so the caller never keeps a stale pointer.
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE add_ref(void* self) { return ++static_cast<Object*>(self)->refs; }
// Returns the count that is left; at zero, destroy runs if one is set, and an object without one
// simply stays in memory.
ULONG STDMETHODCALLTYPE release(void* self) {
  auto* o = static_cast<Object*>(self);
  // The decrement is atomic, so only one of several concurrent releases can see the count reach
  // zero.
  const ULONG left = --o->refs;
  if (left == 0 && o->destroy) o->destroy();
  return left;
}

// A table of the interface's size, every slot "not implemented" but the
// three every object answers.
template <class Vtbl>
Vtbl table() {
  Vtbl v;
  // The table struct holds only function pointers, so it can be filled as an array; its slot count
  // is sizeof(Vtbl)/sizeof(void*).
  void** slots = reinterpret_cast<void**>(&v);
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&not_implemented);
  // In every COM table the first three slots are QueryInterface, AddRef and Release, in that
  // order.
  slots[0] = reinterpret_cast<void*>(&query);
  slots[1] = reinterpret_cast<void*>(&add_ref);
  slots[2] = reinterpret_cast<void*>(&release);
  return v;
}

// T must derive from Object; the result holds one reference, and answers lists the interfaces
// query will grant.
template <class T>
T* make(const void* vtbl, std::vector<IID> answers) {
  auto* o = new T();
  o->vtbl = vtbl;
  o->answers = std::move(answers);
  // The lambda deletes through T*, so the derived type's members are destroyed too.
  o->destroy = [o] { delete o; };
  return o;
}

// CoTaskMemAlloc is used because the caller frees COM strings with CoTaskMemFree; the size counts
// the terminator, so "abc" takes (3+1)*2 = 8 bytes.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// Keeps ASCII and turns every other character into '?', so "zoë" is logged as "zo?"; it is used
// only for log lines.
std::string narrow(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// What the host did, a line each, for the tests to read.
std::string g_log;
// g_log is what standin_log returns and standin_clear_log empties; lines stay in call order.
void note(const std::string& line) { g_log += line + "\n"; }

// The environments' comings and goings also go to the file QOR_STANDIN_LOG
// names, for a run of the whole program to count.
void note_to_file(const std::string& line) {
  note(line);
  wchar_t path[MAX_PATH] = {};
  // The return value is 0 when the variable is unset, and then only the in-memory log gets the
  // line.
  if (::GetEnvironmentVariableW(L"QOR_STANDIN_LOG", path, MAX_PATH) == 0) return;
  if (FILE* f = _wfopen(path, L"a")) {
    // Each line starts with the process id, so lines written to one file by several processes can
    // be told apart.
    std::fprintf(f, "%lu %s\n", ::GetCurrentProcessId(), line.c_str());
    std::fclose(f);
  }
}

// Work the engine does "later": posted to the calling thread's queue, as
// the engine runs its completion handlers and events.
constexpr UINT kLater = WM_APP + 9;
// Work runs in FIFO order, one item per posted kLater message.
std::deque<std::function<void()>> g_later;
// The message-only window is created on the first call to later, and every posted item runs on the
// thread that created it.
HWND g_queue = nullptr;
// The item is moved out and popped before it runs, so work that calls later itself only appends to
// the queue; a kLater message that arrives with an empty queue falls through to DefWindowProcW.
LRESULT CALLBACK queue_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kLater && !g_later.empty()) {
    auto work = std::move(g_later.front());
    g_later.pop_front();
    work();
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}
// Nothing runs until the window's thread pumps its messages, which is what makes completion
// handlers arrive after the call that started them has returned.
void later(std::function<void()> work) {
  if (g_queue == nullptr) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &queue_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"standin.queue";
    ::RegisterClassW(&wc);
    // An HWND_MESSAGE parent makes a window that is never shown and only receives messages.
    g_queue = ::CreateWindowExW(0, L"standin.queue", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  // The work is queued before the message is posted, so the message always finds an item waiting.
  g_later.push_back(std::move(work));
  ::PostMessageW(g_queue, kLater, 0, 0);
}

// A failure a test asks for: of what, with which result, and how it comes
// back (at once from the call, or through the completion handler).
enum What { kEnvironmentCreation = 0, kControllerCreation = 1, kNavigateToString = 2 };
// hr is the result to report; how is 0 for no failure; times is how many more calls of that kind
// should fail.
struct Failure {
  HRESULT hr = S_OK;
  int how = 0;  // 1: at once; 2: through the completion
  int times = 0;
};
// Indexed by What, from 0 to 2; only standin_fail writes these entries.
Failure g_failures[3];
// The failure for the next call of `what`, if one is due.
Failure due(What what) {
  // Once times reaches 0 the default Failure, with how 0, comes back; for example, standin_fail(1,
  // E_FAIL, 2, 2) makes two controller requests fail through their handler and lets the third
  // succeed.
  Failure& f = g_failures[what];
  if (f.times <= 0) return {};
  --f.times;
  return f;
}

// --- event arguments -------------------------------------------------------

struct Args : Object {
  // One struct serves as the arguments of every event; each table reads only the fields its event
  // needs.
  std::wstring uri;
  std::wstring message;
  BOOL user = FALSE;
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
  BOOL success = FALSE;
  BOOL error_page = FALSE;
  BOOL new_document = TRUE;
  UINT64 navigation = 0;
  // Reused for the permission kind, the web error status, the process-failed kind and the focus
  // reason.
  int kind = 0;
  // Holds the navigation kind for NavigationStarting and the permission state the host puts.
  int state = 0;
  std::wstring result_path;
  // deferred is set when the host takes a deferral and completed when it calls Complete on it.
  bool deferred = false;
  bool completed = false;
  // Holds a reference taken in request_put_response; standin_resource releases it.
  ICoreWebView2WebResourceResponse* response = nullptr;
};
Args* args_of(void* self) { return static_cast<Args*>(self); }

HRESULT STDMETHODCALLTYPE args_get_uri(void* self, LPWSTR* uri) { return copy_out(args_of(self)->uri, uri); }
HRESULT STDMETHODCALLTYPE args_get_user(void* self, BOOL* user) {
  *user = args_of(self)->user;
  return S_OK;
}
// Serves IsRedirected, so no navigation here is ever reported as a redirect.
HRESULT STDMETHODCALLTYPE args_get_false(void*, BOOL* value) {
  *value = FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_put_cancel(void* self, BOOL cancel) {
  args_of(self)->cancel = cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_get_cancel(void* self, BOOL* cancel) {
  *cancel = args_of(self)->cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_put_handled(void* self, BOOL handled) {
  args_of(self)->handled = handled;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_get_handled(void* self, BOOL* handled) {
  *handled = args_of(self)->handled;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_get_navigation(void* self, UINT64* id) {
  *id = args_of(self)->navigation;
  return S_OK;
}

// Reads state, not kind: navigate_now stores the navigation kind there.
HRESULT STDMETHODCALLTYPE navigation_kind(void* self, COREWEBVIEW2_NAVIGATION_KIND* kind) {
  *kind = static_cast<COREWEBVIEW2_NAVIGATION_KIND>(args_of(self)->state);
  return S_OK;
}
// One table of the latest version serves all three IIDs that navigate_now lists, because a later
// version's table begins with the earlier one's slots.
ICoreWebView2NavigationStartingEventArgs3Vtbl navigation_table() {
  auto v = table<ICoreWebView2NavigationStartingEventArgs3Vtbl>();
  // The cast is needed because the functions here take void* self rather than the interface
  // pointer the table's slot expects.
  v.get_NavigationKind = reinterpret_cast<decltype(v.get_NavigationKind)>(&navigation_kind);
  v.get_Uri = reinterpret_cast<decltype(v.get_Uri)>(&args_get_uri);
  v.get_IsUserInitiated = reinterpret_cast<decltype(v.get_IsUserInitiated)>(&args_get_user);
  v.get_IsRedirected = reinterpret_cast<decltype(v.get_IsRedirected)>(&args_get_false);
  v.put_Cancel = reinterpret_cast<decltype(v.put_Cancel)>(&args_put_cancel);
  v.get_Cancel = reinterpret_cast<decltype(v.get_Cancel)>(&args_get_cancel);
  v.get_NavigationId = reinterpret_cast<decltype(v.get_NavigationId)>(&args_get_navigation);
  return v;
}
// The tables are built once, during static initialization, and every object of that kind points at
// the same constant.
const auto kNavigationArgs = navigation_table();

// The engine has no pop-up blocker: whether the user's own action asked for
// the window is the host's to read (ICoreWebView2NewWindowRequestedEventArgs
// get_IsUserInitiated).
ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_table() {
  auto v = table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
  v.get_Uri = reinterpret_cast<decltype(v.get_Uri)>(&args_get_uri);
  v.put_Handled = reinterpret_cast<decltype(v.put_Handled)>(&args_put_handled);
  v.get_Handled = reinterpret_cast<decltype(v.get_Handled)>(&args_get_handled);
  v.get_IsUserInitiated = reinterpret_cast<decltype(v.get_IsUserInitiated)>(&args_get_user);
  return v;
}
const auto kNewWindowArgs = new_window_table();

// ICoreWebView2_18 add_LaunchingExternalUriScheme.
ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl launching_table() {
  auto v = table<ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl>();
  v.get_Uri = reinterpret_cast<decltype(v.get_Uri)>(&args_get_uri);
  v.get_IsUserInitiated = reinterpret_cast<decltype(v.get_IsUserInitiated)>(&args_get_user);
  v.put_Cancel = reinterpret_cast<decltype(v.put_Cancel)>(&args_put_cancel);
  v.get_Cancel = reinterpret_cast<decltype(v.get_Cancel)>(&args_get_cancel);
  return v;
}
const auto kLaunchingArgs = launching_table();

HRESULT STDMETHODCALLTYPE message_text(void* self, LPWSTR* text) { return copy_out(args_of(self)->message, text); }
ICoreWebView2WebMessageReceivedEventArgsVtbl message_table() {
  auto v = table<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
  // Source reuses the uri field, so standin_message's source is what the host reads as the sender.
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
  // The state put here is what standin_permission returns; it stays 0 when the host puts none.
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
  // Each call makes a new request object carrying the arguments' address, and its only reference
  // goes to the caller.
  auto* r = make<Args>(&kRequest, {IID_ICoreWebView2WebResourceRequest});
  r->uri = args_of(self)->uri;
  *request = reinterpret_cast<ICoreWebView2WebResourceRequest*>(r);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE request_put_response(void* self, ICoreWebView2WebResourceResponse* response) {
  // The reference is taken so the response outlives the host's own release of it.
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

// A download: the suggested file, the address it comes from, and what the
// host decides for it.
HRESULT STDMETHODCALLTYPE download_get_path(void* self, LPWSTR* path) {
  return copy_out(args_of(self)->result_path, path);
}
HRESULT STDMETHODCALLTYPE download_put_path(void* self, LPCWSTR path) {
  // Overwrites the suggested path, so a later get returns what the host chose.
  args_of(self)->result_path = path;
  return S_OK;
}
ICoreWebView2DownloadOperationVtbl operation_table() {
  auto v = table<ICoreWebView2DownloadOperationVtbl>();
  v.get_Uri = reinterpret_cast<decltype(v.get_Uri)>(&args_get_uri);
  return v;
}
const auto kOperation = operation_table();
HRESULT STDMETHODCALLTYPE download_operation(void* self, ICoreWebView2DownloadOperation** out) {
  // Each call makes a new operation object, owned by the caller, carrying only the address.
  auto* op = make<Args>(&kOperation, {IID_ICoreWebView2DownloadOperation});
  op->uri = args_of(self)->uri;
  *out = reinterpret_cast<ICoreWebView2DownloadOperation*>(op);
  return S_OK;
}
struct Deferral : Object {
  Args* of = nullptr;
};
// Marks the deferred arguments as completed; standin_download_outcome reads their cancel flag only
// after this.
HRESULT STDMETHODCALLTYPE deferral_done(void* self) {
  auto* d = static_cast<Deferral*>(self);
  d->of->completed = true;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_deferral(void* self, ICoreWebView2Deferral** out) {
  // The static table is built once, on the first deferral asked for.
  static const auto done = [] {
    auto v = table<ICoreWebView2DeferralVtbl>();
    v.Complete = reinterpret_cast<decltype(v.Complete)>(&deferral_done);
    return v;
  }();
  auto* d = make<Deferral>(&done, {IID_ICoreWebView2Deferral});
  d->of = args_of(self);
  // The deferral holds its own reference, so the arguments stay alive until it is released, even
  // after start_download has replaced g_download.
  ++d->of->refs;
  // destroy is replaced so that the reference on the arguments is dropped before the deferral is
  // deleted.
  d->destroy = [d] {
    release(d->of);
    delete d;
  };
  // start_download reads this flag right after its raise, so only a deferral taken inside the
  // handler counts as one.
  args_of(self)->deferred = true;
  *out = reinterpret_cast<ICoreWebView2Deferral*>(d);
  return S_OK;
}
ICoreWebView2DownloadStartingEventArgsVtbl download_table() {
  auto v = table<ICoreWebView2DownloadStartingEventArgsVtbl>();
  v.get_DownloadOperation = reinterpret_cast<decltype(v.get_DownloadOperation)>(&download_operation);
  v.get_ResultFilePath = reinterpret_cast<decltype(v.get_ResultFilePath)>(&download_get_path);
  v.put_ResultFilePath = reinterpret_cast<decltype(v.put_ResultFilePath)>(&download_put_path);
  v.put_Cancel = reinterpret_cast<decltype(v.put_Cancel)>(&args_put_cancel);
  v.get_Cancel = reinterpret_cast<decltype(v.get_Cancel)>(&args_get_cancel);
  v.put_Handled = reinterpret_cast<decltype(v.put_Handled)>(&args_put_handled);
  v.get_Handled = reinterpret_cast<decltype(v.get_Handled)>(&args_get_handled);
  v.GetDeferral = reinterpret_cast<decltype(v.GetDeferral)>(&download_deferral);
  return v;
}
const auto kDownloadArgs = download_table();

HRESULT STDMETHODCALLTYPE completed_ok(void* self, BOOL* ok) {
  *ok = args_of(self)->success;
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
  v.get_NavigationId = reinterpret_cast<decltype(v.get_NavigationId)>(&args_get_navigation);
  return v;
}
const auto kCompletedArgs = completed_table();

HRESULT STDMETHODCALLTYPE loading_error_page(void* self, BOOL* error_page) {
  *error_page = args_of(self)->error_page;
  return S_OK;
}
ICoreWebView2ContentLoadingEventArgsVtbl loading_table() {
  auto v = table<ICoreWebView2ContentLoadingEventArgsVtbl>();
  v.get_IsErrorPage = reinterpret_cast<decltype(v.get_IsErrorPage)>(&loading_error_page);
  v.get_NavigationId = reinterpret_cast<decltype(v.get_NavigationId)>(&args_get_navigation);
  return v;
}
const auto kLoadingArgs = loading_table();

HRESULT STDMETHODCALLTYPE source_new_document(void* self, BOOL* new_document) {
  *new_document = args_of(self)->new_document;
  return S_OK;
}
ICoreWebView2SourceChangedEventArgsVtbl source_table() {
  auto v = table<ICoreWebView2SourceChangedEventArgsVtbl>();
  v.get_IsNewDocument = reinterpret_cast<decltype(v.get_IsNewDocument)>(&source_new_document);
  return v;
}
const auto kSourceArgs = source_table();

HRESULT STDMETHODCALLTYPE failed_kind(void* self, COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
  *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(args_of(self)->kind);
  return S_OK;
}
ICoreWebView2ProcessFailedEventArgsVtbl failed_table() {
  auto v = table<ICoreWebView2ProcessFailedEventArgsVtbl>();
  v.get_ProcessFailedKind = reinterpret_cast<decltype(v.get_ProcessFailedKind)>(&failed_kind);
  return v;
}
const auto kFailedArgs = failed_table();

HRESULT STDMETHODCALLTYPE focus_reason(void* self, COREWEBVIEW2_MOVE_FOCUS_REASON* reason) {
  *reason = static_cast<COREWEBVIEW2_MOVE_FOCUS_REASON>(args_of(self)->kind);
  return S_OK;
}
ICoreWebView2MoveFocusRequestedEventArgsVtbl focus_table() {
  auto v = table<ICoreWebView2MoveFocusRequestedEventArgsVtbl>();
  v.get_Reason = reinterpret_cast<decltype(v.get_Reason)>(&focus_reason);
  v.put_Handled = reinterpret_cast<decltype(v.put_Handled)>(&args_put_handled);
  v.get_Handled = reinterpret_cast<decltype(v.get_Handled)>(&args_get_handled);
  return v;
}
const auto kFocusArgs = focus_table();

// --- the webview -------------------------------------------------------------

struct Environment;
struct Controller;

struct Webview : Object {
  // Position in g_views; each standin_ export finds its view by it, and tag prints it.
  int index = 0;
  HWND parent = nullptr;
  Environment* environment = nullptr;
  Controller* controller = nullptr;
  std::wstring source;
  // Every setting at its documented default (ICoreWebView2Settings and its
  // later versions): all on but password saving.
  std::map<std::string, BOOL> settings{
      {"IsScriptEnabled", TRUE},         {"IsWebMessageEnabled", TRUE},         {"AreDefaultScriptDialogsEnabled", TRUE},
      {"IsStatusBarEnabled", TRUE},      {"AreDevToolsEnabled", TRUE},          {"AreDefaultContextMenusEnabled", TRUE},
      {"AreHostObjectsAllowed", TRUE},   {"IsZoomControlEnabled", TRUE},        {"IsBuiltInErrorPageEnabled", TRUE},
      {"AreBrowserAcceleratorKeysEnabled", TRUE}, {"IsPasswordAutosaveEnabled", FALSE}, {"IsGeneralAutofillEnabled", TRUE},
      {"IsPinchZoomEnabled", TRUE},      {"IsSwipeNavigationEnabled", TRUE}};
  // Records every put in order, repeats included, while settings keeps only the last value for
  // each name.
  std::string settings_text;
  // Handlers per event name; each one is AddRef'd when added, and nothing here removes one.
  std::map<std::string, std::vector<IUnknown*>> handlers;
  std::vector<std::wstring> resource_filters;
  std::wstring posted;
  // The session history: its entries and the one on screen.
  std::vector<std::wstring> history;
  // -1 until the first navigation commits.
  int at = -1;
  // Set as soon as Navigate is called; any setting put after that is logged.
  bool navigated = false;
};

// Each view gets an extra reference when it is made and is never removed from here, so an index
// stays valid for as long as the tests run.
std::vector<Webview*> g_views;
Webview* view_of(void* self) { return static_cast<Webview*>(self); }
std::string tag(void* self) { return "view " + std::to_string(view_of(self)->index) + ": "; }

// One instantiation per event name; the token is the handler's 1-based position in its list, so
// the second handler added gets 2.
template <const char* Name>
HRESULT STDMETHODCALLTYPE add_handler(void* self, IUnknown* handler, EventRegistrationToken* token) {
  handler->lpVtbl->AddRef(handler);
  view_of(self)->handlers[Name].push_back(handler);
  if (token != nullptr) token->value = static_cast<INT64>(view_of(self)->handlers[Name].size());
  return S_OK;
}
// The names are arrays with linkage because only such arrays can be template arguments.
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
constexpr char kProcessFailed[] = "ProcessFailed";
constexpr char kLaunching[] = "LaunchingExternalUriScheme";
constexpr char kGotFocus[] = "GotFocus";
constexpr char kMoveFocusRequested[] = "MoveFocusRequested";
constexpr char kNewVersion[] = "NewBrowserVersionAvailable";

// The engine's handlers all take (sender, args) after themselves.
struct EventHandler {
  // Every engine handler has Invoke in slot 3, taking (this, sender, args); this layout lets one
  // call reach any handler without knowing its type.
  const struct {
    void* query;
    void* add_ref;
    void* release;
    HRESULT(STDMETHODCALLTYPE* invoke)(void*, void*, void*);
  }* vtbl;
};

void raise_to(const std::vector<IUnknown*>& handlers, void* sender, void* args) {
  // Handlers run in the order they were added, and their results are ignored.
  for (IUnknown* h : handlers) reinterpret_cast<EventHandler*>(h)->vtbl->invoke(h, sender, args);
}
void raise(Webview* v, const std::string& event, void* args) {
  // The list is copied so that a handler that adds another handler during the raise cannot
  // invalidate the loop; operator[] leaves an empty list when none was added.
  const auto handlers = v->handlers[event];
  raise_to(handlers, v, args);
}

// What a navigation to an address ends in; a load of the site by default.
enum Outcome { kLoads = 0, kErrorPage = 1, kDownloads = 2 };
struct Planned {
  // With no plan, a navigation loads and reports status 0.
  int outcome = kLoads;
  int status = 0;
};
// Keyed by the exact address string, so a plan applies only to that spelling.
std::map<std::wstring, Planned> g_planned;
// One counter shared by all views, so navigation ids never repeat across views; the first is 1.
UINT64 g_navigation_ids = 0;

bool scheme_is(const std::wstring& uri, const wchar_t* scheme) {
  const std::size_t n = std::wcslen(scheme);
  return uri.size() > n && _wcsnicmp(uri.c_str(), scheme, n) == 0 && uri[n] == L':';
}
// Schemes the engine loads itself; any other is handed to the system.
bool engine_scheme(const std::wstring& uri) {
  // A scheme missing from this list sends the navigation to launch_external instead of loading it.
  for (const wchar_t* s : {L"http", L"https", L"about", L"data", L"blob", L"qor-app", L"file"}) {
    if (scheme_is(uri, s)) return true;
  }
  return false;
}

void complete(Webview* v, UINT64 id, BOOL ok, int status) {
  // A new argument object is made for each completion and released right after the raise.
  auto* done = make<Args>(&kCompletedArgs, {IID_ICoreWebView2NavigationCompletedEventArgs});
  done->success = ok;
  done->kind = status;
  done->navigation = id;
  raise(v, kCompleted, done);
  release(done);
}

// A download the engine started; the last one is kept for the test to read.
Args* g_download = nullptr;
int start_download(Webview* v, const std::wstring& uri, const std::wstring& suggested) {
  // The suggested path starts as the result path, which the host may overwrite.
  auto* a = make<Args>(&kDownloadArgs, {IID_ICoreWebView2DownloadStartingEventArgs});
  a->uri = uri;
  a->result_path = suggested;
  raise(v, kDownload, a);
  // The earlier download is released only after the new one has been raised; it survives only if a
  // deferral still holds it.
  if (g_download != nullptr) release(g_download);
  g_download = a;
  // 1 when the host took a deferral during the raise, else 0.
  return a->deferred ? 1 : 0;
}

// The system's handler for a scheme would start, unless the host said no
// (ICoreWebView2_18 add_LaunchingExternalUriScheme).
bool launch_external(Webview* v, const std::wstring& uri, BOOL user) {
  auto* a = make<Args>(&kLaunchingArgs, {IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs});
  a->uri = uri;
  a->user = user;
  raise(v, kLaunching, a);
  // cancel starts FALSE, so with no handler registered the launch counts as done and is logged.
  const bool launched = !a->cancel;
  release(a);
  if (launched) note(tag(v) + "launched externally " + narrow(uri));
  return launched;
}

// One top-level navigation, from NavigationStarting to NavigationCompleted.
// `history` is where it lands in the session history: -1 a new entry; else
// that entry (back, forward, reload).
void navigate_now(Webview* v, const std::wstring& uri, BOOL user, const std::wstring& shown_as, int history = -1) {
  // Pre-increment, so the first id is 1.
  const UINT64 id = ++g_navigation_ids;
  auto* a = make<Args>(&kNavigationArgs, {IID_ICoreWebView2NavigationStartingEventArgs,
                                          IID_ICoreWebView2NavigationStartingEventArgs2,
                                          IID_ICoreWebView2NavigationStartingEventArgs3});
  a->uri = uri;
  a->user = user;
  a->navigation = id;
  // -1 gives NEW_DOCUMENT, the entry on screen gives RELOAD, and any other entry gives
  // BACK_OR_FORWARD; with at 2, history 2 is a reload and history 1 is back or forward.
  a->state = history < 0 ? COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT
             : history == v->at ? COREWEBVIEW2_NAVIGATION_KIND_RELOAD
                                : COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
  raise(v, kStarting, a);
  // The flag is read before release, because release may free the arguments.
  const bool cancelled = a->cancel != FALSE;
  release(a);
  if (cancelled) {
    note(tag(v) + "navigation cancelled " + narrow(uri));
    // A cancelled navigation ends with only a failed NavigationCompleted; Source and history stay
    // as they were.
    complete(v, id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    return;
  }
  // count is checked first, because operator[] would insert a default plan for every address asked
  // about.
  const Planned plan = g_planned.count(uri) ? g_planned[uri] : Planned{};
  // Neither branch commits: an unhandled scheme goes to launch_external before completing, while a
  // planned download completes first and then raises DownloadStarting with a fixed suggested path.
  if (!engine_scheme(uri) || plan.outcome == kDownloads) {
    // Nothing commits: the page on screen stays, Source with it.
    if (!engine_scheme(uri)) launch_external(v, uri, user);
    complete(v, id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    if (engine_scheme(uri)) start_download(v, uri, L"C:\\users\\qor\\Downloads\\file.bin");
    return;
  }
  // Source takes shown_as rather than uri, which is how a NavigateToString document shows as
  // about:blank.
  v->source = shown_as;
  if (history < 0) {
    // A new entry drops every forward entry: with [a,b,c] at 0, navigating to d gives [a,d] at 1.
    v->history.resize(static_cast<std::size_t>(v->at + 1));
    v->history.push_back(shown_as);
    v->at = static_cast<int>(v->history.size()) - 1;
  } else {
    // Back, forward and reload only move the position; the entries stay.
    v->at = history;
  }
  auto* changed = make<Args>(&kSourceArgs, {IID_ICoreWebView2SourceChangedEventArgs});
  raise(v, kSourceChanged, changed);
  release(changed);
  auto* loading = make<Args>(&kLoadingArgs, {IID_ICoreWebView2ContentLoadingEventArgs});
  // An error page reports IsErrorPage TRUE in ContentLoading and IsSuccess FALSE with the planned
  // status; a load reports TRUE with status 0 unless a status was planned.
  loading->error_page = plan.outcome == kErrorPage;
  loading->navigation = id;
  raise(v, kLoading, loading);
  release(loading);
  complete(v, id, plan.outcome == kLoads, plan.status);
}

// Returns at once; the whole navigation runs later from the queue, and the reference taken first
// keeps the view alive until then.
HRESULT STDMETHODCALLTYPE view_navigate(void* self, LPCWSTR uri) {
  auto* v = view_of(self);
  note(tag(self) + "Navigate " + narrow(uri));
  v->navigated = true;
  // The address is copied because the caller's string need not outlive the call.
  const std::wstring address(uri);
  ++v->refs;
  later([v, address] {
    navigate_now(v, address, FALSE, address);
    release(v);
  });
  return S_OK;
}
// The document made from a string is shown as about:blank
// (ICoreWebView2::NavigateToString), and the engine refuses more than 2 MB.
HRESULT STDMETHODCALLTYPE view_navigate_to_string(void* self, LPCWSTR html) {
  const Failure failure = due(kNavigateToString);
  // Both kinds of failure are returned at once, since NavigateToString has no completion handler.
  if (failure.how != 0) {
    note(tag(self) + "NavigateToString refused");
    return failure.hr;
  }
  // The limit is in bytes, 2u<<20 = 2,097,152; with 2-byte wchar_t that allows 1,048,576
  // characters, and a longer string gets E_INVALIDARG without a log line.
  if (std::wcslen(html) * sizeof(wchar_t) > (2u << 20)) return E_INVALIDARG;
  note(tag(self) + "NavigateToString");
  auto* v = view_of(self);
  ++v->refs;
  later([v] {
    // The HTML itself is not kept; every such call navigates one fixed data address, shown as
    // about:blank.
    navigate_now(v, L"data:text/html;charset=utf-8;base64,PGh0bWw+", FALSE, L"about:blank");
    release(v);
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_reload(void* self) {
  auto* v = view_of(self);
  note(tag(self) + "Reload");
  // With nothing committed yet, Reload does nothing and still succeeds.
  if (v->at < 0) return S_OK;
  ++v->refs;
  later([v] {
    // Passing at as the history entry makes the kind RELOAD; at is read when the work runs, not
    // when Reload is called.
    navigate_now(v, v->history[static_cast<std::size_t>(v->at)], FALSE, v->history[static_cast<std::size_t>(v->at)],
                 v->at);
    release(v);
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_go_back(void* self) {
  auto* v = view_of(self);
  note(tag(self) + "GoBack");
  // At the first entry, or before any, there is nothing to go back to, and the call still
  // succeeds.
  if (v->at <= 0) return S_OK;
  const int to = v->at - 1;
  ++v->refs;
  later([v, to] {
    navigate_now(v, v->history[static_cast<std::size_t>(to)], FALSE, v->history[static_cast<std::size_t>(to)], to);
    release(v);
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_can_go_back(void* self, BOOL* can) {
  *can = view_of(self)->at > 0;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_get_source(void* self, LPWSTR* uri) { return copy_out(view_of(self)->source, uri); }
HRESULT STDMETHODCALLTYPE view_add_script(void* self, LPCWSTR script,
                                          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  const std::wstring s(script);
  // A script that contains __QOR_INTERNALS__ is logged as "bridge"; any other script is logged by
  // its first 40 characters, narrowed.
  const std::string what = s.find(L"__QOR_INTERNALS__") != std::wstring::npos ? "bridge" : narrow(s.substr(0, 40));
  note(tag(self) + "AddScriptToExecuteOnDocumentCreated " + what);
  if (handler != nullptr) {
    handler->lpVtbl->AddRef(handler);
    const std::string t = tag(self);
    // The tag and summary are copied into the work, and the handler stays AddRef'd until it has
    // been invoked with S_OK and the id "1".
    later([handler, t, what] {
      note(t + "script added " + what);
      handler->lpVtbl->Invoke(handler, S_OK, L"1");
      handler->lpVtbl->Release(handler);
    });
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_execute(void* self, LPCWSTR script, IUnknown*) {
  note(tag(self) + "ExecuteScript " + narrow(script));
  // The page's own history moves as its script says.
  auto* v = view_of(self);
  int steps = 0;
  // Only a script that starts with history.go(N) moves the history, and only within range: at 2,
  // history.go(-2) goes to entry 0 and history.go(-3) does nothing; the completion handler is
  // never invoked.
  if (std::swscanf(script, L"history.go(%d)", &steps) == 1 && v->at + steps >= 0 &&
      v->at + steps < static_cast<int>(v->history.size())) {
    const int to = v->at + steps;
    ++v->refs;
    later([v, to] {
      navigate_now(v, v->history[static_cast<std::size_t>(to)], FALSE, v->history[static_cast<std::size_t>(to)], to);
      release(v);
    });
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_post(void* self, LPCWSTR text) {
  // Only the last message posted is kept.
  view_of(self)->posted = text;
  note(tag(self) + "PostWebMessageAsString " + narrow(text));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_filter(void* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  // Filters are kept in the order they were added; the resource context is ignored.
  view_of(self)->resource_filters.push_back(uri);
  note(tag(self) + "AddWebResourceRequestedFilter " + narrow(uri));
  return S_OK;
}

struct Settings : Object {
  // Points at its view without a reference; view_settings makes a new object for each call.
  Webview* view = nullptr;
};
template <const char* Name>
HRESULT STDMETHODCALLTYPE put_setting(void* self, BOOL value) {
  auto* s = static_cast<Settings*>(self);
  // Any nonzero value is stored as TRUE, so later gets return exactly TRUE or FALSE.
  s->view->settings[Name] = value ? TRUE : FALSE;
  s->view->settings_text += std::string(Name) + "=" + (value ? "1" : "0") + " ";
  // A put after Navigate was first called is logged, for tests to catch settings that change too
  // late.
  if (s->view->navigated) note(tag(s->view) + "setting after the first navigation: " + Name);
  return S_OK;
}
template <const char* Name>
HRESULT STDMETHODCALLTYPE get_setting(void* self, BOOL* value) {
  *value = static_cast<Settings*>(self)->view->settings[Name];
  return S_OK;
}
// These strings must match the keys of Webview::settings so that put, get and the standin_setting
// export reach the same entry.
constexpr char kScript[] = "IsScriptEnabled";
constexpr char kWebMessages[] = "IsWebMessageEnabled";
constexpr char kDialogs[] = "AreDefaultScriptDialogsEnabled";
constexpr char kStatusBar[] = "IsStatusBarEnabled";
constexpr char kDevTools[] = "AreDevToolsEnabled";
constexpr char kContextMenus[] = "AreDefaultContextMenusEnabled";
constexpr char kHostObjects[] = "AreHostObjectsAllowed";
constexpr char kZoom[] = "IsZoomControlEnabled";
constexpr char kBuiltInErrorPage[] = "IsBuiltInErrorPageEnabled";
constexpr char kAccelerators[] = "AreBrowserAcceleratorKeysEnabled";
constexpr char kPasswords[] = "IsPasswordAutosaveEnabled";
constexpr char kAutofill[] = "IsGeneralAutofillEnabled";
constexpr char kPinch[] = "IsPinchZoomEnabled";
constexpr char kSwipe[] = "IsSwipeNavigationEnabled";

// Pastes the field name after put_ and get_ and points both slots at the template instantiations
// for the named setting.
#define STANDIN_SETTING(field, name)                                                     \
  v.put_##field = reinterpret_cast<decltype(v.put_##field)>(&put_setting<name>); \
  v.get_##field = reinterpret_cast<decltype(v.get_##field)>(&get_setting<name>)

// The version-6 table serves every settings IID that view_settings lists, from 1 to 6.
ICoreWebView2Settings6Vtbl settings_table() {
  auto v = table<ICoreWebView2Settings6Vtbl>();
  STANDIN_SETTING(IsScriptEnabled, kScript);
  STANDIN_SETTING(IsWebMessageEnabled, kWebMessages);
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled, kDialogs);
  STANDIN_SETTING(IsStatusBarEnabled, kStatusBar);
  STANDIN_SETTING(AreDevToolsEnabled, kDevTools);
  STANDIN_SETTING(AreDefaultContextMenusEnabled, kContextMenus);
  STANDIN_SETTING(AreHostObjectsAllowed, kHostObjects);
  STANDIN_SETTING(IsZoomControlEnabled, kZoom);
  STANDIN_SETTING(IsBuiltInErrorPageEnabled, kBuiltInErrorPage);
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, kAccelerators);
  STANDIN_SETTING(IsPasswordAutosaveEnabled, kPasswords);
  STANDIN_SETTING(IsGeneralAutofillEnabled, kAutofill);
  STANDIN_SETTING(IsPinchZoomEnabled, kPinch);
  STANDIN_SETTING(IsSwipeNavigationEnabled, kSwipe);
  return v;
}
#undef STANDIN_SETTING
const auto kSettings = settings_table();

HRESULT STDMETHODCALLTYPE view_settings(void* self, ICoreWebView2Settings** out) {
  auto* s = make<Settings>(&kSettings, {IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
                                        IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6});
  s->view = view_of(self);
  *out = reinterpret_cast<ICoreWebView2Settings*>(s);
  return S_OK;
}

// The version-18 table serves all eighteen IIDs given in answer; the slots set here are the only
// ones that do anything.
ICoreWebView2_18Vtbl webview_table() {
  auto v = table<ICoreWebView2_18Vtbl>();
  v.get_Settings = reinterpret_cast<decltype(v.get_Settings)>(&view_settings);
  v.get_Source = reinterpret_cast<decltype(v.get_Source)>(&view_get_source);
  v.Navigate = reinterpret_cast<decltype(v.Navigate)>(&view_navigate);
  v.NavigateToString = reinterpret_cast<decltype(v.NavigateToString)>(&view_navigate_to_string);
  v.Reload = reinterpret_cast<decltype(v.Reload)>(&view_reload);
  v.GoBack = reinterpret_cast<decltype(v.GoBack)>(&view_go_back);
  v.get_CanGoBack = reinterpret_cast<decltype(v.get_CanGoBack)>(&view_can_go_back);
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
  v.add_ProcessFailed = reinterpret_cast<decltype(v.add_ProcessFailed)>(&add_handler<kProcessFailed>);
  v.add_LaunchingExternalUriScheme =
      reinterpret_cast<decltype(v.add_LaunchingExternalUriScheme)>(&add_handler<kLaunching>);
  v.AddScriptToExecuteOnDocumentCreated =
      reinterpret_cast<decltype(v.AddScriptToExecuteOnDocumentCreated)>(&view_add_script);
  v.ExecuteScript = reinterpret_cast<decltype(v.ExecuteScript)>(&view_execute);
  v.PostWebMessageAsString = reinterpret_cast<decltype(v.PostWebMessageAsString)>(&view_post);
  v.AddWebResourceRequestedFilter = reinterpret_cast<decltype(v.AddWebResourceRequestedFilter)>(&view_add_filter);
  return v;
}
const auto kWebview = webview_table();

// --- the environment's browser process ----------------------------------------

struct Environment : Object {
  // Position in g_environments, printed in log lines.
  int index = 0;
  // exited is set when the browser process ends, and later controller requests fail; ended is set
  // when the last reference goes.
  bool exited = false;
  bool ended = false;
  std::vector<IUnknown*> version_handlers;
};
std::vector<Environment*> g_environments;
// Environments made and not yet destroyed; what standin_environments_alive returns.
int g_alive = 0;

// --- the controller ------------------------------------------------------------

struct Controller : Object {
  Webview* view = nullptr;
  Environment* environment = nullptr;  // held until Close
  std::map<std::string, std::vector<IUnknown*>> handlers;
};
Controller* controller_of(void* self) { return static_cast<Controller*>(self); }
// exchange clears the pointer before release, so Close followed by destruction releases the
// environment only once.
void let_go(Controller* c) {
  if (c->environment == nullptr) return;
  Environment* e = std::exchange(c->environment, nullptr);
  release(e);
}

template <const char* Name>
HRESULT STDMETHODCALLTYPE add_controller_handler(void* self, IUnknown* handler, EventRegistrationToken* token) {
  handler->lpVtbl->AddRef(handler);
  controller_of(self)->handlers[Name].push_back(handler);
  if (token != nullptr) token->value = static_cast<INT64>(controller_of(self)->handlers[Name].size());
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_view(void* self, ICoreWebView2** out) {
  auto* v = controller_of(self)->view;
  // The caller gets a reference of its own.
  ++v->refs;
  *out = reinterpret_cast<ICoreWebView2*>(v);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_bounds(void* self, RECT r) {
  // Logs the position and then the size: RECT{10,20,110,70} is logged as "10,20 100x50".
  note(tag(controller_of(self)->view) + "put_Bounds " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
       std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_visible(void* self, BOOL visible) {
  note(tag(controller_of(self)->view) + "put_IsVisible " + (visible ? "1" : "0"));
  return S_OK;
}
// Serves NotifyParentWindowPositionChanged, which needs only to succeed.
HRESULT STDMETHODCALLTYPE controller_ok(void*) { return S_OK; }
HRESULT STDMETHODCALLTYPE controller_close(void* self) {
  note(tag(controller_of(self)->view) + "Close");
  // Close drops only the environment reference; the controller and its view stay in memory and in
  // g_views.
  let_go(controller_of(self));
  return S_OK;
}
// Focus enters the view only when asked (ICoreWebView2Controller::MoveFocus);
// the view then says it has it (add_GotFocus).
HRESULT STDMETHODCALLTYPE controller_move_focus(void* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  auto* c = controller_of(self);
  note(tag(c->view) + "MoveFocus " +
       (reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC ? "PROGRAMMATIC"
        : reason == COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT       ? "NEXT"
                                                              : "PREVIOUS"));
  // GotFocus comes later, from the queue, with the controller as sender and no arguments; the
  // reference keeps the controller alive until then.
  ++c->refs;
  later([c] {
    const auto handlers = c->handlers[kGotFocus];
    raise_to(handlers, c, nullptr);
    release(c);
  });
  return S_OK;
}
ICoreWebView2ControllerVtbl controller_table() {
  auto v = table<ICoreWebView2ControllerVtbl>();
  v.get_CoreWebView2 = reinterpret_cast<decltype(v.get_CoreWebView2)>(&controller_view);
  v.put_Bounds = reinterpret_cast<decltype(v.put_Bounds)>(&controller_bounds);
  v.put_IsVisible = reinterpret_cast<decltype(v.put_IsVisible)>(&controller_visible);
  v.Close = reinterpret_cast<decltype(v.Close)>(&controller_close);
  v.MoveFocus = reinterpret_cast<decltype(v.MoveFocus)>(&controller_move_focus);
  v.add_GotFocus = reinterpret_cast<decltype(v.add_GotFocus)>(&add_controller_handler<kGotFocus>);
  v.add_MoveFocusRequested =
      reinterpret_cast<decltype(v.add_MoveFocusRequested)>(&add_controller_handler<kMoveFocusRequested>);
  v.NotifyParentWindowPositionChanged =
      reinterpret_cast<decltype(v.NotifyParentWindowPositionChanged)>(&controller_ok);
  return v;
}
const auto kController = controller_table();

// --- the environment -------------------------------------------------------------

// Controllers asked for, answered when the test says so (or later, posted).
struct PendingController {
  // Holds references to the handler and the environment, taken in environment_controller and
  // released by answer.
  HWND parent;
  Environment* environment;
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler;
  HRESULT failure;
};
std::vector<PendingController> g_pending;
// While set, requests wait for standin_finish_controllers instead of being answered from the
// queue.
bool g_hold = false;

void answer(const PendingController& p) {
  // A planned failure is passed on as is; with none planned but the browser process exited, the
  // handler gets ERROR_INVALID_STATE; either way the controller is null.
  if (FAILED(p.failure) || p.environment->exited) {
    const HRESULT hr = FAILED(p.failure) ? p.failure : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    note("controller failed");
    p.handler->lpVtbl->Invoke(p.handler, hr, nullptr);
  } else {
    auto* view = make<Webview>(&kWebview, {IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3,
                                           IID_ICoreWebView2_4, IID_ICoreWebView2_5, IID_ICoreWebView2_6,
                                           IID_ICoreWebView2_7, IID_ICoreWebView2_8, IID_ICoreWebView2_9,
                                           IID_ICoreWebView2_10, IID_ICoreWebView2_11, IID_ICoreWebView2_12,
                                           IID_ICoreWebView2_13, IID_ICoreWebView2_14, IID_ICoreWebView2_15,
                                           IID_ICoreWebView2_16, IID_ICoreWebView2_17, IID_ICoreWebView2_18});
    view->index = static_cast<int>(g_views.size());
    view->parent = p.parent;
    view->environment = p.environment;
    // The tests' reference keeps the view in g_views after the host releases it.
    ++view->refs;  // kept for the tests
    g_views.push_back(view);
    auto* controller = make<Controller>(&kController, {IID_ICoreWebView2Controller});
    controller->view = view;
    controller->environment = p.environment;
    // The controller's own reference on the environment, dropped by Close or by destruction,
    // whichever comes first.
    ++p.environment->refs;
    controller->destroy = [controller] {
      let_go(controller);
      delete controller;
    };
    view->controller = controller;
    // After the tests' reference, release below drops the creation reference, leaving the tests'
    // reference and any the handler took.
    ++controller->refs;  // kept for the tests
    note("controller " + std::to_string(view->index) + " made in environment " + std::to_string(p.environment->index));
    p.handler->lpVtbl->Invoke(p.handler, S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller));
    release(controller);
  }
  // Drops the references taken when the request was queued, whatever the outcome.
  p.handler->lpVtbl->Release(p.handler);
  release(p.environment);
}

HRESULT STDMETHODCALLTYPE environment_controller(void* self, HWND parent,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  auto* env = static_cast<Environment*>(self);
  const Failure failure = due(kControllerCreation);
  // A how-1 failure never reaches the queue and no handler is called; a how-2 failure is recorded
  // and reported through the handler.
  if (failure.how == 1) {
    note("controller refused");
    return failure.hr;
  }
  handler->lpVtbl->AddRef(handler);
  ++env->refs;
  g_pending.push_back({parent, env, handler, failure.how == 2 ? failure.hr : S_OK});
  note("controller asked in environment " + std::to_string(env->index));
  // Each posted finish answers every request pending when it runs, so two quick requests may both
  // be answered by the first, and the second finds an empty list.
  if (!g_hold) later([] { standin_finish_controllers(); });
  return S_OK;
}

struct Response : Object {
  int status = 0;
  std::wstring headers;
  std::string body;
};
HRESULT STDMETHODCALLTYPE environment_response(void*, IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** out) {
  // Only the three IUnknown slots work; standin_resource reads the fields directly rather than
  // through the table.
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
HRESULT STDMETHODCALLTYPE environment_add_version(void* self, IUnknown* handler, EventRegistrationToken* token) {
  handler->lpVtbl->AddRef(handler);
  static_cast<Environment*>(self)->version_handlers.push_back(handler);
  // Every token is 1, whatever the number of handlers.
  if (token != nullptr) token->value = 1;
  return S_OK;
}

ICoreWebView2EnvironmentVtbl environment_table() {
  auto v = table<ICoreWebView2EnvironmentVtbl>();
  v.CreateCoreWebView2Controller =
      reinterpret_cast<decltype(v.CreateCoreWebView2Controller)>(&environment_controller);
  v.CreateWebResourceResponse = reinterpret_cast<decltype(v.CreateWebResourceResponse)>(&environment_response);
  v.add_NewBrowserVersionAvailable =
      reinterpret_cast<decltype(v.add_NewBrowserVersionAvailable)>(&environment_add_version);
  return v;
}
const auto kEnvironment = environment_table();

// An index out of range gives nullptr, for which each export returns -1, an empty answer, or
// nothing.
Webview* view_at(int index) {
  return index >= 0 && index < static_cast<int>(g_views.size()) ? g_views[static_cast<std::size_t>(index)] : nullptr;
}

}  // namespace

// The loader's call for an environment: its browser process "starts", and
// the environment is handed over later, from the caller's queue.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, PCWSTR data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The line names the data folder, or "(default)", then any extra browser arguments and each
  // custom scheme registered.
  std::string line = "for " + (data_folder == nullptr ? std::string("(default)") : narrow(data_folder));
  ICoreWebView2EnvironmentOptions* opts = nullptr;
  if (options != nullptr &&
      SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions,
                                                reinterpret_cast<void**>(&opts)))) {
    LPWSTR args = nullptr;
    opts->lpVtbl->get_AdditionalBrowserArguments(opts, &args);
    // Only arguments that are present and not empty are added to the line.
    if (args != nullptr && *args != 0) line += " with " + narrow(args);
    ::CoTaskMemFree(args);
    ICoreWebView2EnvironmentOptions4* schemes = nullptr;
    if (SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4,
                                                  reinterpret_cast<void**>(&schemes)))) {
      UINT32 count = 0;
      ICoreWebView2CustomSchemeRegistration** list = nullptr;
      // Each registration is released once its name has been read, and the array is freed with
      // CoTaskMemFree.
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
  // The failure is checked after the options have been read, so a refused or failed request still
  // logs what it asked for.
  const Failure failure = due(kEnvironmentCreation);
  if (failure.how == 1) {
    note("environment refused " + line);
    return failure.hr;
  }
  // The handler is AddRef'd only when a completion will come; a how-1 refusal leaves it untouched.
  handler->lpVtbl->AddRef(handler);
  if (failure.how == 2) {
    note("environment failed " + line);
    later([handler, hr = failure.hr] {
      handler->lpVtbl->Invoke(handler, hr, nullptr);
      handler->lpVtbl->Release(handler);
    });
    return S_OK;
  }
  auto* env = make<Environment>(&kEnvironment, {IID_ICoreWebView2Environment});
  env->index = static_cast<int>(g_environments.size());
  g_environments.push_back(env);
  ++g_alive;
  note_to_file("environment " + std::to_string(env->index) + " made " + line);
  // destroy does not delete: the environment stays in g_environments, flagged as ended, so counts
  // and standin_new_version still see it after its version handlers are released.
  env->destroy = [env] {
    --g_alive;
    note_to_file("environment " + std::to_string(env->index) + " ended");
    for (IUnknown* h : env->version_handlers) h->lpVtbl->Release(h);
    env->version_handlers.clear();
    env->ended = true;  // kept, ended, for the tests to ask after
  };
  later([handler, env] {
    handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Environment*>(env));
    handler->lpVtbl->Release(handler);
    // Dropping the creation reference after the handler runs leaves the environment alive only
    // while the host or a controller holds it.
    release(env);
  });
  return S_OK;
}

extern "C" {

// The pointer stays valid only until the next note or standin_clear_log.
__declspec(dllexport) const char* standin_log() { return g_log.c_str(); }
__declspec(dllexport) void standin_clear_log() { g_log.clear(); }
__declspec(dllexport) int standin_view_count() { return static_cast<int>(g_views.size()); }
__declspec(dllexport) int standin_pending_controllers() { return static_cast<int>(g_pending.size()); }
__declspec(dllexport) int standin_environments_made() { return static_cast<int>(g_environments.size()); }
// Environments whose browser process still runs: the host holds them, or a
// view made in them is not closed.
__declspec(dllexport) int standin_environments_alive() { return g_alive; }
__declspec(dllexport) void standin_hold_controllers(int hold) { g_hold = hold != 0; }
__declspec(dllexport) void standin_finish_controllers() {
  // Moving the list out first means a handler that asks for another controller adds to the new
  // g_pending, and that request waits for a later finish.
  auto pending = std::move(g_pending);
  g_pending.clear();
  for (const auto& p : pending) answer(p);
}
// The next `times` calls of `what` fail with `hr`, at once (how 1) or
// through their completion handler (how 2).
__declspec(dllexport) void standin_fail(int what, HRESULT hr, int how, int times) {
  // A what outside 0 to 2 is ignored; times 0 cancels any failure due.
  if (what >= 0 && what <= 2) g_failures[what] = Failure{hr, how, times};
}

__declspec(dllexport) const char* standin_settings(int view) {
  // The text is static, so each call overwrites the text returned by the one before; entries come
  // in the map's alphabetical order.
  static std::string text;
  Webview* v = view_at(view);
  text.clear();
  if (v == nullptr) return "";
  for (const auto& [name, value] : v->settings) text += name + "=" + (value ? "1" : "0") + " ";
  return text.c_str();
}
__declspec(dllexport) int standin_setting(int view, const char* name) {
  Webview* v = view_at(view);
  // Gives -1 for an unknown view or a name that is not one of the map's keys, such as
  // "IsScriptEnabled".
  if (v == nullptr || v->settings.count(name) == 0) return -1;
  return v->settings[name] ? 1 : 0;
}
__declspec(dllexport) int standin_source(int view, wchar_t* out, int size) {
  Webview* v = view_at(view);
  if (v == nullptr) return -1;
  // lstrcpynW copies at most size-1 characters plus the terminator; the value returned is the
  // number of history entries, not the text's length.
  lstrcpynW(out, v->source.c_str(), size);
  return static_cast<int>(v->history.size());
}

// What a navigation to `uri` ends in: 0 the site loads, 1 the engine's
// error page with `status`, 2 a download.
__declspec(dllexport) void standin_plan(const wchar_t* uri, int outcome, int status) {
  // A later plan for the same address replaces the earlier one.
  g_planned[uri] = Planned{outcome, status};
}
// The page navigates itself (a link, a script), with or without the user's
// gesture; the whole sequence runs now.
__declspec(dllexport) void standin_page_navigates(int view, const wchar_t* uri, int user) {
  // Unlike Navigate, this runs at once, without the queue, and passes the user's gesture on to the
  // host.
  if (Webview* v = view_at(view)) navigate_now(v, uri, user, uri);
}
// A frame of the page navigates: 0 it loads, 1 the host cancelled it, 2 a
// system handler was refused, 3 a system handler was launched.
__declspec(dllexport) int standin_frame_navigates(int view, const wchar_t* uri, int user) {
  Webview* v = view_at(view);
  if (v == nullptr) return -1;
  // Frame arguments list only the first IID, yet their NavigationKind still reads state, which
  // stays 0.
  auto* a = make<Args>(&kNavigationArgs, {IID_ICoreWebView2NavigationStartingEventArgs});
  a->uri = uri;
  a->user = user;
  a->navigation = ++g_navigation_ids;
  // Only FrameNavigationStarting is raised; no completion follows and the view's Source and
  // history stay as they were.
  raise(v, kFrameStarting, a);
  const bool cancelled = a->cancel != FALSE;
  release(a);
  if (cancelled) return 1;
  // An engine scheme counts as loaded; any other scheme goes to launch_external, giving 3 if it
  // started and 2 if the host refused it.
  if (engine_scheme(uri)) return 0;
  return launch_external(v, uri, user) ? 3 : 2;
}
// The system's handler for a scheme is about to start, reached without a
// NavigationStarting the host could cancel (a redirect, say): whether it started.
__declspec(dllexport) int standin_external_launch(int view, const wchar_t* uri, int user) {
  Webview* v = view_at(view);
  // -1 for an unknown view, else 1 if the launch started and 0 if the host cancelled it.
  return v == nullptr ? -1 : (launch_external(v, uri, user) ? 1 : 0);
}

// NavigationStarting alone, as the engine raises it for the page itself
// (or a frame): whether the host cancelled it.
__declspec(dllexport) int standin_navigation(int view, const wchar_t* uri, int user, int frame) {
  Webview* v = view_at(view);
  if (v == nullptr) return -1;
  auto* a = make<Args>(&kNavigationArgs, {IID_ICoreWebView2NavigationStartingEventArgs});
  a->uri = uri;
  a->user = user;
  a->navigation = ++g_navigation_ids;
  // No completion follows, and Source and history stay as they were.
  raise(v, frame ? kFrameStarting : kStarting, a);
  const int cancelled = a->cancel ? 1 : 0;
  release(a);
  return cancelled;
}

__declspec(dllexport) void standin_commit(int view, const wchar_t* uri) {
  Webview* v = view_at(view);
  if (v == nullptr) return;
  // Sets Source without a history entry or SourceChanged, then raises ContentLoading with
  // IsErrorPage FALSE and a new id.
  v->source = uri;
  auto* a = make<Args>(&kLoadingArgs, {IID_ICoreWebView2ContentLoadingEventArgs});
  a->navigation = ++g_navigation_ids;
  raise(v, kLoading, a);
  release(a);
}

__declspec(dllexport) int standin_new_window(int view, const wchar_t* uri, int user) {
  Webview* v = view_at(view);
  if (v == nullptr) return -1;
  auto* a = make<Args>(&kNewWindowArgs, {IID_ICoreWebView2NewWindowRequestedEventArgs});
  a->uri = uri;
  a->user = user;
  raise(v, kNewWindow, a);
  // Read before release, as with every answer the host puts on arguments.
  const int handled = a->handled ? 1 : 0;
  release(a);
  return handled;
}

// A process of the view's ended or hung (ICoreWebView2ProcessFailedEventArgs):
// the browser process's end is raised on every view of its environment,
// whose later requests then fail.
__declspec(dllexport) void standin_process_failed(int view, int kind) {
  Webview* v = view_at(view);
  if (v == nullptr) return;
  std::vector<Webview*> told{v};
  // When the browser process exits, the environment is marked exited and only views whose
  // controller still holds it are told; any other kind tells the one view only.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    v->environment->exited = true;
    told.clear();
    for (Webview* other : g_views) {
      if (other->environment == v->environment && other->controller != nullptr && other->controller->environment != nullptr) {
        told.push_back(other);
      }
    }
    note("environment " + std::to_string(v->environment->index) + " browser process exited");
  }
  for (Webview* w : told) {
    auto* a = make<Args>(&kFailedArgs, {IID_ICoreWebView2ProcessFailedEventArgs});
    a->kind = kind;
    raise(w, kProcessFailed, a);
    release(a);
  }
}

// The runtime was updated: every environment still running hears of it
// (ICoreWebView2Environment add_NewBrowserVersionAvailable).
__declspec(dllexport) void standin_new_version() {
  for (Environment* e : g_environments) {
    if (e->ended) continue;
    // The reference held across the raise keeps a handler that releases the environment from
    // destroying it mid-call.
    ++e->refs;
    // The list is copied before the raise, for the same reason as in raise.
    const auto handlers = e->version_handlers;
    raise_to(handlers, e, nullptr);
    release(e);
  }
}

// The user goes back (Alt+Left, the mouse's back button): whether there
// was an entry to go back to.
__declspec(dllexport) int standin_back(int view) {
  Webview* v = view_at(view);
  // Returns 0 with no earlier entry; otherwise the navigation runs at once with the user's gesture
  // and 1 is returned.
  if (v == nullptr || v->at <= 0) return 0;
  const int to = v->at - 1;
  navigate_now(v, v->history[static_cast<std::size_t>(to)], TRUE, v->history[static_cast<std::size_t>(to)], to);
  return 1;
}
__declspec(dllexport) int standin_history(int view, wchar_t* out, int size) {
  Webview* v = view_at(view);
  if (v == nullptr) return -1;
  std::wstring text;
  for (std::size_t i = 0; i < v->history.size(); ++i) {
    // The entry on screen is marked with "*", so [a,b,c] at 1 reads "a *b c " and 1 is returned.
    text += (static_cast<int>(i) == v->at ? L"*" : L"") + v->history[i] + L" ";
  }
  lstrcpynW(out, text.c_str(), size);
  return v->at;
}

// The user clicked into the view.
__declspec(dllexport) void standin_focus(int view) {
  Webview* v = view_at(view);
  if (v == nullptr || v->controller == nullptr) return;
  const auto handlers = v->controller->handlers[kGotFocus];
  // The controller is the sender and there are no arguments, as with the focus that MoveFocus
  // raises.
  raise_to(handlers, v->controller, nullptr);
}
// Tab (reason NEXT) or Shift+Tab (PREVIOUS) left the view's last element:
// whether the host took focus elsewhere.
__declspec(dllexport) int standin_tab_out(int view, int reason) {
  Webview* v = view_at(view);
  if (v == nullptr || v->controller == nullptr) return -1;
  // The reason travels in kind; the value returned is whether any handler set Handled.
  auto* a = make<Args>(&kFocusArgs, {IID_ICoreWebView2MoveFocusRequestedEventArgs});
  a->kind = reason;
  const auto handlers = v->controller->handlers[kMoveFocusRequested];
  raise_to(handlers, v->controller, a);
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
  // Returns how many WebMessageReceived handlers are registered, 0 meaning the message reached no
  // one.
  return static_cast<int>(v->handlers[kMessage].size());
}

__declspec(dllexport) const wchar_t* standin_posted(int view) {
  Webview* v = view_at(view);
  // The last string posted, or an empty one for an unknown view.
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
  // With no response put, the status stays 0 and headers is left untouched.
  if (a->response != nullptr) {
    auto* r = reinterpret_cast<Response*>(a->response);
    status = r->status;
    lstrcpynW(headers, r->headers.c_str(), size);
    // Drops the reference that request_put_response took.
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
  // The state stays 0 unless a handler put one.
  const int state = a->state;
  release(a);
  return state;
}

// A download starts: whether the host took a deferral (it asks the user
// first) and, once the answer came, whether it cancelled.
__declspec(dllexport) int standin_download(int view, const wchar_t* uri, const wchar_t* suggested) {
  Webview* v = view_at(view);
  return v == nullptr ? -1 : start_download(v, uri, suggested);
}
__declspec(dllexport) int standin_download_outcome() {
  // -1 when there is no download yet or its deferral has not completed; otherwise 0 if the host
  // cancelled it and 1 if it let it go on.
  if (g_download == nullptr || !g_download->completed) return -1;
  return g_download->cancel ? 0 : 1;
}

}  // extern "C"
