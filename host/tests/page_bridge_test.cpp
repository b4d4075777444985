// The page bridge's host side: which page may call what, and events to the
// pages that listen.

#include <gtest/gtest.h>

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "fake_windowing.hpp"
#include "config/assets.hpp"
#include "config/config.hpp"
#include "lib/commands.hpp"
#include "link_harness.hpp"
#include "main_window/main_window.hpp"
#include "shell/page_bridge.hpp"
#include "sidecar/vovi.hpp"

namespace qor::shell {
namespace {

using nlohmann::json;

// The first two arguments are the page's two names, as PageIdentity holds them. Only the sheet and
// the panelbar may use the event and app plugins. The opener, shell and updater plugins and the
// host command qor_panel_url are refused even for the sheet.
TEST(PagePermissions, OnlyTheSheetAndTheBarGetFacilities) {
  const auto& cfg = config::get();
  EXPECT_TRUE(config::page_may_call(cfg, "sheet", "sheet", "plugin:event|listen"));
  EXPECT_TRUE(config::page_may_call(cfg, "sheet", "sheet", "plugin:app|version"));
  EXPECT_TRUE(config::page_may_call(cfg, "main", "panelbar", "plugin:event|unlisten"));
  EXPECT_FALSE(config::page_may_call(cfg, "main", "app", "plugin:event|listen"));
  EXPECT_FALSE(config::page_may_call(cfg, "main", "panel", "plugin:app|version"));
  EXPECT_FALSE(config::page_may_call(cfg, "main", "panelbar", "plugin:opener|open_url"));
  EXPECT_FALSE(config::page_may_call(cfg, "sheet", "sheet", "plugin:shell|spawn"));
  EXPECT_FALSE(config::page_may_call(cfg, "sheet", "sheet", "plugin:updater|check"));
  EXPECT_FALSE(config::page_may_call(cfg, "sheet", "sheet", "qor_panel_url"));
}

TEST(Configuration, PackageFactsAndPolicy) {
  const auto& cfg = config::get();
  EXPECT_EQ(cfg.product_name, "qor");
  EXPECT_EQ(cfg.version, "1.1.5");
  EXPECT_EQ(cfg.description, "qor for Mac / Windows");
  EXPECT_EQ(cfg.package_name, "qor-desktop");
  EXPECT_EQ(cfg.identifier, "app.qor.desktop.host");
  // "app.qor.desktop.host" is 3+1+3+1+7+1+4 = 20 characters.
  EXPECT_EQ(cfg.identifier.size(), 20u);
  // rfind(prefix, 0) == 0 is a starts-with check, so the policy must open with these sources
  // before its connect-src list.
  EXPECT_EQ(cfg.content_security_policy.rfind(
                "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; connect-src ", 0),
            0u);
  EXPECT_EQ(cfg.default_service_origin.rfind("https://", 0), 0u);
  EXPECT_EQ(cfg.search_origin.rfind("https://", 0), 0u);
  EXPECT_EQ(config::page_url("/index.html#browserbar"), "qor-app://host/index.html#browserbar");
}

// compressBound gives a buffer large enough for any input. compress sets n to the bytes actually
// written, and the resize trims to that.
std::vector<unsigned char> deflate(const std::string& s) {
  uLongf n = compressBound(s.size());
  std::vector<unsigned char> out(n);
  compress(out.data(), &n, reinterpret_cast<const Bytef*>(s.data()), s.size());
  out.resize(n);
  return out;
}

TEST(StoredPages, UnknownPathsGetTheIndexPage) {
  const auto index = deflate("<html>index</html>");
  const auto script = deflate("console.log(1)");
  // Each row holds a path, a content type, the compressed bytes and their size. The last field
  // equals the uncompressed length: 18 bytes for the index and 14 for the script.
  const assets::StoredAsset table[] = {
      {"/index.html", "text/html", index.data(), index.size(), 18},
      {"/assets/app-1.js", "text/javascript", script.data(), script.size(), 14},
  };
  // An exact path match returns its decompressed body and its own content type.
  EXPECT_EQ(assets::lookup_in(table, 2, "/assets/app-1.js")->body, "console.log(1)");
  EXPECT_EQ(assets::lookup_in(table, 2, "/assets/app-1.js")->content_type, "text/javascript");
  // The root, an empty path, a query suffix, unknown routes and a missing asset all fall back to
  // /index.html.
  for (const char* path : {"/", "", "/index.html?x=1", "/settings", "/a/b", "/assets/missing.js"}) {
    const auto page = assets::lookup_in(table, 2, path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->body, "<html>index</html>") << path;
    EXPECT_EQ(page->content_type, "text/html") << path;
  }
  // A table without an index row has nothing to fall back to, so the lookup is empty.
  EXPECT_FALSE(assets::lookup_in(table + 1, 1, "/settings"));
  // The build stored an index page.
  EXPECT_TRUE(assets::lookup("/anything"));
}

class PageBridgeTest : public ::testing::Test {
 protected:
  // The window and the bridge both post work to the same queue, so call() can run everything
  // posted while it waits for a reply.
  PageBridgeTest() {
    main = std::make_unique<main_window::MainWindow>(main_window::MainWindowDeps{
        windows, vovi, runtime.io.get_executor(), [this](std::function<void()> w) { post(std::move(w)); },
        nullptr, [] { return std::optional<std::string>("http://127.0.0.1:1"); }, "https://app.qor.test",
        "https://search.qor.test", std::nullopt});
    // The Context refers to vovi and *main. Because main, context and bridge are declared in that
    // order, they are destroyed bridge first and main last.
    context = std::make_unique<commands::Context>(commands::Context{vovi, *main, runtime.io.get_executor()});
    // The bridge's delivery callback records each event as a (webview, event text) pair in
    // delivered.
    bridge = std::make_unique<PageBridge>(
        table, *context, [this](std::function<void()> w) { post(std::move(w)); },
        [this](const std::string& webview, const std::string& event) { delivered.emplace_back(webview, event); });
  }

  // posted is shared with whichever thread calls post, hence the lock.
  void post(std::function<void()> w) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(w));
  }

  // The reply to one call, running posted work until it comes.
  json call(const PageIdentity& who, const json& message) {
    std::optional<std::string> reply;
    bridge->call(who, message.dump(), [&](std::string r) { reply = std::move(r); });
    // Each round swaps the queue out under the lock and runs the batch outside it. Work that posts
    // more work would otherwise deadlock on the non-recursive mutex.
    testing::eventually([&] {
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard lock(mutex);
        batch.swap(posted);
      }
      for (auto& w : batch) w();
      return reply.has_value();
    });
    // Without a reply the result is the string "no reply", so a comparison fails visibly instead
    // of throwing on parse.
    return reply ? json::parse(*reply) : json("no reply");
  }

  // These members come before main, context and bridge, which refer to them, so they are built
  // first and destroyed last.
  testing::Runtime runtime;
  sidecar::Vovi vovi;
  testing::FakeWindowing windows;
  std::unique_ptr<main_window::MainWindow> main;
  commands::Table table = commands::host_commands();
  std::unique_ptr<commands::Context> context;
  std::unique_ptr<PageBridge> bridge;
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  std::vector<std::pair<std::string, std::string>> delivered;
  const PageIdentity sheet{"sheet", "sheet"};
  const PageIdentity bar{"main", "panelbar"};
  const PageIdentity app{"main", "app"};
};

TEST_F(PageBridgeTest, FacilitiesFollowThePermissionTable) {
  // Every reply echoes the id with ok and then a value or an error string.
  EXPECT_EQ(call(sheet, {{"id", 1}, {"cmd", "plugin:app|version"}}),
            (json{{"id", 1}, {"ok", true}, {"value", "1.1.5"}}));
  EXPECT_EQ(call(bar, {{"id", 2}, {"cmd", "plugin:app|name"}})["value"], "qor");
  EXPECT_EQ(call(app, {{"id", 3}, {"cmd", "plugin:app|version"}}),
            (json{{"id", 3}, {"ok", false}, {"error", "command plugin:app|version not allowed"}}));
  EXPECT_EQ(call(bar, {{"id", 4}, {"cmd", "plugin:opener|open_url"}, {"args", {{"url", "https://x.org"}}}})["error"],
            "command plugin:opener|open_url not allowed");
  EXPECT_EQ(call(sheet, {{"id", 5}, {"cmd", "qor_unknown"}})["error"], "command qor_unknown not found");
  // A message that is not a JSON object is refused before any permission or command lookup.
  EXPECT_EQ(call(sheet, "not an object")["error"], "malformed bridge message");
}

TEST_F(PageBridgeTest, HostCommandsCheckTheirArgumentsAndRunWhereTheyBelong) {
  // The bar may call host commands. This one fails because no browser is open, not because of
  // permission.
  EXPECT_EQ(call(bar, {{"id", 1}, {"cmd", "qor_panel_url"}})["error"], "qor's browser is not open");
  const auto missing = call(bar, {{"id", 2}, {"cmd", "qor_panel_nav"}, {"args", json::object()}});
  // A missing required key is named both in the wrapper and in the command's own message.
  EXPECT_EQ(missing["error"], "invalid args `action` for command `qor_panel_nav`: command qor_panel_nav missing "
                              "required key action");
  EXPECT_EQ(call(bar, {{"id", 3}, {"cmd", "qor_panel_nav"}, {"args", {{"action", "go"}, {"url", 5}}}})["error"],
            "invalid args `url` for command `qor_panel_nav`: expected a string");
  // A command on the runtime answers through the UI thread.
  EXPECT_EQ(call(bar, {{"id", 4}, {"cmd", "qor_panel_action"}, {"args", {{"action", "trip"}}}}),
            (json{{"id", 4}, {"ok", false}, {"error", "no trip on screen"}}));
  EXPECT_EQ(call(bar, {{"id", 5}, {"cmd", "qor_panel_workspace"}, {"args", {{"projectId", "x"}}}})["error"],
            "task id is not a UUID");
}

TEST_F(PageBridgeTest, EventsReachTheirListenersUntilTheyGo) {
  // A listen replies with an integer event id. The two listens get different ids, and the app page
  // is refused.
  const auto a = call(sheet, {{"id", 1}, {"cmd", "plugin:event|listen"},
                              {"args", {{"event", "qor://state"}, {"target", {{"kind", "Any"}}}, {"handler", 7}}}});
  const auto b = call(bar, {{"id", 2}, {"cmd", "plugin:event|listen"},
                            {"args", {{"event", "qor://state"}, {"handler", 3}}}});
  EXPECT_EQ(call(app, {{"id", 3}, {"cmd", "plugin:event|listen"},
                       {"args", {{"event", "qor://state"}, {"handler", 1}}}})["ok"], false);
  ASSERT_TRUE(a["value"].is_number_integer());
  ASSERT_NE(a["value"], b["value"]);

  bridge->emit("qor://state", R"({"relay":"ready"})");
  bridge->emit("qor://else", "{}");
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].first, "sheet");
  // The payload arrives parsed as JSON, wrapped with the page's handler number and the id its
  // listen returned.
  EXPECT_EQ(json::parse(delivered[0].second),
            (json{{"handler", 7}, {"event", {{"event", "qor://state"}, {"id", a["value"]}, {"payload", {{"relay", "ready"}}}}}}));
  EXPECT_EQ(delivered[1].first, "panelbar");

  // Unlisten removes one listener by its eventId, and forget drops every listener of the panelbar.
  // Nothing is then delivered, and no listeners remain.
  call(sheet, {{"id", 4}, {"cmd", "plugin:event|unlisten"}, {"args", {{"event", "qor://state"}, {"eventId", a["value"]}}}});
  bridge->forget("panelbar");
  delivered.clear();
  bridge->emit("qor://state", "{}");
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(bridge->listener_count(), 0u);
}

// The host's notices are told once; a page that listens only later, as
// the sheet made after them does, still hears them.
TEST_F(PageBridgeTest, APublishedEventReachesListenersThatComeLater) {
  // publish keeps the latest value for later listeners and emit keeps nothing. Listening to state
  // therefore delivers nothing, while listening to notices delivers the stored value at once.
  bridge->publish("qor://notices", R"(["vovi"])");
  bridge->emit("qor://state", "{}");
  const auto listen = [&](const PageIdentity& who, const char* event, int handler) {
    return call(who, {{"id", handler}, {"cmd", "plugin:event|listen"}, {"args", {{"event", event}, {"handler", handler}}}});
  };
  listen(sheet, "qor://state", 1);
  EXPECT_TRUE(delivered.empty());
  const auto id = listen(sheet, "qor://notices", 2)["value"];
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(json::parse(delivered[0].second),
            (json{{"handler", 2}, {"event", {{"event", "qor://notices"}, {"id", id}, {"payload", {"vovi"}}}}}));

  // The newest value replaces the last, for listeners now and later.
  bridge->publish("qor://notices", "[]");
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(json::parse(delivered[1].second)["event"]["payload"], json::array());
  listen(bar, "qor://notices", 3);
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[2].first, "panelbar");
  EXPECT_EQ(json::parse(delivered[2].second)["event"]["payload"], json::array());
}

}  // namespace
}  // namespace qor::shell
