// The WebView2 wiring against the stand-in runtime the tests build: the
// engine's real loader takes it from WEBVIEW2_BROWSER_EXECUTABLE_FOLDER,
// the shell drives it as it would the engine, and the stand-in records the
// calls and raises the engine's events.

#include <gtest/gtest.h>

#include <windows.h>
#include <WebView2.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "windows/shell/webview2_shell.hpp"
#include "windows_harness.hpp"

namespace qor::platform {
namespace {

// The stand-in's own calls, found in the process once the loader took it.
struct Standin {
  template <class F>
  static F get(const char* name) {
    HMODULE m = ::GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
    return m == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
  }
  std::string log() const { return get<const char* (*)()>("standin_log")(); }
  int views() const { return get<int (*)()>("standin_view_count")(); }
  int pending() const { return get<int (*)()>("standin_pending_controllers")(); }
  int environments_made() const { return get<int (*)()>("standin_environments_made")(); }
  int environments_alive() const { return get<int (*)()>("standin_environments_alive")(); }
  void hold(bool on) const { get<void (*)(int)>("standin_hold_controllers")(on ? 1 : 0); }
  void finish() const { get<void (*)()>("standin_finish_controllers")(); }
  enum What { environment = 0, controller = 1, navigate_to_string = 2 };
  enum How { at_once = 1, through_completion = 2 };
  void fail(What what, HRESULT hr, How how, int times = 1) const {
    get<void (*)(int, HRESULT, int, int)>("standin_fail")(what, hr, how, times);
  }
  std::string settings(int view) const { return get<const char* (*)(int)>("standin_settings")(view); }
  int setting(int view, const char* name) const { return get<int (*)(int, const char*)>("standin_setting")(view, name); }
  std::wstring source(int view) const {
    wchar_t buffer[2048] = {};
    get<int (*)(int, wchar_t*, int)>("standin_source")(view, buffer, 2048);
    return buffer;
  }
  enum Outcome { loads = 0, error_page = 1, downloads = 2 };
  void plan(const wchar_t* uri, Outcome outcome, int status = 0) const {
    get<void (*)(const wchar_t*, int, int)>("standin_plan")(uri, outcome, status);
  }
  void page_navigates(int view, const wchar_t* uri, bool user) const {
    get<void (*)(int, const wchar_t*, int)>("standin_page_navigates")(view, uri, user);
  }
  int frame_navigates(int view, const wchar_t* uri, bool user) const {
    return get<int (*)(int, const wchar_t*, int)>("standin_frame_navigates")(view, uri, user);
  }
  int external_launch(int view, const wchar_t* uri, bool user) const {
    return get<int (*)(int, const wchar_t*, int)>("standin_external_launch")(view, uri, user);
  }
  int navigation(int view, const wchar_t* uri, bool user, bool frame = false) const {
    return get<int (*)(int, const wchar_t*, int, int)>("standin_navigation")(view, uri, user, frame);
  }
  void commit(int view, const wchar_t* uri) const { get<void (*)(int, const wchar_t*)>("standin_commit")(view, uri); }
  int new_window(int view, const wchar_t* uri, bool user) const {
    return get<int (*)(int, const wchar_t*, int)>("standin_new_window")(view, uri, user);
  }
  void process_failed(int view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) const {
    get<void (*)(int, int)>("standin_process_failed")(view, kind);
  }
  void new_version() const { get<void (*)()>("standin_new_version")(); }
  int back(int view) const { return get<int (*)(int)>("standin_back")(view); }
  void focus(int view) const { get<void (*)(int)>("standin_focus")(view); }
  int tab_out(int view, COREWEBVIEW2_MOVE_FOCUS_REASON reason) const {
    return get<int (*)(int, int)>("standin_tab_out")(view, reason);
  }
  int message(int view, const wchar_t* source, const wchar_t* text) const {
    return get<int (*)(int, const wchar_t*, const wchar_t*)>("standin_message")(view, source, text);
  }
  std::wstring posted(int view) const { return get<const wchar_t* (*)(int)>("standin_posted")(view); }
  int resource(int view, const wchar_t* uri, std::wstring& headers) const {
    wchar_t buffer[4096] = {};
    const int status = get<int (*)(int, const wchar_t*, wchar_t*, int)>("standin_resource")(view, uri, buffer, 4096);
    headers = buffer;
    return status;
  }
  int permission(int view, int kind) const { return get<int (*)(int, int)>("standin_permission")(view, kind); }
  int download(int view, const wchar_t* uri, const wchar_t* suggested) const {
    return get<int (*)(int, const wchar_t*, const wchar_t*)>("standin_download")(view, uri, suggested);
  }
  int download_outcome() const { return get<int (*)()>("standin_download_outcome")(); }

  // How often a line occurs in the log.
  int count(const std::string& line) const {
    const std::string text = log();
    int n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
};

// Lets the engine's queued work run for a while.
void settle_for(int millis) {
  testing::pump_until([] { return false; }, millis);
}

// The user answers every save question with Cancel, and tells what it asked.
class SaveQuestions {
 public:
  SaveQuestions()
      : thread_([this] {
          while (!stop_) {
            ::EnumWindows(
                [](HWND w, LPARAM self) {
                  wchar_t cls[16] = {}, title[512] = {};
                  DWORD process = 0;
                  ::GetWindowThreadProcessId(w, &process);
                  // Other suites' dialogs share the desktop.
                  if (process != ::GetCurrentProcessId()) return TRUE;
                  ::GetClassNameW(w, cls, 16);
                  if (std::wstring(cls) != L"#32770") return TRUE;
                  // Never waits on the test's own thread, which may be joining this one.
                  DWORD_PTR got = 0;
                  ::SendMessageTimeoutW(w, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(title), SMTO_ABORTIFHUNG, 200, &got);
                  if (std::wstring(title).rfind(L"Save a file", 0) == 0) {
                    auto* me = reinterpret_cast<SaveQuestions*>(self);
                    {
                      std::lock_guard lock(me->mutex_);
                      me->titles_.push_back(title);
                    }
                    ::PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
                  }
                  return TRUE;
                },
                reinterpret_cast<LPARAM>(this));
            ::Sleep(20);
          }
        }) {}
  ~SaveQuestions() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::wstring> titles() {
    std::lock_guard lock(mutex_);
    return titles_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::wstring> titles_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The text a window shows in place of its pages.
std::wstring notice_text(HWND window) {
  wchar_t text[1024] = {};
  if (HWND notice = ::FindWindowExW(window, nullptr, L"STATIC", nullptr)) ::GetWindowTextW(notice, text, 1024);
  return text;
}

class WebView2Wiring : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto folder = testing::test_bin_dir() / QOR_STANDIN_RUNTIME_DIR;
    ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.c_str());
    shell = std::make_unique<WebView2Shell>();
    ASSERT_FALSE(shell->engine_missing()) << *shell->engine_missing();
    ASSERT_NE(Standin::get<int (*)()>("standin_view_count"), nullptr) << "the loader took the stand-in";
    ASSERT_TRUE(shell->create_window(hidden_window("main", {1000, 700})));
  }

  static shell::WindowSpec hidden_window(const char* label, shell::Size size) {
    shell::WindowSpec window;
    window.label = label;
    window.title = "qor";
    window.size = size;
    window.visible = false;
    return window;
  }

  // Adds a webview and waits for the engine to make it and load its
  // address; its number in the stand-in.
  int add(shell::WebviewSpec setup, const char* window = "main") {
    const int before = standin.views();
    setup.window = window;
    const std::wstring address(setup.url.begin(), setup.url.end());
    EXPECT_TRUE(shell->add_webview(std::move(setup)));
    EXPECT_TRUE(testing::pump_until([&] { return standin.views() > before; }));
    if (!address.empty()) EXPECT_TRUE(testing::pump_until([&] { return standin.source(before) == address; }));
    return before;
  }

  // The service's view, on its origin.
  static shell::WebviewSpec service_view() {
    shell::WebviewSpec s;
    s.label = "app";
    s.url = "https://app.qor.test/";
    s.kind = shell::WebviewKind::service_app;
    return s;
  }

  static shell::WebviewSpec own_page(const char* label) {
    shell::WebviewSpec s;
    s.label = label;
    s.url = config::page_url("/index.html");
    s.kind = shell::WebviewKind::own_page;
    return s;
  }

  static shell::WebviewSpec panel_view() {
    shell::WebviewSpec panel;
    panel.label = "panel";
    panel.url = "https://search.qor.test/";
    panel.kind = shell::WebviewKind::browser_panel;
    return panel;
  }

  std::unique_ptr<WebView2Shell> shell;
  Standin standin;
};

// The engine answers later than the call, from the thread's queue
// (ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
// ICoreWebView2Environment::CreateCoreWebView2Controller): nothing the host
// asks of a webview may be lost or reordered meanwhile, and the first page
// loads only once the engine has taken the bridge's script
// (ICoreWebView2::AddScriptToExecuteOnDocumentCreated's completion).
TEST_F(WebView2Wiring, CallsMadeBeforeTheWebviewExistsAreMadeInOrderOnceItDoesAndTheScriptIsInFirst) {
  standin.hold(true);
  ASSERT_TRUE(shell->add_webview([] {
    auto s = own_page("sheet");
    s.window = "main";
    return s;
  }()));
  ASSERT_TRUE(shell->navigate("sheet", config::page_url("/index.html#settings")));
  ASSERT_TRUE(shell->evaluate("sheet", "location.hash = ''"));
  shell->set_bounds("sheet", shell::Bounds{0, 0, 420, 640});
  EXPECT_EQ(standin.views(), 0) << "the engine has not made it yet";
  ASSERT_TRUE(testing::pump_until([&] { return standin.pending() > 0; }));
  standin.finish();
  ASSERT_TRUE(testing::pump_until([&] { return standin.count("ExecuteScript location.hash") > 0; }));
  const std::string log = standin.log();
  const auto at = [&](const std::string& line) { return log.find(line); };
  ASSERT_NE(at("Navigate qor-app://host/index.html\n"), std::string::npos) << log;
  EXPECT_LT(at("script added bridge"), at("Navigate qor-app://host/index.html\n")) << log;
  EXPECT_LT(at("Navigate qor-app://host/index.html\n"), at("Navigate qor-app://host/index.html#settings")) << log;
  EXPECT_LT(at("Navigate qor-app://host/index.html#settings"), at("ExecuteScript location.hash = ''")) << log;
  EXPECT_NE(at("put_Bounds 0,0 420x640"), std::string::npos) << log;
}

// The tray sheet and the browser bar give back their pages: the engine's
// view is closed with the window or the webview, also one the engine
// finishes making after its place is gone.
TEST_F(WebView2Wiring, AClosedWindowOrRemovedWebviewClosesItsEngineViewEvenOneMadeLate) {
  const int bar = add(own_page("bar"));
  shell->remove_webview("bar");
  EXPECT_FALSE(shell->has_webview("bar"));
  EXPECT_NE(standin.log().find("view " + std::to_string(bar) + ": Close"), std::string::npos) << standin.log();

  const auto window = hidden_window("sheet", {420, 640});
  ASSERT_TRUE(shell->create_window(window));
  standin.hold(true);
  const auto sheet = [] {
    auto s = own_page("sheet");
    s.window = "sheet";
    return s;
  };
  ASSERT_TRUE(shell->add_webview(sheet()));
  ASSERT_TRUE(testing::pump_until([&] { return standin.pending() > 0; }));
  shell->close_window("sheet");
  EXPECT_FALSE(shell->has_window("sheet"));
  EXPECT_FALSE(shell->has_webview("sheet"));
  const int late = standin.views();
  standin.finish();
  ASSERT_EQ(standin.views(), late + 1);
  settle_for(100);
  const std::string log = standin.log();
  EXPECT_NE(log.find("view " + std::to_string(late) + ": Close"), std::string::npos) << log;
  EXPECT_EQ(log.find("view " + std::to_string(late) + ": Navigate"), std::string::npos) << log;

  // Made again under its label, the new one is not taken for the late one.
  standin.hold(false);
  ASSERT_TRUE(shell->create_window(window));
  const int again = add(sheet(), "sheet");
  EXPECT_NE(standin.log().find("view " + std::to_string(again) + ": Navigate"), std::string::npos);
  EXPECT_EQ(standin.log().find("view " + std::to_string(again) + ": Close"), std::string::npos);
}

TEST_F(WebView2Wiring, OnlyTheTopDocumentOfAStoredPageInAnOwnWebviewReachesTheCommands) {
  std::vector<shell::PageIdentity> calls;
  shell->set_page_handler([&](const shell::PageIdentity& who, std::string, shell::PageBridge::Reply reply) {
    calls.push_back(who);
    reply(R"({"id":1,"ok":true,"value":null})");
  });
  const int sheet = add(own_page("sheet"));
  shell::WebviewSpec app = service_view();
  const int service = add(app);
  const std::wstring page = L"qor-app://host/index.html";
  const wchar_t* call = LR"({"id":1,"cmd":"qor_state_get","args":{}})";

  standin.commit(sheet, page.c_str());
  standin.message(sheet, page.c_str(), call);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].window, "main");
  EXPECT_EQ(calls[0].webview, "sheet");
  EXPECT_EQ(standin.posted(sheet), LR"({"reply":{"id":1,"ok":true,"value":null}})");

  // Another origin in the own page (a frame, or a document that is not ours).
  standin.message(sheet, L"https://evil.example/", call);
  standin.commit(sheet, L"https://evil.example/");
  standin.message(sheet, page.c_str(), call);
  EXPECT_EQ(calls.size(), 1u);

  // The network views get no bridge: not even the engine carries their messages.
  EXPECT_EQ(standin.message(service, page.c_str(), call), 0) << "no handler on the service's view";
  EXPECT_EQ(standin.setting(service, "IsWebMessageEnabled"), 0);
  EXPECT_EQ(standin.setting(sheet, "IsWebMessageEnabled"), 1);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(WebView2Wiring, StoredPagesAnswerWithTheirPolicyAndNosniffInTheHostsOwnPagesOnly) {
  const int sheet = add(own_page("sheet"));
  shell::WebviewSpec app = service_view();
  const int service = add(app);
  std::wstring headers;
  EXPECT_EQ(standin.resource(sheet, L"qor-app://host/index.html", headers), 200);
  EXPECT_NE(headers.find(L"Content-Type: text/html"), std::wstring::npos);
  EXPECT_NE(headers.find(L"X-Content-Type-Options: nosniff"), std::wstring::npos);
  const std::string csp = config::get().content_security_policy;
  EXPECT_NE(headers.find(L"Content-Security-Policy: " + std::wstring(csp.begin(), csp.end())), std::wstring::npos);
  EXPECT_EQ(standin.resource(service, L"qor-app://host/index.html", headers), 0) << "no stored pages for network pages";
}

// The engine has no pop-up blocker: NewWindowRequested's IsUserInitiated
// is the host's to read (ICoreWebView2NewWindowRequestedEventArgs).
TEST_F(WebView2Wiring, NavigationsAreDecidedForThePageItselfAndOnlyAUsersClickOpensAWindow) {
  std::vector<std::pair<std::string, bool>> refused;
  std::vector<std::string> new_windows;
  shell::WebviewSpec app = service_view();
  app.top_level_origin = "https://app.qor.test";
  app.top_level_refused_paths = {"/desktop/browser"};
  app.on_top_level_failed = [&](const std::string& url, bool gesture) {
    refused.emplace_back(url, gesture);
    return true;
  };
  app.on_new_window = [&](const std::string& url) { new_windows.push_back(url); };
  const int service = add(app);
  const int sheet = add(own_page("sheet"));
  const int panel = add(panel_view());

  EXPECT_EQ(standin.navigation(service, L"https://app.qor.test/tasks", true), 0);
  EXPECT_EQ(standin.navigation(service, L"https://other.example/page", true), 1);
  EXPECT_EQ(standin.navigation(service, L"https://app.qor.test/desktop/browser/", false), 1);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], std::make_pair(std::string("https://other.example/page"), true));
  EXPECT_EQ(refused[1], std::make_pair(std::string("https://app.qor.test/desktop/browser/"), false));
  // A frame of the service's page is not the page: it is not sent anywhere.
  EXPECT_EQ(standin.navigation(service, L"https://video.example/embed", false, true), 0);
  EXPECT_EQ(refused.size(), 2u);
  // The host's own pages never leave the stored pages.
  EXPECT_EQ(standin.navigation(sheet, L"https://evil.example/", true), 1);
  EXPECT_EQ(standin.navigation(sheet, L"qor-app://host/index.html#settings", true), 0);

  // A window the page asks for by itself is no window at all, and nothing else.
  EXPECT_EQ(standin.new_window(service, L"https://ads.example/pop", false), 1) << "no window is made";
  EXPECT_EQ(standin.new_window(panel, L"https://ads.example/under", false), 1);
  EXPECT_TRUE(new_windows.empty());
  settle_for(50);
  EXPECT_EQ(standin.count("Navigate https://ads.example/under"), 0) << standin.log();
  // The user's click is routed by the host.
  EXPECT_EQ(standin.new_window(service, L"https://other.example/new", true), 1) << "no window is made";
  EXPECT_EQ(new_windows, std::vector<std::string>{"https://other.example/new"});
  EXPECT_EQ(standin.new_window(panel, L"https://search.qor.test/next", true), 1);
  EXPECT_EQ(standin.count("Navigate https://search.qor.test/next"), 1);
}

// The engine ends a navigation that became a download, and a hand-over to
// another program, with NavigationCompleted(IsSuccess FALSE,
// CONNECTION_ABORTED), Source still the page on screen and no
// ContentLoading (the engine's tracker, issues 4417 and 5172); only
// ContentLoading's IsErrorPage tells an error page
// (ICoreWebView2ContentLoadingEventArgs, ICoreWebView2NavigationCompletedEventArgs).
TEST_F(WebView2Wiring, OnlyACommittedErrorPageIsReplacedByTheHostsPageStandingForTheAddressThatFailed) {
  std::vector<std::string> committed;
  std::vector<std::string> unreachable;
  std::vector<shell::LoadFailure> failures;
  shell::WebviewSpec app = service_view();
  app.on_committed = [&](const std::string& url) { committed.push_back(url); };
  app.unreachable_page = [&](const std::string& url, const std::string&, shell::LoadFailure failure) {
    unreachable.push_back(url);
    failures.push_back(failure);
    return std::optional<std::string>("<p>qor cannot reach its service</p>");
  };
  const int service = add(app);
  ASSERT_EQ(committed, std::vector<std::string>{"https://app.qor.test/"});

  // A download leaves the page as it was: no "cannot be reached" page.
  {
    SaveQuestions user;
    standin.plan(L"https://app.qor.test/export.csv", Standin::downloads);
    ASSERT_TRUE(shell->navigate("app", "https://app.qor.test/export.csv"));
    ASSERT_TRUE(testing::pump_until([&] { return standin.download_outcome() != -1; }, 15000));
  }
  EXPECT_TRUE(unreachable.empty());
  EXPECT_EQ(standin.count("NavigateToString"), 0);
  EXPECT_EQ(standin.source(service), L"https://app.qor.test/");
  EXPECT_EQ(shell->current_url("app"), "https://app.qor.test/");

  // A cancelled load is no failure to show.
  standin.page_navigates(service, L"https://app.qor.test/desktop", false);
  standin.plan(L"https://app.qor.test/late", Standin::error_page, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  standin.page_navigates(service, L"https://app.qor.test/late", false);
  EXPECT_TRUE(unreachable.empty());

  // The site's name is unknown: the engine commits its error page for the
  // address NavigationStarting named; the host's page replaces it and
  // stands for that address.
  standin.plan(L"https://app.qor.test/down", Standin::error_page, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED);
  ASSERT_TRUE(shell->navigate("app", "https://app.qor.test/down"));
  ASSERT_TRUE(testing::pump_until([&] { return standin.source(service) == L"about:blank"; }));
  ASSERT_EQ(unreachable, std::vector<std::string>{"https://app.qor.test/down"});
  EXPECT_EQ(committed.back(), "https://app.qor.test/down") << "the host's page stands for the address";
  EXPECT_EQ(shell->current_url("app"), "https://app.qor.test/down");

  // A refused certificate is the host's page too, never the engine's, whose
  // page offers to go on to the site.
  standin.plan(L"https://app.qor.test/cert", Standin::error_page, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID);
  standin.page_navigates(service, L"https://app.qor.test/cert", true);
  ASSERT_TRUE(testing::pump_until([&] { return unreachable.size() == 2; }));
  EXPECT_EQ(failures, (std::vector<shell::LoadFailure>{shell::LoadFailure::unreachable, shell::LoadFailure::untrusted}));

  // The engine refuses the host's page: nothing stands for the address,
  // and the next page is taken for what it is.
  ASSERT_TRUE(testing::pump_until([&] { return standin.count("NavigateToString") == 2 && standin.source(service) == L"about:blank"; }));
  standin.fail(Standin::navigate_to_string, E_INVALIDARG, Standin::at_once);
  standin.plan(L"https://app.qor.test/gone", Standin::error_page, COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE);
  standin.page_navigates(service, L"https://app.qor.test/gone", false);
  EXPECT_EQ(unreachable.size(), 3u);
  EXPECT_EQ(standin.count("NavigateToString refused"), 1);
  standin.page_navigates(service, L"https://app.qor.test/tasks", true);
  EXPECT_EQ(committed.back(), "https://app.qor.test/tasks");
  EXPECT_EQ(shell->current_url("app"), "https://app.qor.test/tasks");
}

// The engine's error page is an entry of the view's history, and the host's
// page from NavigateToString one more after it (ICoreWebView2::NavigateToString,
// ICoreWebView2NavigationStartingEventArgs3 get_NavigationKind).
TEST_F(WebView2Wiring, BackFromTheHostsPageForAnUnreachableAddressGoesToThePageBefore) {
  int shown = 0;
  shell::WebviewSpec app = service_view();
  app.unreachable_page = [&](const std::string&, const std::string&, shell::LoadFailure) {
    ++shown;
    return std::optional<std::string>("<p>unreachable</p>");
  };
  const int service = add(app);
  standin.page_navigates(service, L"https://app.qor.test/tasks", true);
  standin.plan(L"https://app.qor.test/down", Standin::error_page, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
  standin.page_navigates(service, L"https://app.qor.test/down", true);
  ASSERT_TRUE(testing::pump_until([&] { return standin.source(service) == L"about:blank"; }));
  EXPECT_EQ(shell->current_url("app"), "https://app.qor.test/down");
  EXPECT_EQ(standin.back(service), 1);
  ASSERT_TRUE(testing::pump_until([&] { return standin.source(service) == L"https://app.qor.test/tasks"; }))
      << "Back is not trapped";
  EXPECT_EQ(shell->current_url("app"), "https://app.qor.test/tasks");
  EXPECT_EQ(shown, 1);
}

// A scheme the engine does not load itself is handed to the system's
// program for it (ICoreWebView2_18 add_LaunchingExternalUriScheme), past
// any rule of the host's: in the service's view and the panel it is
// cancelled before, and the page itself hands it to the host's rules.
TEST_F(WebView2Wiring, OtherSchemesReachTheSystemOnlyThroughTheHostsRulesAndLeaveThePage) {
  std::vector<std::pair<std::string, bool>> handed;
  std::vector<std::string> unreachable;
  shell::WebviewSpec app = service_view();
  app.on_top_level_failed = [&](const std::string& url, bool gesture) {
    handed.emplace_back(url, gesture);
    return true;
  };
  app.unreachable_page = [&](const std::string& url, const std::string&, shell::LoadFailure) {
    unreachable.push_back(url);
    return std::optional<std::string>("<p>unreachable</p>");
  };
  const int service = add(app);
  const int panel = add(panel_view());

  standin.page_navigates(service, L"mailto:team@qor.test?subject=hi", true);
  standin.page_navigates(service, L"ms-settings:privacy-location", false);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0], std::make_pair(std::string("mailto:team@qor.test?subject=hi"), true));
  EXPECT_EQ(handed[1], std::make_pair(std::string("ms-settings:privacy-location"), false));
  standin.page_navigates(panel, L"tel:+100200300", true);
  // A frame never starts another program.
  EXPECT_EQ(standin.frame_navigates(service, L"mailto:team@qor.test", true), 1);
  EXPECT_EQ(standin.frame_navigates(panel, L"zoommtg://join", true), 1);
  // Reached some other way (a redirect), the engine's hand-over is refused.
  EXPECT_EQ(standin.external_launch(service, L"mailto:team@qor.test", true), 0);
  EXPECT_EQ(standin.external_launch(panel, L"itms-apps://x", true), 0);

  EXPECT_EQ(standin.count("launched externally"), 0) << standin.log();
  EXPECT_TRUE(unreachable.empty());
  EXPECT_EQ(standin.source(service), L"https://app.qor.test/");
  EXPECT_EQ(shell->current_url("app"), "https://app.qor.test/");
}

TEST_F(WebView2Wiring, PermissionsBeyondThePreGrantAreTheUsersQuestion) {
  shell::WebviewSpec app = service_view();
  app.on_permission = [](shell::PermissionKind kind) { return kind == shell::PermissionKind::microphone; };
  const int service = add(app);
  const int sheet = add(own_page("sheet"));
  EXPECT_EQ(standin.permission(service, COREWEBVIEW2_PERMISSION_KIND_MICROPHONE), COREWEBVIEW2_PERMISSION_STATE_ALLOW);
  // Left at the default: the engine asks the user.
  EXPECT_EQ(standin.permission(service, COREWEBVIEW2_PERMISSION_KIND_CAMERA), COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
  EXPECT_EQ(standin.permission(sheet, COREWEBVIEW2_PERMISSION_KIND_MICROPHONE), COREWEBVIEW2_PERMISSION_STATE_DENY);
}

TEST_F(WebView2Wiring, ADownloadAsksWhereToSaveNamingWhereItComesFromAndACancelledQuestionCancelsIt) {
  const int view = add(panel_view());
  EXPECT_EQ(standin.setting(view, "IsPasswordAutosaveEnabled"), 1);
  EXPECT_EQ(standin.setting(view, "IsGeneralAutofillEnabled"), 1);
  EXPECT_NE(standin.log().find("--remote-debugging-port=0"), std::string::npos) << "the panel's own browser arguments";

  SaveQuestions user;
  EXPECT_EQ(standin.download(view, L"https://files.example/report.pdf", L"C:\\Users\\x\\Downloads\\report.pdf"), 1)
      << "held for the user's answer";
  EXPECT_EQ(standin.download_outcome(), -1);
  EXPECT_TRUE(testing::pump_until([&] { return standin.download_outcome() != -1; }, 15000));
  EXPECT_EQ(standin.download_outcome(), 0) << "cancelled";
  // The file's own site, and the page's when that is another one.
  EXPECT_EQ(user.titles(), std::vector<std::wstring>{L"Save a file from https://files.example (asked by https://search.qor.test)"});

  EXPECT_EQ(standin.download(view, L"https://bank.example@search.qor.test/x.zip", L"x.zip"), 1);
  EXPECT_TRUE(testing::pump_until([&] { return user.titles().size() == 2; }, 15000));
  EXPECT_EQ(user.titles().back(), L"Save a file from https://search.qor.test");
}

// Focus does not enter a child view when its window is activated; MoveFocus
// puts it there, GotFocus says where it went, and MoveFocusRequested asks
// the host where Tab goes after a view's last element
// (ICoreWebView2Controller MoveFocus, add_GotFocus, add_MoveFocusRequested).
TEST_F(WebView2Wiring, TheKeyboardGoesIntoTheViewThatLastHadItAndTabGoesOnToTheNextView) {
  const auto moves = [&](int view, const char* reason) {
    return standin.count("view " + std::to_string(view) + ": MoveFocus " + reason);
  };
  shell::WindowSpec sheet_window = hidden_window("sheet", {420, 640});
  sheet_window.visible = true;
  ASSERT_TRUE(shell->create_window(sheet_window));
  const int sheet = add(own_page("sheet"), "sheet");
  settle_for(50);
  const HWND sheet_hwnd = shell->window_handle("sheet");
  int before = moves(sheet, "PROGRAMMATIC");
  ::SendMessageW(sheet_hwnd, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(moves(sheet, "PROGRAMMATIC"), before + 1) << "the sheet's page, at first";
  ::SendMessageW(sheet_hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_GE(moves(sheet, "PROGRAMMATIC"), before + 2) << "and on every activation";
  // Alone in its window, Tab past its last element comes back to its first.
  EXPECT_EQ(standin.tab_out(sheet, COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT), 1);
  EXPECT_EQ(moves(sheet, "NEXT"), 1);

  shell::WindowSpec main_window = hidden_window("window", {1000, 700});
  main_window.visible = true;
  ASSERT_TRUE(shell->create_window(main_window));
  const int service = add(service_view(), "window");
  const int own = add(own_page("bar"), "window");
  settle_for(50);
  const HWND hwnd = shell->window_handle("window");
  standin.focus(service);
  before = moves(service, "PROGRAMMATIC");
  const int own_before = moves(own, "PROGRAMMATIC");
  ::SendMessageW(hwnd, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(moves(service, "PROGRAMMATIC"), before + 1) << standin.log();
  EXPECT_EQ(moves(own, "PROGRAMMATIC"), own_before);
  EXPECT_EQ(standin.tab_out(service, COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT), 1);
  EXPECT_EQ(moves(own, "NEXT"), 1);
  EXPECT_EQ(standin.tab_out(service, COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS), 1);
  EXPECT_EQ(moves(own, "PREVIOUS"), 1);
  // The view that got the keyboard last gets it back.
  settle_for(50);
  ::SendMessageW(hwnd, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(moves(own, "PROGRAMMATIC"), own_before + 1) << standin.log();
}

// A renderer or the browser process can end, or a renderer hang
// (ICoreWebView2ProcessFailedEventArgs); a runtime update retires an
// environment (ICoreWebView2Environment add_NewBrowserVersionAvailable).
TEST_F(WebView2Wiring, EndedEngineProcessesBringThePagesBackInAFreshEnvironment) {
  const int sheet = add(own_page("sheet"));
  auto app = service_view();
  app.data_dir = std::filesystem::temp_directory_path() / "qor-engine-service";
  const int service = add(app);
  const std::string sheet_tag = "view " + std::to_string(sheet) + ": ";
  const std::string service_tag = "view " + std::to_string(service) + ": ";

  // A renderer ended: the host's page goes back to its stored page, the
  // service's page is loaded again.
  standin.process_failed(sheet, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(standin.count(sheet_tag + "Navigate qor-app://host/index.html"), 2);
  standin.process_failed(service, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  EXPECT_EQ(standin.count(service_tag + "Reload"), 1);
  standin.process_failed(service, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  EXPECT_EQ(standin.count(service_tag + "Reload"), 1) << "the engine goes on without its helper";

  // The service's browser process ended: its environment is let go and
  // the view is made again in a fresh one, on the page it showed.
  standin.page_navigates(service, L"https://app.qor.test/tasks", true);
  const int made = standin.environments_made();
  standin.process_failed(service, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_TRUE(testing::pump_until([&] { return standin.views() > service + 1 && standin.count("Navigate https://app.qor.test/tasks") > 0; }));
  EXPECT_EQ(standin.environments_made(), made + 1);
  EXPECT_NE(standin.log().find(service_tag + "Close"), std::string::npos);
  EXPECT_EQ(standin.count(sheet_tag + "Close"), 0) << "another environment's view stays";
  EXPECT_NE(standin.log().find("environment 1 ended"), std::string::npos) << standin.log();

  // A runtime update: the next view is made in a new environment.
  standin.new_version();
  const int before = standin.environments_made();
  add(own_page("bar"));
  EXPECT_EQ(standin.environments_made(), before + 1);

  // The engine could not make a view: once more, in a fresh environment.
  standin.fail(Standin::controller, E_FAIL, Standin::through_completion);
  const int tried = standin.environments_made();
  const int again = add(own_page("other"));
  EXPECT_EQ(standin.count("controller failed"), 1);
  EXPECT_EQ(standin.environments_made(), tried + 1);
  EXPECT_EQ(standin.count("view " + std::to_string(again) + ": Navigate qor-app://host/index.html"), 1);
}

// The views' places say why the engine made no page, in the user's words,
// whether the engine said so at once or through its completion handler
// (CreateCoreWebView2EnvironmentWithOptions); the runtime is named for
// installing only when none is there. The loader answers a runtime's failure
// through the completion by looking for another runtime, and then says
// "file not found" too: a runtime is there, so it is not the user's to install.
TEST_F(WebView2Wiring, AFailedStartSaysWhyInTheViewsPlace) {
  struct Case {
    Standin::What what;
    HRESULT hr;
    Standin::How how;
    const wchar_t* says;
  };
  const Case cases[] = {
      {Standin::environment, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Standin::at_once, L"did not start"},
      {Standin::environment, E_ACCESSDENIED, Standin::at_once, L"cannot be written"},
      {Standin::environment, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), Standin::at_once, L"in use by another program"},
      {Standin::environment, E_NOINTERFACE, Standin::at_once, L"too old"},
      {Standin::environment, E_FAIL, Standin::at_once, L"did not start"},
      {Standin::environment, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), Standin::through_completion, L"qor cannot show this window"},
      {Standin::controller, E_ACCESSDENIED, Standin::through_completion, L"cannot be written"},
      {Standin::controller, E_UNEXPECTED, Standin::at_once, L"did not start"},
  };
  int n = 0;
  const auto make = [&](const std::string& window) {
    EXPECT_TRUE(shell->create_window(hidden_window(window.c_str(), {400, 300})));
    // Each in a data folder of its own: a new environment is asked for.
    auto page = own_page(window.c_str());
    page.window = window;
    page.data_dir = std::filesystem::temp_directory_path() / ("qor-engine-" + window);
    EXPECT_TRUE(shell->add_webview(page));
    const HWND hwnd = shell->window_handle(window);
    EXPECT_TRUE(testing::pump_until([&] { return !notice_text(hwnd).empty(); })) << "no window stays white";
    return notice_text(hwnd);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    standin.fail(c.what, c.hr, c.how, 10);
    const std::wstring said = make("case" + std::to_string(n++));
    EXPECT_NE(said.find(c.says), std::wstring::npos) << std::string(said.begin(), said.end());
    EXPECT_EQ(said.find(L"Install the"), std::wstring::npos) << "a runtime is there";
    standin.fail(c.what, S_OK, Standin::at_once, 0);
  }
  // No runtime at all.
  ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\no-such-runtime");
  const std::wstring said = make("none");
  EXPECT_NE(said.find(L"Install the Evergreen WebView2 Runtime"), std::wstring::npos) << std::string(said.begin(), said.end());
}

// The engine's defaults are a browser's: accelerator keys, the status bar,
// zoom, pinch, swipe and autofill on (ICoreWebView2Settings and its later
// versions), and a `<exe>.WebView2` data folder beside the program
// (CreateCoreWebView2EnvironmentWithOptions).
TEST_F(WebView2Wiring, TheHostsOwnPagesAreNoBrowserAndHiddenWindowsDrawNothing) {
  const int sheet = add(own_page("sheet"));
  for (const char* name : {"AreBrowserAcceleratorKeysEnabled", "IsStatusBarEnabled", "IsZoomControlEnabled",
                           "IsPinchZoomEnabled", "IsSwipeNavigationEnabled", "IsGeneralAutofillEnabled",
                           "IsPasswordAutosaveEnabled", "AreDevToolsEnabled", "AreDefaultContextMenusEnabled"}) {
    EXPECT_EQ(standin.setting(sheet, name), 0) << name;
  }
  EXPECT_EQ(standin.count("setting after the first navigation"), 0) << standin.log();
  const std::string log = standin.log();
  EXPECT_EQ(log.find("(default)"), std::string::npos) << log;
  EXPECT_NE(log.find("\\app.qor.desktop.host\\WebView2 scheme qor-app"), std::string::npos) << log;

  // The window is hidden: its pages are not drawn; the panel vovi may be
  // driving is, while it is open.
  const std::string sheet_tag = "view " + std::to_string(sheet) + ": put_IsVisible ";
  const int panel = add(panel_view());
  shell->set_visible("panel", true);
  const std::string panel_tag = "view " + std::to_string(panel) + ": put_IsVisible ";
  const auto last = [&](const std::string& tag) {
    const std::string text = standin.log();
    const auto at = text.rfind(tag);
    return at == std::string::npos ? '?' : text[at + tag.size()];
  };
  EXPECT_EQ(last(sheet_tag), '0');
  EXPECT_EQ(last(panel_tag), '1');
  shell->show_window("main");
  EXPECT_EQ(last(sheet_tag), '1');
  ::ShowWindow(shell->window_handle("main"), SW_MINIMIZE);
  EXPECT_EQ(last(sheet_tag), '0');
  EXPECT_EQ(last(panel_tag), '1');
  ::ShowWindow(shell->window_handle("main"), SW_RESTORE);
  EXPECT_EQ(last(sheet_tag), '1');
  shell->set_visible("panel", false);
  EXPECT_EQ(last(panel_tag), '0');
}

// The panel's browser is started with a debugging endpoint any local user
// can reach: it exists only while the panel is used.
TEST_F(WebView2Wiring, ThePanelsBrowserRunsOnlyFromItsOpeningUntilItHasStayedClosedForTheKeepTime) {
  shell->set_hidden_keep(std::chrono::milliseconds(300));
  settle_for(100);
  const int at_rest = standin.environments_alive();
  shell::WebviewSpec panel = panel_view();
  panel.url = "";
  ASSERT_TRUE(shell->add_webview([&] {
    auto p = panel;
    p.window = "main";
    return p;
  }()));
  shell->set_visible("panel", false);
  settle_for(200);
  EXPECT_EQ(standin.count("remote-debugging-port"), 0) << "no browser before the panel opens";
  EXPECT_EQ(standin.environments_alive(), at_rest);

  const int view = standin.views();
  shell->set_visible("panel", true);
  ASSERT_TRUE(shell->navigate("panel", "https://search.qor.test/?q=qor"));
  ASSERT_TRUE(testing::pump_until([&] { return standin.source(view) == L"https://search.qor.test/?q=qor"; }));
  EXPECT_EQ(standin.count("remote-debugging-port"), 1);
  EXPECT_EQ(standin.environments_alive(), at_rest + 1);

  // Closed for a moment: kept.
  shell->set_visible("panel", false);
  settle_for(100);
  shell->set_visible("panel", true);
  settle_for(300);
  EXPECT_EQ(standin.environments_alive(), at_rest + 1);
  // Closed for longer: its browser process ends, and with it the endpoint.
  shell->set_visible("panel", false);
  ASSERT_TRUE(testing::pump_until([&] { return standin.environments_alive() == at_rest; }));
  EXPECT_NE(standin.log().find("view " + std::to_string(view) + ": Close"), std::string::npos);
  EXPECT_EQ(shell->current_url("panel"), "https://search.qor.test/?q=qor");
  // Opened again: the page it showed.
  shell->set_visible("panel", true);
  ASSERT_TRUE(testing::pump_until([&] { return standin.views() > view + 1; }));
  ASSERT_TRUE(testing::pump_until([&] { return standin.source(view + 1) == L"https://search.qor.test/?q=qor"; }));
  EXPECT_EQ(standin.count("remote-debugging-port"), 2);
  // Taken away with its window, it ends at once.
  shell->close_window("main");
  EXPECT_EQ(standin.environments_alive(), at_rest);
}

}  // namespace
}  // namespace qor::platform
