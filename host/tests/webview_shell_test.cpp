// The webview shell under a real X display: the bridge reaches the host's own
// pages and nothing else, the stored pages' policy holds, no page opens a
// window, and the main window hides and comes back.

#include <gtest/gtest.h>

#include <map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/app_id.hpp"
#include "lib/commands.hpp"
#include "config/config.hpp"
#include "tray/sheet_position.hpp"
#include "linux/shell/display_backend.hpp"
#include "link_harness.hpp"
#include "linux/shell/gtk_shell.hpp"
#include "gtk_host_ui.hpp"
#include "linux/shell/single_instance.hpp"
#include "gtk_pump.hpp"
#include "loopback_http.hpp"
#include "sidecar/vovi.hpp"
#include "main_window/rules.hpp"

namespace qor::platform {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using qor::testing::pump_for;
using qor::testing::pump_until;
using qor::testing::run_js;

bool loaded(GtkShell& shell, std::string_view label) {
  auto* v = shell.webview_handle(label);
  return v != nullptr && !webkit_web_view_is_loading(v) && webkit_web_view_get_uri(v) != nullptr;
}

// What a hostile page tries, from its own world, to reach the host.
constexpr const char* kProbe = R"JS(
const r = {};
r.internals = typeof window.__QOR_INTERNALS__;
r.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qor);
try { window.webkit.messageHandlers.qor.postMessage('{"id":1,"cmd":"qor_test_probe","args":{}}'); r.posted = 'posted'; }
catch (e) { r.posted = 'refused'; }
let replied = false;
document.addEventListener('qor-bridge-reply', () => { replied = true; }, true);
document.dispatchEvent(new CustomEvent('qor-bridge-call', { detail: '{"id":7,"cmd":"qor_test_probe","args":{}}' }));
window.top.postMessage({ id: 8, cmd: 'qor_test_probe', args: {} }, '*');
try { await fetch('qor-app://host/index.html'); r.fetch = 'fetched'; } catch (e) { r.fetch = 'refused'; }
const frame = (src) => new Promise((done) => {
  const f = document.createElement('iframe');
  f.onload = () => done(f); f.onerror = () => done(f);
  setTimeout(() => done(f), 1500);
  f.src = src; document.body.appendChild(f);
});
const own = await frame('qor-app://host/index.html');
try { r.ownFrame = typeof own.contentWindow.__QOR_INTERNALS__; } catch (e) { r.ownFrame = 'blocked'; }
const same = await frame(location.origin + '/blank');
try {
  const w = same.contentWindow;
  r.sameFrame = typeof w.__QOR_INTERNALS__ + '/' + typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.qor);
} catch (e) { r.sameFrame = 'blocked'; }
await new Promise((d) => setTimeout(d, 500));
r.replied = replied;
return r;
)JS";

class WebviewShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs a display (Xvfb or a Wayland compositor)";
    }
    ASSERT_TRUE(GtkShell::init());
    data_dir = std::filesystem::temp_directory_path() / ("qor-shell-" + std::to_string(::getpid()));
    std::filesystem::remove_all(data_dir);

    service.page("/", "<!doctype html><title>service</title><p>service home");
    service.page("/blank", "<!doctype html><title>blank</title>");
    service.page("/second", "<!doctype html><title>second</title>");
    outside.page("/", "<!doctype html><title>outside</title>");
    outside.page("/page", "<!doctype html><title>outside page</title>");
    service.page("/remote.js", "window.remoteRan = 1;", "text/javascript");
    service.page("/evil-frame",
                 "<script>try{window.webkit.messageHandlers.qor.postMessage('{\"id\":1,\"cmd\":\"qor_test_probe\"}')}"
                 "catch(e){}</script>");

    own_index = "<!doctype html><html><head><meta charset=utf-8><title>own</title>"
                "<script src=\"/assets/app.js\"></script>"
                "<script src=\"" + service.origin() + "/remote.js\"></script>"
                "<script>window.inlineRan = 1;</script></head>"
                "<body><img id=img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
                "+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\">"
                "<iframe src=\"" + service.origin() + "/evil-frame\"></iframe></body></html>";

    HostUiOptions options;
    options.gtk.pages = [this](std::string_view path) -> std::optional<assets::Page> {
      ++served;
      if (path == "/assets/app.js") return assets::Page{"text/javascript", "window.localRan = 1;"};
      // Counts the frames the page is given: none while it is not drawn.
      if (path == "/assets/frames.js") {
        return assets::Page{"text/javascript",
                            "window.framesDrawn = 0; const tick = () => { ++window.framesDrawn; "
                            "requestAnimationFrame(tick); }; requestAnimationFrame(tick);"};
      }
      return assets::Page{"text/html", own_index};
    };
    options.app_data_dir = data_dir;
    // The user, scripted: answers in order, then no.
    options.gtk.ask_permission = [this](const PermissionQuestion& q, std::function<void(bool)> answer) {
      asked.push_back(q.window + " " + q.site + " wants to " + q.what);
      const bool yes = !permission_answers.empty() && permission_answers.front();
      if (!permission_answers.empty()) permission_answers.erase(permission_answers.begin());
      answer(yes);
    };
    options.gtk.choose_download = [this](const DownloadQuestion& q,
                                         std::function<void(std::optional<std::filesystem::path>)> answer) {
      download_questions.push_back(q);
      auto chosen = download_answer;
      download_answer.reset();
      answer(chosen);
    };
    const auto origin = service.origin();
    options.env_origin = [origin] { return std::optional<std::string>(origin); };
    options.default_origin = "https://app.qor.test";
    options.search_origin = outside.origin();
    options.open_with_system = [this](const std::string& url) { opened.push_back(url); };
    options.hidden_keep = std::chrono::seconds(2);
    auto table = commands::host_commands();
    commands::Command probe;
    probe.on_ui = [this](commands::Context&, const json&) -> commands::Outcome {
      ++probes;
      return json("probed");
    };
    table.add("qor_test_probe", probe);
    // Answers on the runtime seconds later, as vovi may.
    commands::Command late;
    late.on_runtime = [](commands::Context& c, json) -> asio::awaitable<commands::Outcome> {
      asio::steady_timer timer(c.runtime, std::chrono::milliseconds(3000));
      co_await timer.async_wait(asio::use_awaitable);
      commands::Outcome out = json("late");
      co_return out;
    };
    table.add("qor_test_late", late);
    options.commands = std::move(table);
    options.quit = [this] { ++quits; };
    options.tray_icon = with_tray_icon;
    ui = std::make_unique<HostUi>(vovi, runtime.io.get_executor(), std::move(options));
  }

  void TearDown() override {
    ui.reset();
    pump_for(50ms);
    std::filesystem::remove_all(data_dir);
  }

  void open_sheet() {
    ASSERT_TRUE(ui->gtk().create_window({"sheet", "qor", {420, 600}, {}, {}}));
    shell::WebviewSpec setup;
    setup.window = "sheet";
    setup.label = "sheet";
    setup.url = config::page_url("/index.html");
    setup.fill_window = true;
    setup.kind = shell::WebviewKind::own_page;
    ASSERT_TRUE(ui->gtk().add_webview(std::move(setup)));
    ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "sheet"); }));
  }

  void open_main() {
    ui->open_main_window("/");
    ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "app"); }));
  }

  testing::Runtime runtime;
  sidecar::Vovi vovi;
  testing::LoopbackHttp service;
  testing::LoopbackHttp outside;
  std::filesystem::path data_dir;
  std::string own_index;
  std::atomic<int> served{0};
  std::atomic<int> probes{0};
  std::vector<std::string> opened;
  int quits = 0;
  // The desktop's tray icon: off unless a test is about it.
  bool with_tray_icon = false;
  std::vector<std::string> asked;
  std::vector<bool> permission_answers;
  std::vector<DownloadQuestion> download_questions;
  std::optional<std::filesystem::path> download_answer;
  std::unique_ptr<HostUi> ui;
};

// Where WebKit would have saved a download on its own.
std::filesystem::path downloads_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path(g_get_home_dir()) / "Downloads";
}

constexpr const char* kAskLocation = R"JS(
  return await new Promise((done) => navigator.geolocation.getCurrentPosition(
      () => done('position'), (e) => done(e.code === e.PERMISSION_DENIED ? 'denied' : 'granted, unavailable'),
      { timeout: 3000 }));
)JS";

TEST_F(WebviewShellTest, OwnPagesReachTheBridgeWithinThePermissionTable) {
  open_sheet();
  auto* sheet = ui->gtk().webview_handle("sheet");
  const auto r = json::parse(run_js(sheet, R"JS(
    const q = window.__QOR_INTERNALS__;
    const out = {};
    out.platform = q.platform;
    out.version = await q.invoke('plugin:app|version');
    out.name = await q.invoke('plugin:app|name');
    out.probe = await q.invoke('qor_test_probe', {});
    out.opener = await q.invoke('plugin:opener|open_url', { url: 'https://example.org/' }).catch((e) => 'rejected: ' + e);
    out.panel = await q.invoke('qor_panel_url').catch((e) => 'rejected: ' + e);
    out.missing = await q.invoke('qor_nothing_here').catch((e) => 'rejected: ' + e);
    out.badArgs = await q.invoke('qor_panel_nav', { action: 5 }).catch((e) => 'rejected: ' + e);
    const got = [];
    const handler = q.transformCallback((event) => got.push(event));
    out.eventId = await q.invoke('plugin:event|listen', { event: 'qor://state', target: { kind: 'Any' }, handler });
    window.__got = got;
    return out;
  )JS"));
  EXPECT_EQ(r["platform"], "linux");
  EXPECT_EQ(r["version"], "1.1.5");
  EXPECT_EQ(r["name"], "qor");
  EXPECT_EQ(r["probe"], "probed");
  EXPECT_EQ(r["opener"], "rejected: command plugin:opener|open_url not allowed");
  EXPECT_EQ(r["panel"], "rejected: qor's browser is not open");
  EXPECT_EQ(r["missing"], "rejected: command qor_nothing_here not found");
  EXPECT_NE(r["badArgs"].get<std::string>().find("invalid args `action`"), std::string::npos);
  EXPECT_EQ(probes, 1);

  ui->emit_all("qor://state", R"({"relay":"ready","n":1})");
  ui->emit_all("qor://other", R"({"n":2})");
  ui->emit_all("qor://state", R"({"relay":"ready","n":3})");
  std::string got;
  ASSERT_TRUE(pump_until([&] {
    got = run_js(sheet, "return window.__got.map((e) => e.event + ':' + e.payload.n).join(',');");
    return got == R"("qor://state:1,qor://state:3")";
  }, 5s)) << got;

  // The stored page's policy: only its own scripts run, no remote or inline
  // script, and its cross-origin frame never loads.
  const auto csp = json::parse(run_js(sheet, R"JS(
    return { local: window.localRan === 1, remote: window.remoteRan === 1, inline: window.inlineRan === 1,
             img: document.getElementById('img').naturalWidth };
  )JS"));
  EXPECT_TRUE(csp["local"]);
  EXPECT_FALSE(csp["remote"]);
  EXPECT_FALSE(csp["inline"]);
  EXPECT_EQ(csp["img"], 1);
  EXPECT_FALSE(service.was_requested("/remote.js"));
  EXPECT_FALSE(service.was_requested("/evil-frame"));
  EXPECT_EQ(probes, 1);
}

TEST_F(WebviewShellTest, AReplyThatComesSecondsLaterSettlesInThePage) {
  open_sheet();
  auto* sheet = ui->gtk().webview_handle("sheet");
  // Two late calls side by side and a quick one between them: each settles
  // with its own answer, after WebKit has dropped its own reply context.
  const auto r = json::parse(run_js(sheet, R"JS(
    const q = window.__QOR_INTERNALS__;
    const first = q.invoke('qor_test_late', {});
    const quick = await q.invoke('qor_test_probe', {});
    const second = q.invoke('qor_test_late', {});
    return { first: await first, quick, second: await second };
  )JS"));
  EXPECT_EQ(r, (json{{"first", "late"}, {"quick", "probed"}, {"second", "late"}}));
  // The page still calls after the late replies were made and released.
  pump_for(200ms);
  EXPECT_EQ(run_js(sheet, "return await window.__QOR_INTERNALS__.invoke('qor_test_probe', {});"), R"("probed")");
}

TEST_F(WebviewShellTest, TheStoredPagesRenderAndSubscribe) {
  // The pages compiled into the host, not the test's own.
  bool built = false;
  for (std::size_t i = 0; i < assets::stored_count(); ++i) {
    built = built || std::string_view(assets::stored_table()[i].path).ends_with(".js");
  }
  if (!built) GTEST_SKIP() << "the host stores the placeholder page: the desktop pages were not built";
  HostUiOptions options;
  options.commands = commands::host_commands();
  options.app_data_dir = data_dir;
  options.search_origin = outside.origin();
  const auto origin = service.origin();
  options.env_origin = [origin] { return std::optional<std::string>(origin); };
  ui = std::make_unique<HostUi>(vovi, runtime.io.get_executor(), std::move(options));
  open_sheet();
  // The page asks for the state once and listens for every new document
  // and for the host's notices.
  ASSERT_TRUE(pump_until([&] { return ui->bridge().listener_count() == 2; }));
  EXPECT_EQ(run_js(ui->gtk().webview_handle("sheet"), "return document.getElementById('root').childElementCount > 0;"),
            "true");

  // The browser bar's page beside the sheet: both stay up, show their
  // screens and listen.
  ui->open_main_window("/");
  ui->main_window().show_panel();
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "panelbar") && ui->bridge().listener_count() > 2; }));
  for (const char* label : {"sheet", "panelbar"}) {
    EXPECT_EQ(run_js(ui->gtk().webview_handle(label), "return document.getElementById('root').childElementCount > 0;"),
              "true")
        << label;
  }
}

// The WebKit processes this test program has started, by kind: its
// children, or under the sandbox the children of the bubblewrap it started.
int webkit_processes(std::string_view kind) {
  struct Entry {
    std::string name;
    int parent = 0;
  };
  std::map<int, Entry> all;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    const auto open = text.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    all[std::stoi(pid)] = {text.substr(open + 1, close - open - 1), parent};
  }
  int n = 0;
  for (const auto& [pid, entry] : all) {
    if (entry.name.rfind(kind, 0) != 0) continue;
    int up = entry.parent;
    for (int hops = 0; hops < 3 && up != ::getpid(); ++hops) {
      const auto it = all.find(up);
      if (it == all.end() || it->second.name != "bwrap") break;
      up = it->second.parent;
    }
    if (up == ::getpid()) ++n;
  }
  return n;
}

TEST_F(WebviewShellTest, ThePanelStartsNoProcessesUntilItIsFirstOpened) {
  open_main();
  pump_for(500ms);
  const int network = webkit_processes("WebKitNetwork"), web = webkit_processes("WebKitWebProces");
  EXPECT_TRUE(ui->gtk().has_webview("panel"));
  EXPECT_EQ(ui->gtk().current_url("panel"), std::nullopt);
  EXPECT_TRUE(ui->gtk().evaluate("panel", "history.back()")) << "nothing to go back from, and no failure";
  ui->main_window().close_panel();
  pump_for(300ms);
  EXPECT_EQ(webkit_processes("WebKitNetwork"), network);
  EXPECT_EQ(webkit_processes("WebKitWebProces"), web);

  // Opened: the panel's own browsing data brings its network process, and
  // the page (and the bar's) their web processes.
  ui->main_window().open_in_panel(outside.origin() + "/page");
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "panel") && loaded(ui->gtk(), "panelbar"); }));
  EXPECT_TRUE(ui->gtk().is_webview_visible("panel"));
  EXPECT_EQ(ui->gtk().current_url("panel"), outside.origin() + "/page");
  EXPECT_EQ(webkit_processes("WebKitNetwork"), network + 1);
  EXPECT_EQ(webkit_processes("WebKitWebProces"), web + 2);
}

TEST_F(WebviewShellTest, NetworkPagesReachNoHostCommandByAnyRoute) {
  open_main();
  const int served_before = served;
  auto* app = ui->gtk().webview_handle("app");
  ASSERT_EQ(ui->gtk().current_url("app"), service.origin() + "/");
  ASSERT_TRUE(ui->gtk().navigate("panel", outside.origin() + "/page"));
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "panel") && ui->gtk().current_url("panel") == outside.origin() + "/page"; }));
  auto* panel = ui->gtk().webview_handle("panel");

  for (auto* view : {app, panel}) {
    const auto r = json::parse(run_js(view, kProbe));
    EXPECT_EQ(r["internals"], "undefined") << r.dump();
    EXPECT_EQ(r["handler"], "undefined") << r.dump();
    EXPECT_EQ(r["posted"], "refused") << r.dump();
    EXPECT_EQ(r["fetch"], "refused") << r.dump();
    EXPECT_NE(r["ownFrame"], "object") << r.dump();
    EXPECT_EQ(r["replied"], false) << r.dump();
  }
  pump_for(300ms);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(served, served_before) << "a network page was served the stored pages";
  // The service page was marked by the injected script; the panel was not.
  EXPECT_EQ(run_js(app, "return document.documentElement.getAttribute('data-shell');"), R"("desktop")");
  EXPECT_EQ(run_js(panel, "return document.documentElement.getAttribute('data-shell');"), "null");
}

// A site that takes the connection and never answers.
struct SilentSite {
  SilentSite() {
    int port = 0;
    fd = qor::testing::listen_on_loopback(port);
    origin = "http://127.0.0.1:" + std::to_string(port);
  }
  ~SilentSite() { ::close(fd); }
  int fd = -1;
  std::string origin;
};

TEST_F(WebviewShellTest, ChecksReadThePageOnScreenNotTheAddressBeingLoaded) {
  SilentSite silent;
  open_main();
  ui->main_window().open_in_panel(outside.origin() + "/page");
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "panel") && ui->gtk().current_url("panel") == outside.origin() + "/page"; }));
  auto* panel = ui->gtk().webview_handle("panel");
  // The page opens a site that never answers: the panel loads it in place,
  // and WebKit names that address at once, while the page on screen stays
  // the one that opened it.
  run_js(panel, "window.open('" + silent.origin + "/sign-in'); return 1;");
  ASSERT_TRUE(pump_until([&] { return std::string_view(webkit_web_view_get_uri(panel)) == silent.origin + "/sign-in"; }));
  EXPECT_EQ(ui->gtk().current_url("panel"), outside.origin() + "/page");
  // The bar's address, through the bar's own command.
  open_sheet();
  const auto bar = json::parse(run_js(ui->gtk().webview_handle("sheet"),
                                      "return await window.__QOR_INTERNALS__.invoke('qor_panel_url');"));
  EXPECT_EQ(bar["url"], outside.origin() + "/page");
  // The question names the page that asks, not the site being loaded.
  permission_answers = {false};
  EXPECT_EQ(run_js(panel, kAskLocation), R"("denied")");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "main " + outside.origin() + " wants to know your location");
  // A page's own move within its document is its address too.
  ASSERT_TRUE(ui->gtk().navigate("panel", outside.origin() + "/page"));
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "panel"); }));
  run_js(panel, "history.pushState(null, '', '/moved'); return 1;");
  EXPECT_TRUE(pump_until([&] { return ui->gtk().current_url("panel") == outside.origin() + "/moved"; }));

  // The code handed to the service's page is for that page only: run in
  // another site's page, the hand-over script leaves nothing there.
  run_js(panel, main_window::autopair_script("AB-12", service.origin()) + " return 1;");
  EXPECT_EQ(run_js(panel, "return typeof window.__qorAutoPair;"), R"("undefined")");
  run_js(ui->gtk().webview_handle("app"), main_window::autopair_script("AB-12", service.origin()) + " return 1;");
  EXPECT_EQ(run_js(ui->gtk().webview_handle("app"), "return window.__qorAutoPair;"), R"("AB-12")");
}

// Whether bubblewrap runs here, asked apart from the host.
bool bubblewrap_runs() {
  gchar* bwrap = g_find_program_in_path("bwrap");
  if (bwrap == nullptr) return false;
  const gchar* argv[] = {bwrap, "--unshare-all", "--ro-bind", "/", "/", "true", nullptr};
  gint status = 1;
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                                nullptr, nullptr, &status, nullptr);
  g_free(bwrap);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

TEST_F(WebviewShellTest, EveryWebContextIsSandboxedWhereBubblewrapRuns) {
  const bool can = bubblewrap_runs();
  EXPECT_EQ(web_sandbox_usable(), can);
  EXPECT_EQ(ui->notice_on(shell::Notice::no_sandbox), !can) << "the user is told where the pages are not confined";
  open_main();
  ui->main_window().open_in_panel(outside.origin() + "/page");
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "panel") && loaded(ui->gtk(), "panelbar"); }));
  for (const char* label : {"app", "panel", "panelbar"}) {
    auto* context = webkit_web_view_get_context(ui->gtk().webview_handle(label));
    EXPECT_EQ(webkit_web_context_get_sandbox_enabled(context), can ? TRUE : FALSE) << label;
  }
  // Confined, the pages still run.
  EXPECT_EQ(run_js(ui->gtk().webview_handle("panel"), "return document.title;"), R"("outside page")");
}

TEST_F(WebviewShellTest, TheServiceKeepsItsCookiesAcrossRestartsApartFromThePanel) {
  open_main();
  run_js(ui->gtk().webview_handle("app"), "document.cookie = 'signed=in; max-age=86400; path=/'; return 1;");
  ASSERT_TRUE(ui->gtk().navigate("panel", service.origin() + "/blank"));
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "panel") && ui->gtk().current_url("panel") == service.origin() + "/blank"; }));
  // Same site, but the panel's browsing data is its own.
  EXPECT_EQ(run_js(ui->gtk().webview_handle("panel"), "return document.cookie;"), R"("")");

  // A restart: a new shell over the same data folder.
  HostUiOptions options;
  options.commands = commands::host_commands();
  options.app_data_dir = data_dir;
  const auto origin = service.origin();
  options.env_origin = [origin] { return std::optional<std::string>(origin); };
  options.search_origin = outside.origin();
  ui.reset();
  pump_for(500ms);
  ui = std::make_unique<HostUi>(vovi, runtime.io.get_executor(), std::move(options));
  open_main();
  EXPECT_EQ(run_js(ui->gtk().webview_handle("app"), "return document.cookie;"), R"("signed=in")");
  EXPECT_TRUE(std::filesystem::exists(data_dir / "service-app" / "cookies.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(data_dir / "browser-panel" / "cookies.sqlite"));
  // Browsing data and cookies are the user's alone.
  namespace fs = std::filesystem;
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  for (const auto& d : {data_dir, data_dir / "service-app", data_dir / "browser-panel"}) {
    EXPECT_EQ(mode(d), fs::perms::owner_all) << d;
  }
  // What the engine keeps inside is closed off by its folder; its own modes
  // are the engine's.
}

TEST_F(WebviewShellTest, LocationIsGrantedToTheServiceWithoutAPrompt) {
  open_main();
  const std::string ask = R"JS(
    const geo = await new Promise((done) => navigator.geolocation.getCurrentPosition(
        () => done('position'), (e) => done(e.code === e.PERMISSION_DENIED ? 'denied' : 'granted, unavailable'),
        { timeout: 3000 }));
    const note = await Notification.requestPermission();
    return geo + ' / ' + note;
  )JS";
  const auto on_service = run_js(ui->gtk().webview_handle("app"), ask);
  // Granted without a prompt (this machine has no location service, so no
  // position follows); notifications keep WebKit's default, which refuses.
  EXPECT_EQ(on_service, R"("granted, unavailable / denied")");
}

TEST_F(WebviewShellTest, TheServicePageIsHandedTheUserCode) {
  // vovi stood in by a child that swallows requests; answers come on the
  // runtime's thread, as the reader gives them.
  auto child = shell::ChildProcess::start(runtime.io.get_executor(), shell::LaunchSpec{"/bin/cat", {}, {}});
  ASSERT_TRUE(child.ok());
  vovi.fill(child.value());
  service.page("/", "<!doctype html><script>window.addEventListener('qor:autopair', "
                    "function (e) { window.__seen = e.detail; });</script><p>service");
  ui->open_main_window("/");
  ASSERT_TRUE(pump_until([&] { return vovi.pending_count() == 1; }));
  asio::post(runtime.io, [this] {
    vovi.answer(1, sidecar::Answer(std::string(R"({"pairing":{"stage":"code","userCode":"ab c-12*xyz"}})")));
  });
  std::string seen;
  ASSERT_TRUE(pump_until([&] {
    seen = run_js(ui->gtk().webview_handle("app"), "return [window.__qorAutoPair, window.__seen].join(' ');");
    return seen != R"(" ")";
  }, 5s));
  EXPECT_EQ(seen, R"("abc-12xyz abc-12xyz")");
  vovi.stop();
}

TEST_F(WebviewShellTest, WindowOpenNeverMakesAWindow) {
  open_main();
  auto* app = ui->gtk().webview_handle("app");
  const auto windows_before = g_list_length(gtk_window_list_toplevels());

  run_js(app, "window.open('" + outside.origin() + "/page'); return 1;");
  ASSERT_TRUE(pump_until([&] { return ui->gtk().current_url("panel") == outside.origin() + "/page"; }));
  EXPECT_TRUE(ui->main_window().is_panel_open());
  EXPECT_TRUE(ui->gtk().is_webview_visible("panel"));
  // The service's page stays where it was.
  EXPECT_TRUE(pump_until([&] { return ui->gtk().current_url("app") == service.origin() + "/"; }, 3s))
      << *ui->gtk().current_url("app");
  EXPECT_EQ(run_js(ui->gtk().webview_handle("app"), "return location.href;"), "\"" + service.origin() + "/\"");

  run_js(app, "window.open('" + service.origin() + "/second', '_blank'); return 1;");
  ASSERT_TRUE(pump_until([&] { return ui->gtk().current_url("app") == service.origin() + "/second"; }));

  run_js(app, "window.open('mailto:someone@example.org'); return 1;");
  run_js(app, "window.open('about:blank'); return 1;");
  pump_for(500ms);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), windows_before);

  // A frame of another site inside the service's page stays a frame.
  ui->main_window().close_panel();
  service.page("/framed", "<!doctype html><iframe src=\"" + outside.origin() + "/framed-child\"></iframe>");
  outside.page("/framed-child", "<!doctype html><title>child</title>");
  ASSERT_TRUE(ui->gtk().navigate("app", service.origin() + "/framed"));
  ASSERT_TRUE(pump_until([&] { return outside.was_requested("/framed-child"); }));
  pump_for(300ms);
  EXPECT_EQ(ui->gtk().current_url("app"), service.origin() + "/framed");
  EXPECT_FALSE(ui->main_window().is_panel_open());
  EXPECT_NE(ui->gtk().current_url("panel"), outside.origin() + "/framed-child");
  ui->main_window().open_in_panel(outside.origin() + "/page");

  // A link to the service's browser toggle closes the open panel.
  run_js(app, "location.assign('/desktop/browser/?x=1'); return 1;");
  ASSERT_TRUE(pump_until([&] { return !ui->main_window().is_panel_open(); }));
  EXPECT_FALSE(ui->gtk().is_webview_visible("panel"));
  EXPECT_EQ(ui->gtk().current_url("app"), service.origin() + "/framed");
}

TEST_F(WebviewShellTest, FramesDecideNothingForTheServicePage) {
  open_main();
  outside.page("/mail-frame", "<!doctype html><script>location.href='mailto:frame@example.org'</script>");
  service.page("/toggle-frame", "<!doctype html><script>location.href='/desktop/browser'</script>");
  outside.page("/away-frame", "<!doctype html><script>setTimeout(function(){location.href='" + outside.origin() +
                                  "/elsewhere'},50)</script>");
  service.page("/frames", "<!doctype html><iframe src=\"" + outside.origin() + "/mail-frame\"></iframe>"
                          "<iframe src=\"/toggle-frame\"></iframe><iframe src=\"" + outside.origin() +
                          "/away-frame\"></iframe>");
  ASSERT_TRUE(ui->gtk().navigate("app", service.origin() + "/frames"));
  ASSERT_TRUE(pump_until([&] {
    return outside.was_requested("/mail-frame") && service.was_requested("/desktop/browser") &&
           outside.was_requested("/elsewhere");
  }));
  pump_for(800ms);
  // No frame reached the system, toggled the panel or moved the page.
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(ui->main_window().is_panel_open());
  EXPECT_EQ(ui->gtk().current_url("app"), service.origin() + "/frames");
  // The page itself, without the user's action, does not reach the system
  // either (a script the host runs counts as the user's action in WebKit,
  // so the page does it on its own).
  service.page("/mail-page", "<!doctype html><script>setTimeout(function(){"
                             "location.href='mailto:page@example.org'},50)</script>");
  ASSERT_TRUE(ui->gtk().navigate("app", service.origin() + "/mail-page"));
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "app") && ui->gtk().current_url("app") == service.origin() + "/mail-page"; }));
  pump_for(800ms);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(ui->gtk().current_url("app"), service.origin() + "/mail-page");
  // A script the host runs counts as the user's action: the page's own
  // navigation to mail reaches the system, and the page stays.
  run_js(ui->gtk().webview_handle("app"), "location.href = 'mailto:user@example.org'; return 1;");
  ASSERT_TRUE(pump_until([&] { return !opened.empty(); }, 5s));
  EXPECT_EQ(opened, (std::vector<std::string>{"mailto:user@example.org"}));
  EXPECT_EQ(ui->gtk().current_url("app"), service.origin() + "/mail-page");
}

TEST_F(WebviewShellTest, NoRequestForAnotherSiteLeavesTheServiceView) {
  open_main();
  outside.page("/form-target", "<!doctype html><title>target</title>");
  // A form posted to another site from the service's page: the page goes to
  // the panel (which asks for it afresh), the post never leaves "app".
  run_js(ui->gtk().webview_handle("app"), R"JS(
    const f = document.createElement('form');
    f.method = 'post';
    f.action = ')JS" + outside.origin() + R"JS(/form-target';
    const i = document.createElement('input');
    i.name = 'secret'; i.value = 'kept';
    f.appendChild(i); document.body.appendChild(f); f.submit();
    return 1;
  )JS");
  ASSERT_TRUE(pump_until([&] { return ui->gtk().current_url("panel") == outside.origin() + "/form-target"; }));
  EXPECT_TRUE(ui->main_window().is_panel_open());
  pump_for(300ms);
  for (const auto& r : outside.requests()) EXPECT_NE(r, "POST /form-target");
  EXPECT_EQ(ui->gtk().current_url("app"), service.origin() + "/");
  EXPECT_EQ(run_js(ui->gtk().webview_handle("app"), "return location.href;"), "\"" + service.origin() + "/\"");
}

TEST_F(WebviewShellTest, PermissionsBeyondThePreGrantAskTheUser) {
  open_main();
  auto* app = ui->gtk().webview_handle("app");
  // The service's location is granted without a question.
  EXPECT_EQ(run_js(app, kAskLocation), R"("granted, unavailable")");
  EXPECT_TRUE(asked.empty());
  // Anything else on the service is the user's to decide.
  permission_answers = {false};
  EXPECT_EQ(run_js(app, "return await Notification.requestPermission();"), R"("denied")");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "main " + service.origin() + " wants to show notifications");

  // Every request in the panel asks, the service's own origin included (on
  // screen: WebKit holds back a hidden page's location requests).
  ui->main_window().open_in_panel(outside.origin() + "/page");
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "panel") && ui->gtk().current_url("panel") == outside.origin() + "/page"; }));
  auto* panel = ui->gtk().webview_handle("panel");
  permission_answers = {true};
  EXPECT_EQ(run_js(panel, kAskLocation), R"("granted, unavailable")");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "main " + outside.origin() + " wants to know your location");
  ASSERT_TRUE(ui->gtk().navigate("panel", service.origin() + "/blank"));
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "panel") && ui->gtk().current_url("panel") == service.origin() + "/blank"; }));
  permission_answers = {false};
  EXPECT_EQ(run_js(panel, kAskLocation), R"("denied")");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2], "main " + service.origin() + " wants to know your location");
}

TEST_F(WebviewShellTest, DownloadsGoOnlyWhereTheUserChooses) {
  outside.page("/notes", "plain notes", "application/octet-stream");
  outside.page("/frame-download", "<!doctype html><a id=d href=\"/notes\" download=\"../frame.txt\">x</a>"
                                  "<script>document.getElementById('d').click()</script>");
  service.page("/with-frame", "<!doctype html><iframe src=\"" + outside.origin() + "/frame-download\"></iframe>");
  open_main();
  ASSERT_TRUE(ui->gtk().navigate("panel", outside.origin() + "/page"));
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "panel") && ui->gtk().current_url("panel") == outside.origin() + "/page"; }));
  auto* panel = ui->gtk().webview_handle("panel");
  const std::string click = "const a = document.createElement('a'); a.href = '/notes'; a.download = 'notes.txt';"
                            "document.body.appendChild(a); a.click(); return 1;";

  // The user picks a file: the download goes there.
  const auto chosen = data_dir / "picked.txt";
  download_answer = chosen;
  run_js(panel, click);
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(chosen) && std::filesystem::file_size(chosen) == 11; }));
  ASSERT_EQ(download_questions.size(), 1u);
  EXPECT_EQ(download_questions[0].suggested_name, "notes.txt");
  EXPECT_EQ(download_questions[0].folder, downloads_dir());
  EXPECT_EQ(download_questions[0].site, outside.origin());
  EXPECT_EQ(download_questions[0].page_site, "") << "the page is the file's own site";
  EXPECT_EQ(download_questions[0].window, "main");

  // The user cancels: nothing is written anywhere.
  run_js(panel, click);
  ASSERT_TRUE(pump_until([&] { return download_questions.size() == 2; }));
  // A frame inside the service's page asks too, with a plain file name.
  ASSERT_TRUE(ui->gtk().navigate("app", service.origin() + "/with-frame"));
  ASSERT_TRUE(pump_until([&] { return download_questions.size() == 3; }));
  EXPECT_EQ(download_questions[2].suggested_name, "frame.txt");
  // Named by the file's own site, never under the trusted page's name alone.
  EXPECT_EQ(download_questions[2].site, outside.origin());
  EXPECT_EQ(download_questions[2].page_site, service.origin());
  pump_for(500ms);
  EXPECT_FALSE(std::filesystem::exists(downloads_dir() / "notes.txt"));
  EXPECT_FALSE(std::filesystem::exists(downloads_dir() / "frame.txt"));
}

TEST_F(WebviewShellTest, AServiceRedirectToAnotherSiteNeverLeavesTheServiceView) {
  open_main();
  outside.page("/landing", "<!doctype html><title>landing</title>");
  service.redirect("/go", outside.origin() + "/landing");
  run_js(ui->gtk().webview_handle("app"), "location.assign('/go'); return 1;");
  ASSERT_TRUE(pump_until([&] { return ui->gtk().current_url("panel") == outside.origin() + "/landing"; }));
  ASSERT_TRUE(pump_until([&] { return loaded(ui->gtk(), "app") && loaded(ui->gtk(), "panel"); }));
  pump_for(300ms);
  // Asked for once, by the panel.
  int asked_for = 0;
  for (const auto& r : outside.requests()) asked_for += r == "GET /landing";
  EXPECT_EQ(asked_for, 1);
  EXPECT_EQ(ui->gtk().current_url("app"), service.origin() + "/");
}

// A site on 127.0.0.1 whose certificate no one vouches for: openssl's own
// small server, with a certificate made for this test.
struct UntrustedSite {
  UntrustedSite() {
    dir = std::filesystem::temp_directory_path() / ("qor-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                             " -out " + cert + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    ::close(testing::listen_on_loopback(port));
    std::vector<std::string> argv{"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
                                  "-cert", cert, "-key", key};
    std::vector<gchar*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    started = g_spawn_async(nullptr, args.data(), nullptr,
                            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                     G_SPAWN_STDERR_TO_DEV_NULL),
                            nullptr, nullptr, &pid, nullptr);
  }
  ~UntrustedSite() {
    if (started) {
      ::kill(pid, SIGTERM);
      g_spawn_close_pid(pid);
    }
    std::filesystem::remove_all(dir);
  }
  bool listening() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
  std::filesystem::path dir;
  int port = 0;
  bool started = false;
  GPid pid = 0;
};

// A certificate that is not trusted is not a site out of reach: the browser
// says the connection is not trusted and offers no way past it.
TEST_F(WebviewShellTest, AnUntrustedCertificateIsSaidSoAndNotGonePast) {
  UntrustedSite site;
  ASSERT_TRUE(site.started);
  ASSERT_TRUE(pump_until([&] { return site.listening(); }));
  open_main();
  ui->main_window().show_panel();
  const std::string address = "https://127.0.0.1:" + std::to_string(site.port) + "/";
  ASSERT_TRUE(ui->gtk().navigate("panel", address));
  std::string text;
  const auto said = [&] {
    text = run_js(ui->gtk().webview_handle("panel"), "return document.body ? document.body.innerText : '';");
    return text.find("not trusted") != std::string::npos;
  };
  EXPECT_TRUE(pump_until(said, 20s)) << text;
  EXPECT_EQ(text.find("internet"), std::string::npos) << text;
  EXPECT_EQ(run_js(ui->gtk().webview_handle("panel"),
                   "return [...document.querySelectorAll('button, a')].map((b) => b.textContent).join('|');"),
            R"("Try again")");
}

TEST_F(WebviewShellTest, ClosingHidesAndASecondLaunchBringsTheWindowBack) {
  open_main();
  SingleInstance single(std::string(app_identifier), [this](std::vector<std::string> args) { ui->second_launch(args); });
  ASSERT_EQ(single.claim({"qor-desktop"}), SingleInstance::Role::running_host);

  gtk_window_close(GTK_WINDOW(ui->gtk().window_handle("main")));
  ASSERT_TRUE(pump_until([&] { return !ui->gtk().is_window_visible("main"); }));
  EXPECT_TRUE(ui->gtk().has_window("main"));

  // The real program, launched again, hands over and ends.
  const auto program = std::filesystem::path(QOR_TEST_BIN_DIR) / "qor-desktop";
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
      << (error ? error->message : "");
  int status = -1;
  bool ended = false;
  g_child_watch_add(pid, [](GPid, gint s, gpointer d) { *static_cast<int*>(d) = s; }, &status);
  ASSERT_TRUE(pump_until([&] { return ui->gtk().is_window_visible("main"); }));
  ASSERT_TRUE(pump_until([&] { return status != -1; }));
  ended = g_spawn_check_wait_status(status, nullptr);
  EXPECT_TRUE(ended);
  EXPECT_EQ(ui->gtk().current_url("app"), service.origin() + "/");
}

TEST_F(WebviewShellTest, TheTraySheetIsMadeOncePlacedAboveTheClickAndHiddenOnClose) {
  auto& gtk = ui->gtk();
  ui->tray().on_menu("settings");
  ASSERT_TRUE(pump_until([&] { return loaded(gtk, "sheet") && gtk.is_window_visible("sheet"); }));
  EXPECT_EQ(gtk.current_url("sheet"), config::page_url("/index.html#settings"));
  GtkWindow* sheet = GTK_WINDOW(gtk.window_handle("sheet"));
  EXPECT_FALSE(gtk_window_get_resizable(sheet));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(sheet));
  EXPECT_EQ(gtk_window_get_type_hint(sheet), GDK_WINDOW_TYPE_HINT_DIALOG);
  GtkWidget* content = GTK_WIDGET(gtk.webview_handle("sheet"));
  EXPECT_EQ(gtk_widget_get_allocated_width(content), 420);
  EXPECT_EQ(gtk_widget_get_allocated_height(content), 640);

  // A left click: the same page goes back to the tasks screen, above the click.
  WebKitWebView* page = gtk.webview_handle("sheet");
  ui->tray().on_activate({700, 790});
  ASSERT_TRUE(pump_until([&] { return gtk.current_url("sheet") == config::page_url("/index.html#"); }));
  EXPECT_EQ(gtk.webview_handle("sheet"), page);
  // Beside Wayland the windows are X11 windows (XWayland), so that the host
  // can place them; whether the compositor honours the place is its affair.
  // With Xvfb alone the position is checked.
  if (std::getenv("WAYLAND_DISPLAY") != nullptr && std::getenv("DISPLAY") != nullptr) {
    EXPECT_EQ(backend_in_use(), "x11");
  } else if (std::getenv("WAYLAND_DISPLAY") != nullptr) {
    EXPECT_EQ(backend_in_use(), "wayland");
  } else {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    const auto want = tray::place_sheet({1.0, {area.x, area.y, area.width, area.height}}, tray::Point{700, 790}).at;
    int x = -1, y = -1;
    ASSERT_TRUE(pump_until([&] {
      gtk_window_get_position(sheet, &x, &y);
      return x == want.x && y == want.y;
    })) << x << "," << y << " for " << want.x << "," << want.y;
  }

  gtk_window_close(sheet);
  ASSERT_TRUE(pump_until([&] { return !gtk.is_window_visible("sheet"); }));
  EXPECT_TRUE(gtk.has_window("sheet"));
  ui->tray().on_menu("waiting");
  ASSERT_TRUE(pump_until([&] { return gtk.is_window_visible("sheet"); }));
  EXPECT_EQ(gtk.webview_handle("sheet"), page) << "kept, not made again";

  ui->tray().on_menu("quit");
  EXPECT_EQ(quits, 1);
}

// A desktop whose panel shows no tray at all (no watcher, no system tray).
// Hidden for a while, the tray sheet and the bar of a closed panel give
// back their web processes; each comes back when shown again.
TEST_F(WebviewShellTest, AHiddenSheetAndAClosedPanelsBarGiveBackTheirWebProcesses) {
  auto& gtk = ui->gtk();
  open_main();
  ui->main_window().open_in_panel(outside.origin() + "/page");
  ui->tray().on_menu("waiting");
  ASSERT_TRUE(pump_until([&] {
    return loaded(gtk, "panel") && loaded(gtk, "panelbar") && loaded(gtk, "sheet") && gtk.is_window_visible("sheet");
  }));
  const int web = webkit_processes("WebKitWebProces");
  // Marked, since a new view may well be given an old one's address.
  for (const char* label : {"sheet", "panelbar"}) g_object_set_data(G_OBJECT(gtk.webview_handle(label)), "made", &gtk);

  gtk_window_close(GTK_WINDOW(gtk.window_handle("sheet")));
  ui->main_window().close_panel();
  pump_for(1000ms);
  EXPECT_TRUE(gtk.has_window("sheet")) << "kept while the user may come back";
  ASSERT_TRUE(pump_until([&] { return !gtk.has_window("sheet") && webkit_processes("WebKitWebProces") <= web - 2; },
                         10s))
      << webkit_processes("WebKitWebProces") << " web processes, " << web << " before";
  EXPECT_TRUE(gtk.has_webview("panelbar"));
  EXPECT_EQ(gtk.current_url("panelbar"), std::nullopt);
  EXPECT_EQ(gtk.current_url("panel"), outside.origin() + "/page") << "the user's page in the panel stays";

  ui->tray().on_menu("waiting");
  ui->main_window().show_panel();
  ASSERT_TRUE(pump_until([&] {
    return loaded(gtk, "sheet") && gtk.is_window_visible("sheet") && loaded(gtk, "panelbar") &&
           gtk.is_webview_visible("panelbar");
  }));
  EXPECT_EQ(gtk.current_url("panelbar"), config::page_url("/index.html#browserbar"));
  // Made again in the web views they had: a view made anew each time would
  // leave WebKit's bookkeeping behind for good.
  for (const char* label : {"sheet", "panelbar"}) {
    EXPECT_NE(g_object_get_data(G_OBJECT(gtk.webview_handle(label)), "made"), nullptr) << label;
    EXPECT_EQ(run_js(gtk.webview_handle(label), "return await window.__QOR_INTERNALS__.invoke('plugin:app|name');"),
              "\"qor\"")
        << label << ": the bridge answers the page made again";
  }
}

// A sheet made before any click (as after start, or when a question comes)
// is drawn while its window is still hidden, so that the click finds a page
// that only has to be shown; the same again once it was released.
TEST_F(WebviewShellTest, ASheetMadeAheadIsDrawnBeforeItsWindowIsShown) {
  own_index = "<!doctype html><html><body>qor<script src=\"/assets/frames.js\"></script></body></html>";
  auto& gtk = ui->gtk();
  const auto page = [&](const char* what) { return run_js(gtk.webview_handle("sheet"), what); };
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    ui->tray().prepare_sheet();
    ASSERT_TRUE(pump_until([&] { return loaded(gtk, "sheet"); }));
    // Drawn, then hidden again until the click.
    ASSERT_TRUE(pump_until([&] { return page("return document.visibilityState;") == "\"hidden\""; }));
    EXPECT_NE(page("return window.framesDrawn;"), "0");
    EXPECT_FALSE(gtk.is_window_visible("sheet"));

    ui->tray().on_menu("waiting");
    ASSERT_TRUE(pump_until([&] {
      return gtk.is_window_visible("sheet") && page("return document.visibilityState;") == "\"visible\"";
    }));
    EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(gtk.webview_handle("sheet"))), gtk.window_handle("sheet"));
    EXPECT_EQ(page("return await window.__QOR_INTERNALS__.invoke('plugin:app|name');"), "\"qor\"");

    // Closed and left: its page is released, to be made ahead again.
    gtk_window_close(GTK_WINDOW(gtk.window_handle("sheet")));
    ASSERT_TRUE(pump_until([&] { return !gtk.has_window("sheet"); }, 10s));
  }
}

class NoTrayDesktop : public WebviewShellTest {
 protected:
  void SetUp() override {
    with_tray_icon = true;
    WebviewShellTest::SetUp();
  }
};

TEST_F(NoTrayDesktop, ASecondLaunchShowsTheTraySheet) {
  ASSERT_NE(ui->tray_icon(), nullptr);
  EXPECT_FALSE(ui->tray_icon()->shown());
  ui->second_launch({"qor-desktop"});
  EXPECT_TRUE(pump_until([&] { return ui->gtk().is_window_visible("sheet"); }));
  EXPECT_FALSE(ui->gtk().has_window("main"));
}

TEST_F(WebviewShellTest, SocketHandOverWhenTheBusIsNotUsed) {
  std::vector<std::string> got;
  const std::string id = "app.qor.desktop.sockettest" + std::to_string(::getpid());
  SingleInstance first(id, [&](std::vector<std::string> args) { got = std::move(args); });
  ASSERT_EQ(first.claim({"qor-desktop"}, false), SingleInstance::Role::running_host);
  SingleInstance second(id, nullptr);
  EXPECT_EQ(second.claim({"qor-desktop", "qor://pair?x=1", ""}, false), SingleInstance::Role::handed_over);
  ASSERT_TRUE(pump_until([&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<std::string>{"qor-desktop", "qor://pair?x=1", ""}));
}

// An updated copy started by the host must become the running host itself.
TEST_F(WebviewShellTest, AfterReleaseTheNextLaunchIsTheRunningHost) {
  for (const bool use_bus : {false, true}) {
    const std::string id = "app.qor.desktop.releasetest" + std::to_string(::getpid()) + (use_bus ? "b" : "s");
    SingleInstance first(id, nullptr);
    ASSERT_EQ(first.claim({"qor-desktop"}, use_bus), SingleInstance::Role::running_host);
    first.release();
    SingleInstance next(id, nullptr);
    EXPECT_EQ(next.claim({"qor-desktop"}, use_bus), SingleInstance::Role::running_host) << "bus: " << use_bus;
  }
}

TEST_F(WebviewShellTest, ASlowSecondLaunchNeverHoldsUpTheWindows) {
  std::vector<std::string> got;
  const std::string id = "app.qor.desktop.slowtest" + std::to_string(::getpid());
  SingleInstance first(id, [&](std::vector<std::string> args) { got = std::move(args); });
  ASSERT_EQ(first.claim({"qor-desktop"}, false), SingleInstance::Role::running_host);
  const auto path = std::filesystem::path(g_get_user_runtime_dir()) / (id + ".sock");

  // A client that trickles its arguments a byte at a time.
  std::atomic<bool> sent{false};
  std::thread client([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string payload = std::string("qor-desktop") + '\0' + "qor://pair?slow=1";
      for (char c : payload) {
        (void)::write(fd, &c, 1);
        std::this_thread::sleep_for(100ms);
      }
    }
    ::close(fd);
    sent = true;
  });
  // The main loop keeps turning the whole time.
  auto last = std::chrono::steady_clock::now();
  auto longest = std::chrono::steady_clock::duration::zero();
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const bool done = pump_until([&] {
    const auto now = std::chrono::steady_clock::now();
    longest = std::max(longest, now - last);
    last = now;
    return sent && !got.empty();
  }, 10s);
  g_source_remove(tick);
  client.join();
  ASSERT_TRUE(done);
  EXPECT_LT(longest, 250ms);
  EXPECT_EQ(got, (std::vector<std::string>{"qor-desktop", "qor://pair?slow=1"}));
}

}  // namespace
}  // namespace qor::platform

namespace qor::platform {
namespace {

TEST(DisplayBackend, XWaylandWhereItRunsNativeWaylandAloneAndTheUsersChoiceKept) {
  using Env = std::map<std::string, std::string>;
  const std::tuple<Env, std::optional<std::string>, bool> cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "x11", false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, "wayland", true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, "wayland", true},
      {{{"DISPLAY", ":0"}}, std::nullopt, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"}}, std::nullopt, false},
      {{}, std::nullopt, false},
  };
  for (const auto& [env, allowed, says_so] : cases) {
    const auto choice = choose_backend([&](const char* name) -> std::optional<std::string> {
      const auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(choice.allowed, allowed) << env.size();
    EXPECT_EQ(!choice.note.empty(), says_so);
  }
}

}  // namespace
}  // namespace qor::platform
