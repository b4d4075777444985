// The main window's rules and its behaviour against in-memory windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "fake_windowing.hpp"
#include "lib/commands.hpp"
#include "link_harness.hpp"
#include "main_window/main_window.hpp"
#include "main_window/unreachable_page.hpp"
#include "main_window/rules.hpp"
#include "main_window/web_address.hpp"
#include "sidecar/vovi.hpp"

namespace qor::main_window {
namespace {

using testing::FakeWindowing;
using nlohmann::json;

// Checks the main window's pure rules with tables of inputs: the layout, how typed text becomes an
// address, origin comparison, how navigations are classed, mail filtering, pairing codes, the
// service origin, the page shown on failure, project ids and the injected script. It then drives
// MainWindow over FakeWindowing through a fixture that queues posted UI work, records links handed
// to the system and supplies the environment origin. The window's behaviour is reached by calling
// the hooks it installs on each fake view's setup and then reading the fake's calls, addresses and
// bounds. The vovi cases follow a fixed order: start the task, wait for its pending request,
// answer it by id, then run the posted work.
constexpr const char* kOrigin = "http://127.0.0.1:4280";
// Base of the search address that non-address text turns into, and the panel's home page.
constexpr const char* kSearch = "https://search.qor.test";
// A well-formed UUID for the project, ask and apply cases.
constexpr const char* kUuid = "6f1d2c3b-4a59-4e7d-8c21-0b9a8f7e6d5c";

// With the panel open on 1000 by 700, the app keeps the left 440 and the panel side takes the
// other 560 from x=440. The bar is 44 high on top, so the panel below it gets 700-44=656.
TEST(Layout, PanelOpenAndClosedOnAThousandBySevenHundred) {
  const auto open = compute_layout(1000, 700, true);
  EXPECT_EQ(open.app, (Rect{0, 0, 440, 700}));
  EXPECT_TRUE(open.panel_shown);
  EXPECT_EQ(open.panelbar, (Rect{440, 0, 560, 44}));
  EXPECT_EQ(open.panel, (Rect{440, 44, 560, 656}));

  // Closed, the app fills the whole 1000 by 700 and the panel is not shown.
  const auto closed = compute_layout(1000, 700, false);
  EXPECT_EQ(closed.app, (Rect{0, 0, 1000, 700}));
  EXPECT_FALSE(closed.panel_shown);
}

// At a height of 30 the bar keeps its 44, and the panel's 30-44 is held at 1 rather than going
// negative. A 1-pixel-wide window likewise leaves the panel 1 wide.
TEST(Layout, SizesNeverFallBelowOnePixel) {
  EXPECT_EQ(compute_layout(1000, 30, true).panel.height, 1);
  EXPECT_EQ(compute_layout(1000, 30, true).panelbar.height, 44);
  EXPECT_EQ(compute_layout(1, 700, true).panel.width, 1);
}

TEST(WebAddress, NormalisesTypedText) {
  // A bare host gets https and a trailing slash. Text with a space or without a dot is searched
  // for, with spaces as + and other bytes percent-escaped. Blank text, non-http schemes, host:port
  // without a scheme and punctuation alone give nullopt. A no-break space is trimmed like an ASCII
  // space.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"example.com", "https://example.com/"},
      {"  https://x.org/a?b=c  ", "https://x.org/a?b=c"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"hello world", std::string(kSearch) + "/search?q=hello+world"},
      {"a.b c", std::string(kSearch) + "/search?q=a.b+c"},
      {"hello", std::string(kSearch) + "/search?q=hello"},
      {"caf\xC3\xA9 & co", std::string(kSearch) + "/search?q=caf%C3%A9+%26+co"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"ftp://example.com/file", std::nullopt},
      {"example.com:8080", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"&;.", std::nullopt},
      // Not web addresses: an http(s) address needs a host without spaces,
      // so these are searched for.
      {"https://", std::string(kSearch) + "/search?q=https%3A%2F%2F"},
      {"http://exa mple.com", std::string(kSearch) + "/search?q=http%3A%2F%2Fexa+mple.com"},
      {"\u00a0example.com\u00a0", "https://example.com/"},
      {"exa%20mple.com", std::nullopt},
  };
  // Streaming the input into the expectation names the failing case.
  for (const auto& [text, want] : cases) EXPECT_EQ(normalise_address(text, kSearch), want) << text;
}

// The limit is 2000 bytes counted after trimming: 2001 bytes fail, but 2000 bytes between two
// spaces pass. Having no dot, they become a search.
TEST(WebAddress, LengthLimitCountsBytesAfterTrimming) {
  EXPECT_EQ(normalise_address(std::string(2001, 'a'), kSearch), std::nullopt);
  EXPECT_EQ(normalise_address(" " + std::string(2000, 'a') + " ", kSearch),
            std::string(kSearch) + "/search?q=" + std::string(2000, 'a'));
}

TEST(WebAddress, SameOriginUsesEffectivePorts) {
  // Origins match on scheme, case-insensitive host and effective port, so :443 on https and :80 on
  // http equal no port. A port or scheme difference, a different host, about:blank or an
  // unparsable side gives false. Two addresses of the same unknown scheme count as one origin.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"https://app.qor.test", "https://app.qor.test:443/x", true},
      {"https://app.qor.test", "https://APP.qor.test/", true},
      {"http://127.0.0.1:80", "http://127.0.0.1/desktop", true},
      {"http://127.0.0.1:4280", "http://127.0.0.1:4281/", false},
      {"http://127.0.0.1:4280", "https://127.0.0.1:4280/", false},
      {"https://app.qor.test", "https://other.qor.test/", false},
      {"https://app.qor.test", "about:blank", false},
      {"foo:a", "foo:b", true},
      {"not an origin", "https://app.qor.test/", false},
      {"https://app.qor.test", "::", false},
  };
  for (const auto& [origin, address, want] : cases) EXPECT_EQ(same_origin(origin, address), want) << address;
}

TEST(NavigationRules, TableOfTargets) {
  // Seen from kOrigin: /desktop/browser toggles the panel whatever its query, fragment or extra
  // trailing slash, but /desktop/browsers is an ordinary page. about:, data: and blob: stay in
  // place. Another port or scheme on the same host is another site and goes to the panel. Only the
  // exact privacy-location settings page and mailto: go to the system; other settings pages,
  // file:, javascript: and the host's own qor-app: pages are refused.
  const std::pair<const char*, Navigation> cases[] = {
      {"http://127.0.0.1:4280/desktop/browser/?from=nav#x", Navigation::toggle_panel},
      {"http://127.0.0.1:4280/desktop/browser//", Navigation::toggle_panel},
      {"http://127.0.0.1:4280/desktop/browsers", Navigation::allow},
      {"http://127.0.0.1:4280/projects", Navigation::allow},
      {"about:blank", Navigation::allow},
      {"data:text/html,hi", Navigation::allow},
      {"blob:http://127.0.0.1:4280/1234", Navigation::allow},
      {"https://example.org/jobs", Navigation::open_in_panel},
      {"http://127.0.0.1:4281/", Navigation::open_in_panel},
      {"https://127.0.0.1:4280/", Navigation::open_in_panel},
      {"ms-settings:privacy-location", Navigation::hand_to_system},
      {"mailto:someone@example.org", Navigation::hand_to_system},
      {"ms-settings:privacy-location?x=1", Navigation::refuse},
      {"ms-settings:display", Navigation::refuse},
      {"file:///etc/passwd", Navigation::refuse},
      {"javascript:alert(1)", Navigation::refuse},
      {"qor-app://host/index.html", Navigation::refuse},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(classify_navigation(kOrigin, target), want) << target;
}

// A request for a new window never makes one. The service loads in place, other sites go to the
// panel, and mailto: or about:blank do nothing.
TEST(NavigationRules, NewWindowsAreNeverWindows) {
  EXPECT_EQ(classify_new_window(kOrigin, "http://127.0.0.1:4280/settings"), NewWindow::load_in_app);
  EXPECT_EQ(classify_new_window(kOrigin, "https://example.org/"), NewWindow::open_in_panel);
  EXPECT_EQ(classify_new_window(kOrigin, "mailto:someone@example.org"), NewWindow::nothing);
  EXPECT_EQ(classify_new_window(kOrigin, "about:blank"), NewWindow::nothing);
}

TEST(NavigationRules, MailGoesOutWithItsAddressFieldsOnly) {
  // Only address fields go out: subject, body, cc, bcc and to. Field names are matched after
  // unescaping and without regard to case, so %41ttach and Attachment are dropped and BCC becomes
  // bcc. A field with no '=' and the fragment are dropped too. An escaped '?' in the address part
  // leaves a bare "mailto:". Values are re-escaped so that '?', '=', '/', ' ' and '+' inside them
  // cannot start a field.
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"mailto:a@example.org?subject=Hi%20there&body=x%26attach%3D%2Fetc&cc=b@example.org",
       "mailto:a@example.org?subject=Hi%20there&body=x%26attach%3D%2Fetc&cc=b@example.org"},
      {"mailto:a@example.org?attach=/home/u/.ssh/id_ed25519&subject=x", "mailto:a@example.org?subject=x"},
      {"MAILTO:a@example.org?Attachment=%2Fetc%2Fpasswd&%41ttach=/etc/passwd&BCC=c@example.org&x",
       "mailto:a@example.org?bcc=c@example.org"},
      {"mailto:?to=a@example.org&body=b#attach=/etc/passwd", "mailto:?to=a@example.org&body=b"},
      {"mailto:a@example.org%3Fattach=%2Fetc%2Fpasswd", "mailto:"},
      // A value carries no field of its own, escaped or not.
      {"mailto:a@example.org?subject=x?attach=/etc/passwd&body=a b+c",
       "mailto:a@example.org?subject=x%3Fattach%3D%2Fetc%2Fpasswd&body=a%20b%2Bc"},
      {"mailto:a@example.org,b@example.org?body=%0D%0Aline", "mailto:a@example.org,b@example.org?body=%0D%0Aline"},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(mail_link_for_system(target), want) << target;
}

// Only letters, digits and hyphens are kept, and at most the first 16: 20 letters come back as 16.
TEST(AutoPair, CodeIsSanitisedAndCut) {
  EXPECT_EQ(sanitise_user_code("ab c-12*xyz"), "abc-12xyz");
  EXPECT_EQ(sanitise_user_code("ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(sanitise_user_code("'};alert(1);//"), "alert1");
  // The script first compares location.origin with the canonical form of the origin, here with
  // ":443/" dropped, and only then sets the global and dispatches the event.
  EXPECT_EQ(autopair_script("AB-12", "https://app.qor.test:443/"),
            "if(location.origin===\"https://app.qor.test\"){window.__qorAutoPair='AB-12';"
            "window.dispatchEvent(new CustomEvent('qor:autopair',{detail:'AB-12'}));}");
}

// The environment value wins when something is left after trimming white space and trailing
// slashes. Blank or slash-only text falls to vovi's state, whose qorOrigin string is kept as
// given, trailing slash included. A non-string qorOrigin, a state that is not an object, or
// nothing at all gives the default.
TEST(ServiceOrigin, EnvironmentThenStateThenDefault) {
  const std::string dflt = "https://app.qor.test";
  EXPECT_EQ(resolve_service_origin(" http://127.0.0.1:9// ", std::nullopt, dflt), "http://127.0.0.1:9");
  EXPECT_EQ(resolve_service_origin("  ", R"({"qorOrigin":"https://s.qor.test/"})", dflt), "https://s.qor.test/");
  EXPECT_EQ(resolve_service_origin("///", R"({"qorOrigin":"https://s.qor.test"})", dflt), "https://s.qor.test");
  EXPECT_EQ(resolve_service_origin(std::nullopt, R"({"qorOrigin":7})", dflt), dflt);
  EXPECT_EQ(resolve_service_origin(std::nullopt, "[1]", dflt), dflt);
  EXPECT_EQ(resolve_service_origin(std::nullopt, std::nullopt, dflt), dflt);
  EXPECT_EQ(resolve_service_origin("\xca", std::nullopt, dflt), dflt) << "text that is not UTF-8 is refused, not thrown on";
  EXPECT_EQ(dflt.size(), 20u);
  // address_for joins origin and path with exactly one slash, so an empty path yields the origin's
  // root.
  EXPECT_EQ(address_for("https://a.test", "settings"), "https://a.test/settings");
  EXPECT_EQ(address_for("https://a.test", ""), "https://a.test/");
}

TEST(ServiceOrigin, OnlyTheFormsOfThePairingRulesAreUsed) {
  const std::string dflt = "https://app.qor.test";
  testing::LogLines log;
  for (const char* bad : {"javascript:alert(1)//", "data:text/html,<p>x", "http://example.org", "ftp://x.org",
                          "http://localhost", "https://", "https://a b", "https://a\tb"}) {
    EXPECT_EQ(resolve_service_origin(std::nullopt, json{{"qorOrigin", bad}}.dump(), dflt), dflt) << bad;
    EXPECT_EQ(resolve_service_origin(std::string(bad), std::nullopt, dflt), dflt) << bad;
  }
  // The log names where the value came from: vovi's qorOrigin for the state and QOR_ORIGIN for the
  // environment. The javascript value appears once, because the environment attempt is logged
  // under the other wording.
  EXPECT_EQ(log.count("using the built-in service origin: vovi's qorOrigin \"javascript:alert(1)//\" is neither "
                      "https nor http on localhost or 127.0.0.1 with a port"), 1);
  EXPECT_GE(log.count("QOR_ORIGIN \"data:text/html,<p>x\" is neither"), 1);
  // A localhost address with a port passes from the state, as does https with a trailing slash,
  // which is kept.
  EXPECT_EQ(resolve_service_origin(std::nullopt, R"({"qorOrigin":"http://localhost:8080"})", dflt),
            "http://localhost:8080");
  EXPECT_EQ(resolve_service_origin(std::nullopt, R"({"qorOrigin":"https://s.qor.test/"})", dflt),
            "https://s.qor.test/");
}

// Unicode white space is trimmed from the environment value as well as ASCII. A value that is only
// a no-break space counts as blank, so the state is used.
TEST(ServiceOrigin, QorOriginIsTrimmedOfAnyWhiteSpace) {
  const std::string dflt = "https://app.qor.test";
  // No-break space, ideographic space, line separator.
  EXPECT_EQ(resolve_service_origin("\u00a0http://127.0.0.1:9/\u00a0", std::nullopt, dflt), "http://127.0.0.1:9");
  EXPECT_EQ(resolve_service_origin("\u3000https://s.qor.test\u2028", std::nullopt, dflt), "https://s.qor.test");
  EXPECT_EQ(resolve_service_origin("\u00a0", R"({"qorOrigin":"https://s.qor.test"})", dflt), "https://s.qor.test");
}

// Trying again loads the address that failed, whatever it holds: it can
// neither end the page's script nor run script of its own.
TEST(UnreachablePage, TryAgainLoadsTheAddressThatFailed) {
  // The addresses carry a closing script tag, quotes and a script fragment.
  for (const std::string address : {"http://127.0.0.1:4399/devices/pair?code=AB", "https://app.qor.test/a</script><b>x",
                                    "https://app.qor.test/\"';alert(1)//"}) {
    const auto page = unreachable_page(address);
    EXPECT_NE(page.find("<h1>qor cannot reach its service</h1>"), std::string::npos);
    EXPECT_NE(page.find(">Try again</button>"), std::string::npos);
    // The failed address is written as a JSON literal after the 12 characters of "var address="
    // and before ";\nfunction retry". Parsing that slice must give back the exact address.
    const auto from = page.find("var address=") + 12;
    const auto to = page.find(";\nfunction retry", from);
    ASSERT_NE(to, std::string::npos) << address;
    EXPECT_EQ(nlohmann::json::parse(page.substr(from, to - from)), address);
    // A single "</script>" in the page shows the address could not close the script early.
    EXPECT_EQ(page.find("</script>"), page.rfind("</script>")) << address;
  }
  // The site form of the page uses its own heading in place of the service's.
  EXPECT_NE(unreachable_page("https://elsewhere.test/", Unreached::site).find("<h1>This page cannot be reached</h1>"),
            std::string::npos);
}

// A certificate that is not trusted is said as such, never as a network
// fault, and nothing on the page goes on to the site.
TEST(UnreachablePage, AnUntrustedConnectionIsSaidSoWithNoWayPast) {
  // Each kind of page gets its own untrusted heading.
  for (const auto& [what, heading] : {std::pair{Unreached::service, "The connection to qor's service is not trusted"},
                                      std::pair{Unreached::site, "The connection to this site is not trusted"}}) {
    const auto page = unreachable_page("https://app.qor.test/", what, Failure::untrusted);
    EXPECT_NE(page.find(std::string("<h1>") + heading + "</h1>"), std::string::npos) << heading;
    // The word "internet" is absent, so the fault is not put on the network.
    EXPECT_EQ(page.find("internet"), std::string::npos) << heading;
    // One button, which loads the address again with its certificate checked again.
    EXPECT_EQ(page.find("<button"), page.rfind("<button"));
    EXPECT_NE(page.find(">Try again</button>"), std::string::npos);
    // Fragments of continue and proceed, "anyway" and any link must be absent, so no way past the
    // certificate is offered.
    for (const char* past : {"ontinue", "roceed", "anyway", "<a "}) EXPECT_EQ(page.find(past), std::string::npos) << past;
  }
}

// The segment after /projects/ counts only when it is a UUID, with or without more path after it.
// Any other segment, or another path, gives nullopt.
TEST(AppProject, OnlyAUuidAfterProjects) {
  EXPECT_EQ(project_of(std::string(kOrigin) + "/projects/" + kUuid + "/tasks/x"), kUuid);
  EXPECT_EQ(project_of(std::string(kOrigin) + "/projects/" + kUuid), kUuid);
  EXPECT_EQ(project_of(std::string(kOrigin) + "/projects/not-a-uuid/tasks"), std::nullopt);
  EXPECT_EQ(project_of(std::string(kOrigin) + "/settings"), std::nullopt);
}

// Fourteen line feeds make fifteen lines. The script is one immediately called function whose last
// line, "})();", has no line feed after it.
TEST(InjectedScript, FifteenLinesWithoutATrailingLineFeed) {
  const auto& s = injected_page_script();
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 14);
  EXPECT_EQ(s.substr(0, 13), "(function(){\n");
  EXPECT_EQ(s.substr(s.size() - 6), "\n})();");
  EXPECT_NE(s.find("\nvar here=location.origin;\n"), std::string::npos);
}

// The main window over in-memory windows, with the runtime of the link tests.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    // Each process gets its own directory, emptied first so that leftovers from an earlier run
    // cannot satisfy the directory checks.
    data_dir = std::filesystem::temp_directory_path() / ("qor-mw-" + std::to_string(::getpid()));
    std::filesystem::remove_all(data_dir);
    // The dependencies, in order: the fake windows, vovi, the runtime's executor, and a post hook
    // that queues work under the mutex because vovi answers arrive on the runtime's thread. Then
    // an opener that records system links, and an environment hook that reads env_origin at call
    // time. Last come the default origin, the search base and the data directory.
    main = std::make_unique<MainWindow>(MainWindowDeps{
        fake, vovi, runtime.io.get_executor(),
        [this](std::function<void()> work) {
          std::lock_guard lock(posted_mutex);
          posted.push_back(std::move(work));
        },
        [this](const std::string& url) { opened.push_back(url); },
        [this] { return env_origin; },
        "https://app.qor.test", kSearch, data_dir});
    // Built after main because the context holds a reference to it.
    context = std::make_unique<commands::Context>(commands::Context{vovi, *main, runtime.io.get_executor()});
  }
  ~MainWindowTest() override { std::filesystem::remove_all(data_dir); }

  // The queue is swapped out under the lock and run outside it. Work that posts more therefore
  // cannot deadlock, and its work waits for the next call.
  void run_posted() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(posted_mutex);
      batch.swap(posted);
    }
    for (auto& w : batch) w();
  }
  size_t posted_count() {
    std::lock_guard lock(posted_mutex);
    return posted.size();
  }

  // Looks the command up and runs its UI handler on this thread. Arguments that fail check_args
  // come back as a failed outcome without the handler running.
  commands::Outcome ui(const std::string& name, json args = json::object()) {
    const auto* c = table.find(name);
    EXPECT_NE(c, nullptr);
    EXPECT_TRUE(c->on_ui);
    if (auto s = commands::check_args(name, *c, args); !s) return fail(s.error());
    return c->on_ui(*context, args);
  }
  // Runs the command's runtime handler and blocks until the runtime has finished it.
  commands::Outcome task(const std::string& name, json args = json::object()) {
    const auto* c = table.find(name);
    EXPECT_TRUE(c->on_runtime);
    return runtime.await(c->on_runtime(*context, args));
  }

  // The page itself navigates, as the real shell carries it out: a refused
  // navigation never starts; one that starts but may not load in "app" (the
  // top-level limit, or an address no page can show) fails and is handed to
  // the failed-load handler; anything else loads. True: it loaded.
  bool navigate(const std::string& target, bool gesture = true) {
    auto& setup = fake.view("app").setup;
    if (!setup.may_load(target)) return false;
    return !setup.on_top_level_failed(target, gesture);
  }

  // The io context and thread that runtime handlers and vovi run on.
  testing::Runtime runtime;
  // vovi starts without a child, so requests fail with "vovi is not running" until a fixture fills
  // it.
  sidecar::Vovi vovi{std::chrono::milliseconds(2000)};
  FakeWindowing fake;
  std::filesystem::path data_dir;
  // Read on each open, so changing it between opens changes the origin used.
  std::optional<std::string> env_origin = std::string(kOrigin);
  // Every address the window handed to the system, in order.
  std::vector<std::string> opened;
  std::mutex posted_mutex;
  std::vector<std::function<void()>> posted;
  std::unique_ptr<MainWindow> main;
  // The host's command table, looked up by name in ui and task.
  commands::Table table = commands::host_commands();
  std::unique_ptr<commands::Context> context;
};

TEST_F(MainWindowTest, CreatesTheWindowWithItsThreeWebviewsInOrder) {
  // Opening path "/" creates the window and its webviews.
  main->open("/");
  const auto& w = fake.windows.at("main");
  EXPECT_EQ(w.title, "qor");
  EXPECT_EQ(w.size.width, 1280);
  EXPECT_EQ(w.size.height, 840);
  EXPECT_EQ(w.min_size.width, 900);
  EXPECT_EQ(w.min_size.height, 600);
  // The webviews must be created in this order: app, then panel, then panelbar.
  EXPECT_EQ(fake.order, (std::vector<std::string>{"app", "panel", "panelbar"}));

  auto& app = fake.view("app");
  EXPECT_EQ(app.url, std::string(kOrigin) + "/");
  EXPECT_EQ(app.setup.kind, shell::WebviewKind::service_app);
  EXPECT_EQ(app.setup.init_script, injected_page_script());
  // Each network view gets its own data subdirectory.
  EXPECT_EQ(app.setup.data_dir, data_dir / "service-app");
  EXPECT_EQ(app.bounds.width, 1000);
  EXPECT_EQ(app.bounds.height, 700);

  auto& panel = fake.view("panel");
  EXPECT_EQ(panel.url, "") << "nothing loaded until the panel is first opened";
  EXPECT_EQ(panel.setup.kind, shell::WebviewKind::browser_panel);
  EXPECT_EQ(panel.setup.data_dir, data_dir / "browser-panel");
  // The panel's directory exists at open even though the panel has loaded nothing yet.
  EXPECT_TRUE(std::filesystem::is_directory(data_dir / "browser-panel"));
  // The panel gets no per-load filter, unlike the app.
  EXPECT_FALSE(panel.setup.may_load);
  EXPECT_FALSE(panel.visible);

  auto& bar = fake.view("panelbar");
  EXPECT_EQ(bar.url, "") << "the bar's page waits for the panel";
  EXPECT_EQ(bar.setup.kind, shell::WebviewKind::own_page);
  EXPECT_FALSE(bar.visible);
  // Opening ends by focusing the window.
  EXPECT_EQ(fake.calls.back(), "focus main");
}

// The bar's page loads once, when the panel first opens; the service
// page's loads leave it alone.
TEST_F(MainWindowTest, TheBarLoadsOnceWhenThePanelFirstOpens) {
  main->open("/");
  fake.view("app").setup.on_load_finished(std::string(kOrigin) + "/");
  EXPECT_EQ(fake.view("panelbar").url, "") << "no bar page for a panel never opened";
  // The first showing loads the bar's page.
  main->show_panel();
  EXPECT_EQ(fake.view("panelbar").url, "qor-app://host/index.html#browserbar");
  main->close_panel();
  main->open_in_panel("https://example.org/");
  fake.view("app").setup.on_load_finished(std::string(kOrigin) + "/");
  // A later reopening through open_in_panel, and another app load, add no second bar navigation.
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "navigate panelbar qor-app://host/index.html#browserbar"), 1);
}

// A panel closed for a while gives back its bar's page (the bar's web
// process); a closing followed by an opening keeps it.
TEST_F(MainWindowTest, AClosedPanelsBarGivesBackItsPageAfterAWhileAndLoadsOnTheNextOpening) {
  // A window of its own with a timer hook that only records each delay and its work, so the test
  // decides when each timer fires. The delay is 1234 ms.
  FakeWindowing windows;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  MainWindow m(MainWindowDeps{windows, vovi, runtime.io.get_executor(), [](std::function<void()>) {},
                              [](const std::string&) {}, [] { return std::optional<std::string>(); },
                              "https://app.qor.test", kSearch, data_dir,
                              [&](std::chrono::milliseconds delay, std::function<void()> work) {
                                timers.emplace_back(delay, std::move(work));
                              },
                              std::chrono::milliseconds(1234)});
  m.open("/");
  m.close_panel();
  // Closing a panel that was never opened schedules nothing.
  EXPECT_TRUE(timers.empty()) << "a panel never opened has nothing to give back";
  m.show_panel();
  m.close_panel();
  m.show_panel();
  m.close_panel();
  // Each close after an opening schedules one timer.
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[0].first, std::chrono::milliseconds(1234));
  // The first timer belongs to a closing that was followed by an opening, so firing it removes
  // nothing.
  timers[0].second();
  EXPECT_EQ(std::count(windows.calls.begin(), windows.calls.end(), "remove panelbar"), 0);

  // Only the latest closing's timer removes the bar. The bar is recreated empty, hidden and of the
  // same kind, so a later opening has a view to load into.
  timers[1].second();
  EXPECT_EQ(std::count(windows.calls.begin(), windows.calls.end(), "remove panelbar"), 1);
  ASSERT_TRUE(windows.has_webview("panelbar"));
  EXPECT_EQ(windows.view("panelbar").url, "");
  EXPECT_FALSE(windows.view("panelbar").visible);
  EXPECT_EQ(windows.view("panelbar").setup.kind, shell::WebviewKind::own_page);

  // The next opening loads the bar's page again and shows it.
  m.show_panel();
  EXPECT_EQ(windows.view("panelbar").url, "qor-app://host/index.html#browserbar");
  EXPECT_TRUE(windows.view("panelbar").visible);
}

// Both network views of the main window say so in their own words when
// their page cannot be reached; the host's own bar needs no such page.
TEST_F(MainWindowTest, TheServiceAndTheBrowserSayWhenTheyCannotBeReached) {
  main->open("/");
  // Calls a view's unreachable-page hook for a refused connection. A view without a hook reads as
  // an empty page.
  const auto shown = [&](const char* view) {
    const auto& page = fake.view(view).setup.unreachable_page;
    return page ? page(std::string(kOrigin) + "/x", "Connection refused", shell::LoadFailure::unreachable).value_or("")
                : "";
  };
  // The same call, but for a certificate whose issuer is unknown.
  const auto untrusted = [&](const char* view) {
    const auto& page = fake.view(view).setup.unreachable_page;
    return page ? page(std::string(kOrigin) + "/x", "certificate: its issuer is not known", shell::LoadFailure::untrusted)
                      .value_or("")
                : "";
  };
  EXPECT_NE(shown("app").find("qor cannot reach its service"), std::string::npos);
  EXPECT_NE(shown("panel").find("This page cannot be reached"), std::string::npos);
  EXPECT_NE(untrusted("app").find("The connection to qor's service is not trusted"), std::string::npos);
  EXPECT_NE(untrusted("panel").find("The connection to this site is not trusted"), std::string::npos);
  // The bar has no such hook at all.
  EXPECT_FALSE(fake.view("panelbar").setup.unreachable_page);
}

TEST_F(MainWindowTest, OpeningAgainShowsAndNavigatesOnlyForAnotherPath) {
  main->open("/");
  fake.calls.clear();
  // Reopening on the same path only shows, unminimises and focuses the window.
  main->open("/");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"show main", "unminimise main", "focus main"}));
  fake.calls.clear();
  // Another path first navigates the app, then makes the same three calls, four in all.
  main->open("settings");
  EXPECT_EQ(fake.calls.front(), "navigate app " + std::string(kOrigin) + "/settings");
  EXPECT_EQ(fake.calls.size(), 4u);
}

TEST_F(MainWindowTest, AFailedWindowIsLoggedAndTriedAgainNextTime) {
  testing::LogLines log;
  // The fake fails to create the window, and the reason it gives is logged.
  fake.fail_window = true;
  main->open("/");
  EXPECT_EQ(log.count("could not open the qor window: no display"), 1);
  fake.fail_window = false;
  // Nothing is cached from the failed attempt, so the next open builds the webviews.
  main->open("/");
  EXPECT_TRUE(fake.has_webview("app"));
}

TEST_F(MainWindowTest, OriginIsResolvedAfreshForEachOpen) {
  // Blank environment text falls back to the default origin at the root.
  env_origin = "  ";
  main->open("/");
  EXPECT_EQ(fake.view("app").url, "https://app.qor.test/");
  // The next open reads the new value, drops its trailing slash and appends the path.
  env_origin = "http://127.0.0.1:5000/";
  main->open("/projects");
  EXPECT_EQ(fake.view("app").url, "http://127.0.0.1:5000/projects");
}

TEST_F(MainWindowTest, BrowserLinkTogglesThePanelAndKeepsItsPage) {
  main->open("/");
  // The toggle path never loads. The first use opens the panel on the search home page at x=440
  // and narrows the app to 440, leaving the app on its page.
  EXPECT_FALSE(navigate(std::string(kOrigin) + "/desktop/browser/?x=1"));
  EXPECT_TRUE(main->is_panel_open());
  EXPECT_EQ(fake.view("panel").url, std::string(kSearch) + "/");
  EXPECT_TRUE(fake.view("panel").visible);
  EXPECT_EQ(fake.view("panel").bounds.x, 440);
  EXPECT_EQ(fake.view("app").bounds.width, 440);
  EXPECT_EQ(fake.view("app").url, std::string(kOrigin) + "/");

  // The same path without a query closes the panel and gives the app back its full 1000.
  EXPECT_FALSE(navigate(std::string(kOrigin) + "/desktop/browser"));
  EXPECT_FALSE(main->is_panel_open());
  EXPECT_FALSE(fake.view("panel").visible);
  EXPECT_EQ(fake.view("app").bounds.width, 1000);

  // Reopening keeps whatever page the panel was showing and does not reload the home page.
  fake.view("panel").url = "https://example.org/page";
  EXPECT_FALSE(navigate(std::string(kOrigin) + "/desktop/browser"));
  EXPECT_EQ(fake.view("panel").url, "https://example.org/page");
}

TEST_F(MainWindowTest, OtherSitesMoveIntoThePanelAndMailGoesToTheSystem) {
  main->open("/");
  fake.calls.clear();
  // Another site never loads in the app. It opens in the panel, and the window is focused.
  EXPECT_FALSE(navigate("https://example.org/jobs"));
  EXPECT_TRUE(main->is_panel_open());
  EXPECT_EQ(fake.view("panel").url, "https://example.org/jobs");
  EXPECT_EQ(fake.view("app").url, std::string(kOrigin) + "/");
  EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), "focus main"), fake.calls.end());

  // The mail link goes out with its attach field removed. The settings page goes out as it is, and
  // file: goes nowhere.
  EXPECT_FALSE(navigate("mailto:someone@example.org?attach=/etc/passwd&subject=hi"));
  EXPECT_FALSE(navigate("ms-settings:privacy-location"));
  EXPECT_FALSE(navigate("file:///etc/passwd"));
  EXPECT_EQ(opened, (std::vector<std::string>{"mailto:someone@example.org?subject=hi", "ms-settings:privacy-location"}));
  // A page of the service loads normally.
  EXPECT_TRUE(navigate(std::string(kOrigin) + "/settings"));
}

TEST_F(MainWindowTest, FramesDecideNothingForThePage) {
  main->open("/");
  auto& app = fake.view("app");
  fake.calls.clear();
  // What a frame may load; asking has no effect on the page, the panel or
  // the system.
  EXPECT_TRUE(app.setup.may_load("https://example.org/embed"));
  EXPECT_TRUE(app.setup.may_load(std::string(kOrigin) + "/desktop/browser"));
  EXPECT_TRUE(app.setup.may_load("mailto:someone@example.org"));
  EXPECT_TRUE(app.setup.may_load(std::string(kOrigin) + "/settings"));
  EXPECT_FALSE(app.setup.may_load("file:///etc/passwd"));
  EXPECT_FALSE(app.setup.may_load("javascript:alert(1)"));
  EXPECT_FALSE(main->is_panel_open());
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(fake.calls.empty());
  // The page itself may only become a page of the service: other sites and
  // the browser toggle never load as its top-level document.
  EXPECT_EQ(app.setup.top_level_origin, kOrigin);
  EXPECT_EQ(app.setup.top_level_refused_paths, (std::vector<std::string>{"/desktop/browser"}));
}

TEST_F(MainWindowTest, OnlyTheUsersOwnActionReachesTheSystem) {
  main->open("/");
  // Without a user gesture, mail and settings links are dropped rather than handed out.
  EXPECT_FALSE(navigate("mailto:someone@example.org", false));
  EXPECT_FALSE(navigate("ms-settings:privacy-location", false));
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(navigate("mailto:someone@example.org", true));
  EXPECT_EQ(opened, (std::vector<std::string>{"mailto:someone@example.org"}));
}

TEST_F(MainWindowTest, AnotherSiteCommittedInTheAppIsMovedOutAndReplaced) {
  main->open("/");
  auto& app = fake.view("app");
  fake.calls.clear();
  // Service pages, about:blank and a blob: of the service commit without any window call.
  app.setup.on_committed(std::string(kOrigin) + "/projects");
  app.setup.on_committed("about:blank");
  app.setup.on_committed("blob:" + std::string(kOrigin) + "/0f1e2d3c");
  EXPECT_TRUE(fake.calls.empty());
  // Another site's blob: document is that site's page.
  app.setup.on_committed("blob:https://signin.example.org/0f1e2d3c");
  EXPECT_FALSE(main->is_panel_open());
  EXPECT_EQ(fake.calls.back(), "navigate app " + std::string(kOrigin) + "/");
  fake.calls.clear();

  // An http(s) page of another site that committed in the app moves to the panel, and the app
  // returns to the service root.
  app.setup.on_committed("https://signin.example.org/login");
  EXPECT_TRUE(main->is_panel_open());
  EXPECT_EQ(fake.view("panel").url, "https://signin.example.org/login");
  EXPECT_EQ(app.url, std::string(kOrigin) + "/");
  main->close_panel();
  // A file: page is not opened anywhere; the app is only sent back to the root.
  app.setup.on_committed("file:///etc/passwd");
  EXPECT_FALSE(main->is_panel_open());
  EXPECT_EQ(fake.calls.back(), "navigate app " + std::string(kOrigin) + "/");
}

TEST(NavigationRules, CanonicalOrigins) {
  // The host is lowercased and a default port and trailing slash are dropped. Other ports and
  // bracketed IPv6 hosts are kept, and unparsable text gives "".
  EXPECT_EQ(canonical_origin("https://App.Qor.test"), "https://app.qor.test");
  EXPECT_EQ(canonical_origin("https://app.qor.test:443/"), "https://app.qor.test");
  EXPECT_EQ(canonical_origin("http://127.0.0.1:5000"), "http://127.0.0.1:5000");
  EXPECT_EQ(canonical_origin("http://[::1]:5000"), "http://[::1]:5000");
  EXPECT_EQ(canonical_origin("not an origin"), "");
}

TEST_F(MainWindowTest, NewWindowsLoadInPlaceOrInThePanel) {
  main->open("/");
  auto& app = fake.view("app");
  // The new-window hook follows classify_new_window: the service loads in the app and another site
  // in the panel.
  app.setup.on_new_window(std::string(kOrigin) + "/help");
  EXPECT_EQ(app.url, std::string(kOrigin) + "/help");
  app.setup.on_new_window("https://example.org/");
  EXPECT_EQ(fake.view("panel").url, "https://example.org/");
  app.setup.on_new_window("mailto:someone@example.org");
  // mailto: in a new window reaches nothing, not even the system.
  EXPECT_TRUE(opened.empty());
}

TEST_F(MainWindowTest, PermissionsOnlyForTheServiceOrigin) {
  main->open("/");
  auto& app = fake.view("app");
  // Microphone and geolocation are granted while the app shows the service origin; other kinds are
  // refused.
  EXPECT_TRUE(app.setup.on_permission(shell::PermissionKind::microphone));
  EXPECT_TRUE(app.setup.on_permission(shell::PermissionKind::geolocation));
  EXPECT_FALSE(app.setup.on_permission(shell::PermissionKind::other));
  // The decision reads the app's current address, so a page on another port loses them.
  app.url = "http://127.0.0.1:4281/";
  EXPECT_FALSE(app.setup.on_permission(shell::PermissionKind::microphone));
}

TEST_F(MainWindowTest, PanelCommandsBeforeAndAfterTheWindow) {
  // Before any window exists the panel commands fail, while the project query still answers null.
  EXPECT_EQ(ui("qor_panel_url").error(), "qor's browser is not open");
  EXPECT_EQ(ui("qor_panel_nav", {{"action", "close"}}).error(), "qor's browser is not open");
  EXPECT_EQ(ui("qor_app_project").value(), (json{{"projectId", nullptr}}));

  main->open("/");
  // Once open, a closed panel reports an empty address, and closing it again succeeds with null.
  EXPECT_EQ(ui("qor_panel_url").value(), (json{{"open", false}, {"url", ""}}));
  EXPECT_EQ(ui("qor_panel_nav", {{"action", "close"}}).value(), json(nullptr));
  EXPECT_FALSE(main->is_panel_open());

  // "go" runs its text through normalise_address, so it yields either an address or a search.
  EXPECT_TRUE(ui("qor_panel_nav", {{"action", "go"}, {"url", "example.com"}}));
  EXPECT_EQ(fake.view("panel").url, "https://example.com/");
  EXPECT_TRUE(ui("qor_panel_nav", {{"action", "go"}, {"url", "hello world"}}));
  EXPECT_EQ(fake.view("panel").url, std::string(kSearch) + "/search?q=hello+world");
  for (const char* bad : {"", "   ", "ftp://example.com/", "example.com:8080"}) {
    EXPECT_EQ(ui("qor_panel_nav", {{"action", "go"}, {"url", bad}}).error(), "That is not a web address") << bad;
  }
  // A missing url fails the same way as an invalid one.
  EXPECT_EQ(ui("qor_panel_nav", {{"action", "go"}}).error(), "That is not a web address");
  // "back" runs history.back() in the panel page rather than tracking history itself.
  EXPECT_TRUE(ui("qor_panel_nav", {{"action", "back"}}));
  EXPECT_EQ(fake.view("panel").scripts.back(), "history.back()");
  EXPECT_EQ(ui("qor_panel_nav", {{"action", "sideways"}}).error(), "unknown action");
  // Without an action the arguments fail check_args before the handler runs.
  EXPECT_FALSE(ui("qor_panel_nav", json::object()));  // action is required

  // The project is read from the app's current address, and a non-UUID segment gives null.
  fake.view("app").url = std::string(kOrigin) + "/projects/" + kUuid + "/tasks/1";
  EXPECT_EQ(ui("qor_app_project").value(), (json{{"projectId", kUuid}}));
  fake.view("app").url = std::string(kOrigin) + "/projects/mine";
  EXPECT_EQ(ui("qor_app_project").value(), (json{{"projectId", nullptr}}));
}

TEST_F(MainWindowTest, PanelActionChecksComeBeforeVovi) {
  // Checks that need no vovi run first: trip and material need something on screen. A bad
  // projectId is reported before the action name is examined.
  EXPECT_EQ(task("qor_panel_action", {{"action", "trip"}}).error(), "no trip on screen");
  EXPECT_EQ(task("qor_panel_action", {{"action", "material"}}).error(), "no workspace on screen");
  EXPECT_EQ(task("qor_panel_action", {{"action", "bogus"}, {"projectId", "nope"}}).error(), "task id is not a UUID");
  EXPECT_EQ(task("qor_panel_action", {{"action", "bogus"}}).error(), "unknown action");
  EXPECT_EQ(task("qor_panel_workspace", {{"projectId", "x"}}).error(), "task id is not a UUID");
  // Only a valid action reaches vovi, which has no child, and nothing is posted to the UI.
  EXPECT_EQ(task("qor_panel_action", {{"action", "save"}}).error(), "vovi is not running");
  EXPECT_EQ(posted_count(), 0u);
}

// vovi stood in by a child that swallows requests; the test answers them.
class PanelActionWithVovi : public MainWindowTest {
 protected:
  PanelActionWithVovi() {
    // /bin/cat takes the requests and never answers them, so every answer comes from the test
    // through vovi.answer.
    auto child = shell::ChildProcess::start(runtime.io.get_executor(), shell::LaunchSpec{"/bin/cat", {}, {}});
    EXPECT_TRUE(child.ok());
    vovi.fill(child.value());
  }
  ~PanelActionWithVovi() override { vovi.stop(); }

  // Answers come on the runtime's thread, as the reader gives them.
  void answer(std::uint64_t id, sidecar::Answer a) {
    // Blocks until the runtime's thread has delivered the answer, so whatever follows sees its
    // effects.
    std::promise<void> done;
    asio::post(runtime.io, [&] {
      vovi.answer(id, std::move(a));
      done.set_value();
    });
    done.get_future().get();
  }

  // Starts the runtime handler, waits until exactly one request is pending, and answers it by id.
  // Ids start at 1 and rise by one for each request vovi sends.
  commands::Outcome answered(const std::string& name, json args, std::uint64_t id, std::string result) {
    const auto* c = table.find(name);
    auto future = runtime.start(c->on_runtime(*context, args));
    EXPECT_TRUE(testing::eventually([&] { return vovi.pending_count() == 1; }));
    answer(id, sidecar::Answer(std::move(result)));
    return future.get();
  }
};

TEST_F(PanelActionWithVovi, AskOpensTheAskPageAfterVoviAnswers) {
  main->open("/");
  // vovi's answer is returned unchanged. The move to the ask page is posted and happens only in
  // run_posted.
  const auto r = answered("qor_panel_action", {{"action", "ask"}, {"projectId", kUuid}}, 1, R"({"ok":true})");
  EXPECT_EQ(r.value(), (json{{"ok", true}}));
  run_posted();
  EXPECT_EQ(fake.view("app").url, std::string(kOrigin) + "/ask-about-page?project=" + kUuid);
}

TEST_F(PanelActionWithVovi, ApplyOpensTheTaskOnlyForUuids) {
  main->open("/");
  // Non-UUID ids are still returned to the caller, but the app stays at the root.
  const auto bad = answered("qor_panel_action", {{"action", "apply"}}, 1, R"({"taskId":"x","projectId":"y"})");
  EXPECT_EQ(bad.value()["taskId"], "x");
  run_posted();
  EXPECT_EQ(fake.view("app").url, std::string(kOrigin) + "/");
  const std::string task_id = "0e4b7a12-93c5-4d8f-a1b6-5c2d9e8f7a30";
  // With both ids valid, the app opens that task inside its project.
  const auto good = answered("qor_panel_action", {{"action", "apply"}}, 2,
                             json{{"taskId", task_id}, {"projectId", kUuid}}.dump());
  run_posted();
  EXPECT_EQ(fake.view("app").url, std::string(kOrigin) + "/projects/" + kUuid + "/tasks/" + task_id);
}

TEST_F(PanelActionWithVovi, HandOverGivesTheSanitisedCodeOnce) {
  main->open("/");
  auto& app = fake.view("app");
  // A load of the service starts one pairing request, and a second load while it is pending starts
  // none.
  app.setup.on_load_finished(std::string(kOrigin) + "/");
  app.setup.on_load_finished(std::string(kOrigin) + "/again");  // guard held: no second hand-over
  ASSERT_TRUE(testing::eventually([&] { return vovi.pending_count() == 1; }));
  // A code-stage answer posts one piece of work. Running it injects the autopair script with the
  // sanitised code.
  answer(1, sidecar::Answer(std::string(R"({"pairing":{"stage":"code","userCode":"ab c-12*xyz"}})")));
  ASSERT_TRUE(testing::eventually([&] { return posted_count() == 1; }));
  run_posted();
  EXPECT_EQ(app.scripts, (std::vector<std::string>{autopair_script("abc-12xyz", kOrigin)}));

  // The page went to another site while vovi answered: nothing is handed over.
  ASSERT_TRUE(testing::eventually([&] {
    app.setup.on_load_finished(std::string(kOrigin) + "/");
    return vovi.pending_count() == 1;
  }));
  answer(2, sidecar::Answer(std::string(R"({"pairing":{"stage":"code","userCode":"LATE-1"}})")));
  ASSERT_TRUE(testing::eventually([&] { return posted_count() == 1; }));
  // The app's address changes before the posted work runs, so the origin check at run time hands
  // nothing over.
  app.url = "https://signin.example.org/";
  run_posted();
  EXPECT_EQ(app.scripts.size(), 1u);
  app.url = std::string(kOrigin) + "/";

  // A missing pairing member starts pairing.
  ASSERT_TRUE(testing::eventually([&] {
    app.setup.on_load_finished(std::string(kOrigin) + "/");
    return vovi.pending_count() == 1;
  }));
  // An empty state sends a second request, id 4, whose userCode is then handed over.
  answer(3, sidecar::Answer(std::string("{}")));
  ASSERT_TRUE(testing::eventually([&] { return vovi.pending_count() == 1; }));
  answer(4, sidecar::Answer(std::string(R"({"userCode":"QQQQ-RRRR"})")));
  ASSERT_TRUE(testing::eventually([&] { return posted_count() == 1; }));
  run_posted();
  EXPECT_EQ(app.scripts.back(), autopair_script("QQQQ-RRRR", kOrigin));
}

TEST_F(PanelActionWithVovi, ApprovedOrOtherSitesHandNothingOver) {
  main->open("/");
  auto& app = fake.view("app");
  // A load on another port of the same host asks vovi nothing.
  app.setup.on_load_finished("http://127.0.0.1:4281/");
  EXPECT_EQ(vovi.pending_count(), 0u);
  app.setup.on_load_finished(std::string(kOrigin) + "/");
  ASSERT_TRUE(testing::eventually([&] { return vovi.pending_count() == 1; }));
  // An approved pairing posts no work.
  answer(1, sidecar::Answer(std::string(R"({"pairing":{"stage":"approved"}})")));
  // The guard is cleared once the task ends: the next load asks again.
  ASSERT_TRUE(testing::eventually([&] {
    app.setup.on_load_finished(std::string(kOrigin) + "/");
    return vovi.pending_count() == 1;
  }));
  EXPECT_EQ(posted_count(), 0u);
  // Failing the last request ends the pending task before the fixture stops vovi.
  answer(2, fail("vovi restarted"));
}

}  // namespace
}  // namespace qor::main_window
