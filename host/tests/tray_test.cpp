// The tray: what it shows for a state document, where the sheet goes, and
// what its menu does.

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "link_harness.hpp"
#include "tray/menu.hpp"
#include "tray/sheet_position.hpp"
#include "tray/summary.hpp"
#include "tray/tray.hpp"

namespace qor::tray {
namespace {

using nlohmann::json;

json task(const char* id, const char* status, std::optional<bool> paused = std::nullopt) {
  json t{{"task", {{"taskId", id}, {"status", status}}}};
  if (paused) t["paused"] = *paused;
  return t;
}

json online() { return {{"relay", {{"state", "ready"}}}, {"pairing", {{"stage", "approved"}}}}; }

std::string labels(const std::vector<MenuItem>& items) {
  std::string out;
  for (const auto& i : items) {
    out += i.separator() ? std::string("---") : (i.enabled ? "" : "(") + i.label + (i.enabled ? "" : ")");
    out += "|";
  }
  return out;
}

TEST(TraySummary, IconAndMenuFollowTheDocument) {
  struct Case {
    const char* what;
    json doc;
    IconState icon;
    std::string menu;
  };
  const std::string rest = "---|(Stop current task)|Open qor|Open qor's browser|Settings\u2026|---|Quit qor|";
  const std::string rest_stop = "---|Stop current task|Open qor|Open qor's browser|Settings\u2026|---|Quit qor|";
  json removed = online();
  removed["pairing"]["stage"] = "removed";
  json one = online();
  one["pending"] = json::array({{{"status", "pending"}}, {{"status", "approved"}}, "pending"});
  json two = online();
  two["pending"] = json::array({{{"status", "pending"}}, {{"status", "pending"}}});
  json turn = online();
  turn["tasks"] = json::array({task("t-1", "waiting_user")});
  json paused = two;
  paused["paused"] = true;
  json one_paused = online();
  one_paused["tasks"] = json::array({task("t-1", "running", true), task("t-2", "running")});
  json all_paused = online();
  all_paused["tasks"] = json::array({task("t-1", "running", true), task("t-2", "paused")});
  json flag_wins = online();
  flag_wins["tasks"] = json::array({task("t-1", "paused", false)});
  json none = online();
  none["tasks"] = json::array();
  none["paused"] = false;
  json completed_first = online();
  completed_first["tasks"] = json::array({task("t-9", "completed"), task("t-2", "running")});
  json wrong_types = {{"relay", "ready"}, {"pending", {{"status", "pending"}}}, {"tasks", "x"}, {"paused", "true"}};

  const Case cases[] = {
      {"empty", json::object(), IconState::off, "(qor \u00b7 Offline)|" + rest},
      {"online", online(), IconState::on, "(qor \u00b7 Online)|" + rest},
      {"removed", removed, IconState::off, "(qor \u00b7 Offline)|" + rest},
      {"one pending", one, IconState::needs_you, "(qor \u00b7 Online)|1 confirmation waiting|" + rest},
      {"two pending", two, IconState::needs_you, "(qor \u00b7 Online)|2 confirmations waiting|" + rest},
      {"your turn", turn, IconState::needs_you, "(qor \u00b7 Online)|" + rest_stop},
      {"paused with pending", paused, IconState::off, "(qor \u00b7 Online)|2 confirmations waiting|" + rest},
      {"one of two paused", one_paused, IconState::on, "(qor \u00b7 Online)|" + rest_stop},
      {"both paused", all_paused, IconState::off, "(qor \u00b7 Online)|" + rest_stop},
      {"paused flag false wins", flag_wins, IconState::on, "(qor \u00b7 Online)|" + rest_stop},
      {"no tasks", none, IconState::on, "(qor \u00b7 Online)|" + rest},
      {"completed first", completed_first, IconState::on, "(qor \u00b7 Online)|" + rest_stop},
      {"wrong types", wrong_types, IconState::off, "(qor \u00b7 Offline)|" + rest},
  };
  for (const auto& c : cases) {
    const Summary s = summarise(c.doc.dump());
    EXPECT_EQ(s.icon, c.icon) << c.what;
    EXPECT_EQ(labels(build_menu(s, std::nullopt)), c.menu) << c.what;
  }
  EXPECT_EQ(summarise(completed_first.dump()).first_task_id, "t-9");
  EXPECT_EQ(summarise("not json").icon, IconState::off);
}

TEST(TraySummary, UpdateItemComesRightAfterTheTitle) {
  const auto items = build_menu(summarise(json::object().dump()), "1.2.0");
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[1].id, "update");
  EXPECT_EQ(items[1].label, "Restart to update to qor 1.2.0");
  EXPECT_TRUE(items[1].enabled);
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"title", "update", "", "stop", "open", "browser", "settings", "", "quit"}));
}

TEST(SheetPosition, AboveTheClickOrInTheCornerAlwaysInsideTheWorkArea) {
  const Monitor one{1.0, {0, 0, 1920, 1040}};
  const Monitor wide{1.5, {0, 0, 2880, 1560}};
  const Monitor left{1.0, {1920, 0, 1280, 1024}};
  const std::tuple<const char*, Monitor, std::optional<Point>, Placement> cases[] = {
      {"click mid-screen", one, Point{1000, 1030}, {{790, 378}, 420, 640}},
      {"click at the right edge", one, Point{1919, 1039}, {{1488, 387}, 420, 640}},
      {"click at the top left", one, Point{0, 0}, {{12, 12}, 420, 640}},
      {"no click", one, std::nullopt, {{1488, 388}, 420, 640}},
      {"scaled 1.5", wide, Point{2870, 1550}, {{2232, 572}, 630, 960}},
      {"scaled 1.5, no click", wide, std::nullopt, {{2232, 582}, 630, 960}},
      {"second monitor", left, Point{2000, 1020}, {{1932, 368}, 420, 640}},
  };
  for (const auto& [what, monitor, click, want] : cases) EXPECT_EQ(place_sheet(monitor, click), want) << what;
  // A work area smaller than the sheet keeps it at the margin.
  EXPECT_EQ(place_sheet({1.0, {0, 0, 300, 300}}, Point{150, 150}).at, (Point{12, 12}));
}

// The window manager's frame (here a 29-pixel title and 5-pixel borders)
// goes around the sheet's page: the frame's outer edges keep the margin, and
// the page sits inside it.
TEST(SheetPosition, TheFrameKeepsTheMarginAndThePageSitsInsideIt) {
  const Monitor one{1.0, {0, 0, 1920, 1040}};
  const Monitor wide{1.5, {0, 0, 2880, 1560}};
  const Frame frame{5, 5, 29, 5};
  const std::tuple<const char*, Monitor, std::optional<Point>, Frame, Point> cases[] = {
      {"click above a bottom panel", one, Point{1000, 1030}, frame, {790, 373}},
      {"click at the right edge", one, Point{1919, 1039}, frame, {1483, 382}},
      {"click at the top left", one, Point{0, 0}, frame, {17, 41}},
      {"no click", one, std::nullopt, frame, {1483, 383}},
      {"scaled 1.5", wide, Point{2870, 1550}, Frame{8, 8, 44, 8}, {2224, 564}},
  };
  for (const auto& [what, monitor, click, f, want] : cases) {
    const Placement p = place_sheet(monitor, click, f);
    EXPECT_EQ(p.at, want) << what;
    const Area& a = monitor.work_area;
    const int m = static_cast<int>(kSheetMargin * monitor.scale);
    EXPECT_GE(p.at.x - f.left, a.x + m) << what;
    EXPECT_GE(p.at.y - f.top, a.y + m) << what;
    EXPECT_LE(p.at.x + p.width + f.right, a.x + a.width - m) << what;
    EXPECT_LE(p.at.y + p.height + f.bottom, a.y + a.height - m) << what;
  }
}

struct FakeIcon : tray::TrayIcon {
  void set_icon(IconState s) override { icons.push_back(s); }
  void set_menu(const std::vector<MenuItem>& items) override { menu = items; }
  std::vector<IconState> icons;
  std::vector<MenuItem> menu;
};

struct FakeSheet : tray::SheetWindow {
  bool exists() const override { return made; }
  Status make(const std::string& page, const std::string& first_state, std::function<void()> loaded) override {
    if (fail_make) return fail("no display");
    made = true;
    calls.push_back("make " + page);
    handed = first_state;
    if (load_later) on_loaded = std::move(loaded);
    else loaded();
    return {};
  }
  void run_script(const std::string& script) override { calls.push_back("script " + script); }
  std::optional<Monitor> monitor() const override { return Monitor{1.0, {0, 0, 1920, 1040}}; }
  Frame frame() const override { return frame_around; }
  void move(Point at) override { calls.push_back("move " + std::to_string(at.x) + "," + std::to_string(at.y)); }
  void present() override { calls.push_back("present"); }
  void release() override {
    made = false;
    calls.push_back("release");
  }
  void hide() override { calls.push_back("hide"); }
  Frame frame_around;
  bool made = false;
  bool fail_make = false;
  std::string handed;
  // Keeps the page's load for the test to finish; else it loads at once.
  bool load_later = false;
  std::function<void()> on_loaded;
  std::vector<std::string> calls;
};

struct TrayFixture {
  std::optional<std::string> state;
  std::vector<std::string> stopped;
  int browsers = 0;
  FakeSheet sheet;
  FakeIcon icon;
  int opened = 0, quits = 0, installs = 0;
  std::optional<std::string> update;
  Tray tray{TrayDeps{[this] { return state; }, [this](std::string id) { stopped.push_back(std::move(id)); },
                     [this] { ++browsers; }, sheet, [this] { ++opened; }, [this] { ++quits; },
                     [this] { return update; }, [this] { ++installs; }}};
};

TEST(Tray, RefreshesDrawOnlyOnceAnIconExists) {
  TrayFixture f;
  f.tray.refresh(online().dump());
  EXPECT_TRUE(f.icon.icons.empty());
  f.tray.attach(&f.icon);
  EXPECT_EQ(f.icon.icons, std::vector<IconState>{IconState::on});
  f.update = "2.0.0";
  f.tray.refresh("{}");
  EXPECT_EQ(f.icon.icons.back(), IconState::off);
  EXPECT_EQ(f.icon.menu[0].label, "qor \u00b7 Offline");
  EXPECT_EQ(f.icon.menu[1].label, "Restart to update to qor 2.0.0");
}

TEST(Tray, MenuActions) {
  TrayFixture f;
  f.tray.attach(&f.icon);
  f.tray.on_menu("stop");  // no document yet: nothing
  json doc = online();
  doc["tasks"] = json::array({task("6f1d2c3b-4a59-4e7d-8c21-0b9a8f7e6d5c", "completed"), task("t-2", "running")});
  EXPECT_TRUE(f.stopped.empty());
  f.state = doc.dump();
  f.tray.on_menu("stop");
  f.tray.on_menu("browser");
  EXPECT_EQ(f.browsers, 1);
  EXPECT_EQ(f.stopped, std::vector<std::string>{"6f1d2c3b-4a59-4e7d-8c21-0b9a8f7e6d5c"}) << "only the first task";

  f.tray.on_menu("open");
  f.tray.on_menu("update");
  f.tray.on_menu("title");
  f.tray.on_menu("quit");
  EXPECT_EQ(f.opened, 1);
  EXPECT_EQ(f.installs, 1);
  EXPECT_EQ(f.quits, 1);
}

TEST(Tray, TheSheetIsMadeOnceThenRoutedPlacedAndBroughtForward) {
  TrayFixture f;
  f.sheet.fail_make = true;
  qor::testing::LogLines log;
  f.tray.on_activate({1000, 1030});
  EXPECT_EQ(log.count("could not open the qor sheet: no display"), 1);
  EXPECT_TRUE(f.sheet.calls.empty());

  f.sheet.fail_make = false;
  f.tray.on_menu("settings");
  f.tray.on_activate({1000, 1030});
  f.tray.on_menu("waiting");
  EXPECT_EQ(f.sheet.calls, (std::vector<std::string>{"make index.html#settings", "move 1488,388", "present",
                                                     "script location.hash = ''", "move 790,378", "present",
                                                     "script location.hash = ''", "move 1488,388", "present"}));

  // Once the window manager has framed it, the frame is placed, not the page.
  f.sheet.calls.clear();
  f.sheet.frame_around = {5, 5, 29, 5};
  f.tray.on_activate({1000, 1030});
  EXPECT_EQ(f.sheet.calls, (std::vector<std::string>{"script location.hash = ''", "move 790,373", "present"}));
}

// Where the desktop had no tray the sheet came up by itself as the way in;
// a tray that shows the icon later takes that over, and the sheet goes
// until asked for. A sheet the user asked for stays.
TEST(Tray, ATrayThatComesLaterHidesTheSheetShownForLackOfOne) {
  TrayFixture f;
  f.tray.on_tray_shown();
  EXPECT_TRUE(f.sheet.calls.empty()) << "nothing shown, nothing hidden";
  f.tray.show_sheet_unasked();
  f.tray.on_tray_shown();
  EXPECT_EQ(f.sheet.calls, (std::vector<std::string>{"make index.html", "move 1488,388", "present", "hide"}));
  f.tray.on_tray_shown();
  EXPECT_EQ(f.sheet.calls.back(), "hide") << "hidden once";
  EXPECT_EQ(f.sheet.calls.size(), 4u);

  f.sheet.calls.clear();
  f.tray.show_sheet_unasked();
  f.tray.show_sheet("", std::nullopt);  // a second launch, a pairing link
  f.tray.on_tray_shown();
  EXPECT_EQ(std::count(f.sheet.calls.begin(), f.sheet.calls.end(), "hide"), 0);
}

TEST(Tray, AHiddenSheetGivesBackItsPageOnlyAfterStayingHiddenAndComesBackOnTheNextClick) {
  TrayFixture f;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  Tray tray{TrayDeps{nullptr, nullptr, nullptr, f.sheet, nullptr, nullptr, nullptr, nullptr,
                     [&](std::chrono::milliseconds delay, std::function<void()> work) {
                       timers.emplace_back(delay, std::move(work));
                     },
                     std::chrono::milliseconds(1234)}};
  auto calls_since = [&](std::size_t from) {
    return std::vector<std::string>(f.sheet.calls.begin() + static_cast<std::ptrdiff_t>(from), f.sheet.calls.end());
  };

  // Shown again before the delay is up: the page stays, even when the
  // hide that came before fires late.
  tray.on_activate({1000, 1030});
  tray.on_sheet_hidden();
  tray.on_activate({1000, 1030});
  tray.on_sheet_hidden();
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[0].first, std::chrono::milliseconds(1234));
  std::size_t seen = f.sheet.calls.size();
  timers[0].second();
  EXPECT_TRUE(calls_since(seen).empty());

  // The latest hide's time runs out: released, and made again on the click.
  timers[1].second();
  EXPECT_EQ(calls_since(seen), std::vector<std::string>{"release"});
  seen = f.sheet.calls.size();
  tray.on_activate({1000, 1030});
  EXPECT_EQ(calls_since(seen), (std::vector<std::string>{"make index.html", "move 790,378", "present"}));

  // A timer that outlives the tray does nothing.
  tray.on_sheet_hidden();
  auto late = std::move(timers.back().second);
  {
    Tray gone{TrayDeps{nullptr, nullptr, nullptr, f.sheet, nullptr, nullptr, nullptr, nullptr,
                       [&](std::chrono::milliseconds, std::function<void()> work) { late = std::move(work); }}};
    gone.on_sheet_hidden();
  }
  seen = f.sheet.calls.size();
  late();
  EXPECT_TRUE(calls_since(seen).empty());
}

// The moments a click is likely make the page ahead, hidden and handed the
// document last drawn; the click then only places and shows it, and a page
// made ahead and never shown is given back like a closed one.
TEST(Tray, TheSheetIsMadeAheadWhenAClickIsLikelyAndGivenBackWhenNoneCame) {
  TrayFixture f;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  Tray tray{TrayDeps{nullptr, nullptr, nullptr, f.sheet, nullptr, nullptr, nullptr, nullptr,
                     [&](std::chrono::milliseconds delay, std::function<void()> work) {
                       timers.emplace_back(delay, std::move(work));
                     },
                     std::chrono::milliseconds(1234), std::chrono::milliseconds(77)}};
  auto calls_since = [&](std::size_t from) {
    return std::vector<std::string>(f.sheet.calls.begin() + static_cast<std::ptrdiff_t>(from), f.sheet.calls.end());
  };

  // Shortly after start: made hidden with the document drawn so far.
  const std::string first = online().dump();
  tray.refresh(first);
  tray.attach(&f.icon);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].first, std::chrono::milliseconds(77));
  timers[0].second();
  EXPECT_EQ(f.sheet.calls, std::vector<std::string>{"make index.html"});
  EXPECT_EQ(f.sheet.handed, first);
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[1].first, std::chrono::milliseconds(1234));

  // The click finds it made: placed and shown, not made again, and the
  // release the preparation asked for no longer applies.
  std::size_t seen = f.sheet.calls.size();
  tray.on_activate({1000, 1030});
  EXPECT_EQ(calls_since(seen), (std::vector<std::string>{"script location.hash = ''", "move 790,378", "present"}));
  timers[1].second();
  EXPECT_TRUE(f.sheet.made);

  // Closed and given back; a likely click makes it again, once, and with no
  // click it is given back after the same while.
  tray.on_sheet_hidden();
  timers.back().second();
  EXPECT_FALSE(f.sheet.made);
  seen = f.sheet.calls.size();
  tray.prepare_sheet();
  tray.prepare_sheet();
  EXPECT_EQ(calls_since(seen), std::vector<std::string>{"make index.html"});
  timers.back().second();
  EXPECT_FALSE(f.sheet.made);

  // The icon turning "needs you" makes it with that document; a later
  // document that still needs the user does not make it again.
  json pending = online();
  pending["pending"] = json::array({{{"status", "pending"}}});
  seen = f.sheet.calls.size();
  tray.refresh(pending.dump());
  EXPECT_EQ(calls_since(seen), std::vector<std::string>{"make index.html"});
  EXPECT_EQ(f.sheet.handed, pending.dump());
  timers.back().second();
  seen = f.sheet.calls.size();
  pending["pending"].push_back({{"status", "pending"}});
  tray.refresh(pending.dump());
  EXPECT_TRUE(calls_since(seen).empty());

  // Shown before the start's moment came: nothing is made then.
  Tray shown{TrayDeps{nullptr, nullptr, nullptr, f.sheet, nullptr, nullptr, nullptr, nullptr,
                      [&](std::chrono::milliseconds delay, std::function<void()> work) {
                        timers.emplace_back(delay, std::move(work));
                      }}};
  shown.attach(&f.icon);
  auto start = std::move(timers.back().second);
  shown.on_activate({1000, 1030});
  seen = f.sheet.calls.size();
  start();
  EXPECT_TRUE(calls_since(seen).empty());
}

// A sheet whose page is still loading at the click is placed at once and
// comes on screen when the page has loaded, or after a while at the latest;
// one made ahead and loaded by then shows at the click.
TEST(Tray, ASheetComesOnScreenOnlyOnceItsPageHasLoaded) {
  TrayFixture f;
  f.sheet.load_later = true;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  Tray tray{TrayDeps{nullptr, nullptr, nullptr, f.sheet, nullptr, nullptr, nullptr, nullptr,
                     [&](std::chrono::milliseconds delay, std::function<void()> work) {
                       timers.emplace_back(delay, std::move(work));
                     }}};
  tray.on_activate({1000, 1030});
  EXPECT_EQ(f.sheet.calls, (std::vector<std::string>{"make index.html", "move 790,378"}));
  f.sheet.on_loaded();
  EXPECT_EQ(f.sheet.calls.back(), "present");

  // Its load never finishes: on screen after the while, once.
  tray.on_sheet_hidden();
  timers.back().second();
  ASSERT_FALSE(f.sheet.made);
  tray.on_activate({1000, 1030});
  ASSERT_EQ(timers.back().first, kShowLoadingSheetAfter);
  EXPECT_EQ(f.sheet.calls.back(), "move 790,378");
  timers.back().second();
  EXPECT_EQ(f.sheet.calls.back(), "present");
  const std::size_t seen = f.sheet.calls.size();
  f.sheet.on_loaded();
  EXPECT_EQ(f.sheet.calls.size(), seen);

  // Made ahead and loaded: the click shows it at once.
  tray.on_sheet_hidden();
  timers.back().second();
  tray.prepare_sheet();
  f.sheet.on_loaded();
  tray.on_activate({1000, 1030});
  EXPECT_EQ(f.sheet.calls.back(), "present");
}

}  // namespace
}  // namespace qor::tray
