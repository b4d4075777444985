// The WebView2 wiring against the stand-in runtime the tests build: the
// engine's real loader takes it from WEBVIEW2_BROWSER_EXECUTABLE_FOLDER,
// the shell drives it as it would the engine, and the stand-in records the
// calls and raises the engine's events.

#include <gtest/gtest.h>

#include <windows.h>
#include <WebView2.h>

#include <atomic>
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
  void hold(bool on) const { get<void (*)(int)>("standin_hold_controllers")(on ? 1 : 0); }
  void finish() const { get<void (*)()>("standin_finish_controllers")(); }
  std::string settings(int view) const { return get<const char* (*)(int)>("standin_settings")(view); }
  int navigation(int view, const wchar_t* uri, bool user, bool frame = false) const {
    return get<int (*)(int, const wchar_t*, int, int)>("standin_navigation")(view, uri, user, frame);
  }
  void commit(int view, const wchar_t* uri) const { get<void (*)(int, const wchar_t*)>("standin_commit")(view, uri); }
  void completed(int view, const wchar_t* uri, bool ok, int status = 0) const {
    get<void (*)(int, const wchar_t*, int, int)>("standin_completed")(view, uri, ok, status);
  }
  int new_window(int view, const wchar_t* uri) const {
    return get<int (*)(int, const wchar_t*)>("standin_new_window")(view, uri);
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
  int download(int view, const wchar_t* suggested) const {
    return get<int (*)(int, const wchar_t*)>("standin_download")(view, suggested);
  }
  int download_outcome() const { return get<int (*)()>("standin_download_outcome")(); }
};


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

  // Adds a webview and waits for the engine to make it; its number in the stand-in.
  int add(shell::WebviewSpec setup) {
    const int before = standin.views();
    setup.window = "main";
    EXPECT_TRUE(shell->add_webview(std::move(setup)));
    EXPECT_TRUE(testing::pump_until([&] { return standin.views() > before; }));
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

  std::unique_ptr<WebView2Shell> shell;
  Standin standin;
};

TEST_F(WebView2Wiring, CallsMadeBeforeTheWebviewExistsAreMadeInOrderOnceItDoes) {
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
  standin.finish();
  const std::string log = standin.log();
  const auto at = [&](const std::string& line) { return log.find(line); };
  ASSERT_NE(at("Navigate qor-app://host/index.html\n"), std::string::npos) << log;
  EXPECT_LT(at("AddScriptToExecuteOnDocumentCreated bridge"), at("Navigate qor-app://host/index.html\n")) << log;
  EXPECT_LT(at("Navigate qor-app://host/index.html\n"), at("Navigate qor-app://host/index.html#settings")) << log;
  EXPECT_LT(at("Navigate qor-app://host/index.html#settings"), at("ExecuteScript location.hash = ''")) << log;
  EXPECT_NE(at("put_Bounds 0,0 420x640"), std::string::npos) << log;
  EXPECT_NE(at("environment for (default) scheme qor-app"), std::string::npos) << log;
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
  shell->close_window("sheet");
  EXPECT_FALSE(shell->has_window("sheet"));
  EXPECT_FALSE(shell->has_webview("sheet"));
  const int late = standin.views();
  standin.finish();
  ASSERT_EQ(standin.views(), late + 1);
  const std::string log = standin.log();
  EXPECT_NE(log.find("view " + std::to_string(late) + ": Close"), std::string::npos) << log;
  EXPECT_EQ(log.find("view " + std::to_string(late) + ": Navigate"), std::string::npos) << log;

  // Made again under its label, the new one is not taken for the late one.
  standin.hold(false);
  ASSERT_TRUE(shell->create_window(window));
  const int again = standin.views();
  ASSERT_TRUE(shell->add_webview(sheet()));
  ASSERT_TRUE(testing::pump_until([&] { return standin.views() > again; }));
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
  EXPECT_NE(standin.settings(service).find("IsWebMessageEnabled=0"), std::string::npos);
  EXPECT_NE(standin.settings(sheet).find("IsWebMessageEnabled=1"), std::string::npos);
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

TEST_F(WebView2Wiring, NavigationsAreDecidedForThePageItselfAndNewWindowsAreRouted) {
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

  EXPECT_EQ(standin.new_window(service, L"https://other.example/new"), 1) << "no window is made";
  EXPECT_EQ(new_windows, std::vector<std::string>{"https://other.example/new"});
}

TEST_F(WebView2Wiring, ASiteThatCannotBeReachedShowsTheHostsPageStandingForItsAddress) {
  std::vector<std::string> committed;
  std::vector<std::pair<std::string, std::string>> unreachable;
  std::vector<shell::LoadFailure> failures;
  shell::WebviewSpec app = service_view();
  app.on_committed = [&](const std::string& url) { committed.push_back(url); };
  app.unreachable_page = [&](const std::string& url, const std::string& why, shell::LoadFailure failure) {
    unreachable.emplace_back(url, why);
    failures.push_back(failure);
    return std::optional<std::string>("<p>qor cannot reach its service</p>");
  };
  const int service = add(app);
  // A cancelled load is no failure to show.
  standin.completed(service, L"https://app.qor.test/", false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  EXPECT_TRUE(unreachable.empty());
  standin.completed(service, L"https://app.qor.test/", false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED);
  ASSERT_EQ(unreachable.size(), 1u);
  EXPECT_EQ(unreachable[0].first, "https://app.qor.test/");
  EXPECT_NE(standin.log().find("view 0: NavigateToString"), std::string::npos);
  // The host's page commits in the engine as a blank document; for the
  // service's view it stands for the address that failed, so the rules do
  // not take it for a page that left the service.
  standin.commit(service, L"about:blank");
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0], "https://app.qor.test/");

  // A refused certificate is the host's page too, never the engine's, whose
  // page offers to go on to the site.
  standin.completed(service, L"https://app.qor.test/", false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID);
  ASSERT_EQ(unreachable.size(), 2u);
  EXPECT_EQ(failures, (std::vector<shell::LoadFailure>{shell::LoadFailure::unreachable, shell::LoadFailure::untrusted}));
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

TEST_F(WebView2Wiring, ADownloadAsksWhereToSaveAndACancelledQuestionCancelsIt) {
  shell::WebviewSpec panel;
  panel.label = "panel";
  panel.url = "https://search.qor.test/";
  panel.kind = shell::WebviewKind::browser_panel;
  const int view = add(panel);
  EXPECT_NE(standin.settings(view).find("IsPasswordAutosaveEnabled=1"), std::string::npos);
  EXPECT_NE(standin.settings(view).find("IsGeneralAutofillEnabled=1"), std::string::npos);
  EXPECT_NE(standin.log().find("--remote-debugging-port=0"), std::string::npos) << "the panel's own browser arguments";

  EXPECT_EQ(standin.download(view, L"C:\\Users\\x\\Downloads\\report.pdf"), 1) << "held for the user's answer";
  EXPECT_EQ(standin.download_outcome(), -1);
  // The user closes the save dialog without choosing.
  std::atomic<bool> closed{false};
  std::thread user([&] {
    for (int i = 0; i < 500 && !closed; ++i) {
      if (HWND dialog = ::FindWindowW(L"#32770", L"Save a file")) {
        ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        closed = true;
      }
      ::Sleep(20);
    }
  });
  EXPECT_TRUE(testing::pump_until([&] { return standin.download_outcome() != -1; }, 15000));
  user.join();
  EXPECT_TRUE(closed) << "a save dialog was shown";
  EXPECT_EQ(standin.download_outcome(), 0) << "cancelled";
}

}  // namespace
}  // namespace qor::platform
