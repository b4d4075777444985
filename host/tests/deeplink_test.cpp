// Pairing and service links: the verification page on the service origin,
// the fixed service pages, and pairing links handed to vovi.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>

#include "command_harness.hpp"
#include "deeplink/pairing.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/supervisor.hpp"

namespace qor::deeplink {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Links = qor::testing::CommandHarness;

TEST(PairingLink, WhatCountsAsOne) {
  // Surrounding spaces and any number of quotes are stripped, and the scheme and host ignore case.
  // After `pair` only the end, `?`, `/` or `#` may follow, and the scheme must start the text with
  // `://`.
  const std::pair<const char*, bool> cases[] = {
      {"qor://pair", true},        {"  \"qor://pair\"  ", true}, {"QOR://PAIR", true},
      {"qor://pair?code=ABCD", true}, {"qor://pair/x", true},    {"qor://pair#frag", true},
      {"\"\"qor://Pair\"", true},  {"qor://pairing", false},    {"qor://pai", false},
      {"xqor://pair", false},      {"", false},                 {"qor:/pair", false},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(is_pairing_link(arg), want) << arg;
}

TEST(VerificationPage, OnlyOnTheServiceOrigin) {
  const std::string refused = "verification URL is not on the qor origin";
  // The address must begin with the origin and then end or go on with `/` or `?`. The page
  // returned is the rest, or `/` when nothing is left. An origin with a trailing slash matches
  // only its own root. Plain http passes here only in the two loopback cases that carry a port,
  // and an empty origin matches nothing.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://app.qor.test", "https://app.qor.test/devices/pair?code=1", "/devices/pair?code=1"},
      {"https://app.qor.test", "https://app.qor.test", "/"},
      {"https://app.qor.test", "https://app.qor.test?code=1", "?code=1"},
      {"http://127.0.0.1:4280", "http://127.0.0.1:4280/pair", "/pair"},
      {"http://localhost:4280", "http://localhost:4280/pair", "/pair"},
      {"https://app.qor.test/", "https://app.qor.test/pair", nullptr},
      {"https://app.qor.test/", "https://app.qor.test/", "/"},
      {"https://app.qor.test", "https://app.qor.test.evil/pair", nullptr},
      {"https://app.qor.test", "https://app.qor.tes", nullptr},
      {"http://app.qor.test", "http://app.qor.test/pair", nullptr},
      {"http://localhost", "http://localhost/pair", nullptr},
      {"", "https://app.qor.test/pair", nullptr},
      {"javascript:alert(1)//", "javascript:alert(1)///x", nullptr},
  };
  for (const auto& [origin, address, page] : cases) {
    const auto r = verification_page(origin, address);
    if (page == nullptr) {
      // An unexpected success is shown as `opened ` plus the page, so the failure names what got
      // through.
      EXPECT_EQ(r.ok() ? "opened " + r.value() : r.error(), refused) << origin << " " << address;
    } else {
      EXPECT_EQ(r.ok() ? r.value() : r.error(), page) << origin << " " << address;
    }
  }
}

// qor_pairing_open sends state.get and reads qorOrigin and pairing.verificationUrl from the
// answer. A missing or non-string URL counts as no pairing, a URL off that origin is refused, and
// a vovi error is passed on. Only success opens the full URL in the app page, and it returns null.
TEST_F(Links, PairingOpenReadsTheStateAndOpensTheMainWindow) {
  const auto doc = [](json pairing) {
    return json{{"qorOrigin", "http://127.0.0.1:4280"}, {"pairing", std::move(pairing)}}.dump();
  };
  EXPECT_EQ(run("qor_pairing_open", json::object(), doc({{"stage", "unpaired"}})).error(), "no pairing in progress");
  EXPECT_EQ(run("qor_pairing_open", json::object(), doc({{"verificationUrl", 5}})).error(), "no pairing in progress");
  EXPECT_EQ(run("qor_pairing_open", json::object(), doc({{"verificationUrl", "https://elsewhere.test/pair"}})).error(),
            "verification URL is not on the qor origin");
  EXPECT_EQ(run("qor_pairing_open", json::object(), "error:vovi restarted").error(), "vovi restarted");
  // app_page() runs all the UI work queued so far, so an empty URL shows none of the failures
  // queued an open.
  EXPECT_EQ(app_page(), "") << "nothing opened";

  const auto r = run("qor_pairing_open", json::object(), doc({{"verificationUrl", "http://127.0.0.1:4280/devices/pair?c=1"}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), json(nullptr));
  EXPECT_EQ(sent().back()["method"], "state.get");
  EXPECT_EQ(app_page(), "http://127.0.0.1:4280/devices/pair?c=1");
}

TEST_F(Links, OpenQorOpensOnlyTheListedPages) {
  // The path must match a fixed list exactly: trailing slash, other case, missing slash, a query,
  // a full address and empty are all refused.
  for (const char* path : {"/devices/", "/Devices", "devices", "/profile?x=1", "https://app.qor.test/profile", ""}) {
    EXPECT_EQ(run("qor_open_qor", {{"path", path}}).error(), "path not allowed") << path;
  }
  EXPECT_EQ(app_page(), "");
  for (const char* path : {"/devices", "/devices/pair", "/profile"}) {
    ASSERT_TRUE(run("qor_open_qor", {{"path", path}})) << path;
    // An accepted path is joined to the loopback origin the harness gives MainWindow.
    EXPECT_EQ(app_page(), std::string("http://127.0.0.1:4280") + path);
  }
  EXPECT_TRUE(sent().empty()) << "vovi is not asked";
}

// The {20, 20ms} settings outlast the 100 ms vovi is down. The link then arrives as a deeplink
// request, and answering it ends the forward without the warning. With {3, 10ms} and vovi down the
// whole time, the forward gives up and warns exactly once.
TEST_F(Links, ForwardingRetriesWhileVoviIsStartingAndGivesUpWithAWarning) {
  qor::testing::LogLines log;
  vovi.stop();
  // Not running for the first attempts, then it answers.
  auto forwarded = asio::co_spawn(runtime.io, forward_pairing_link(vovi, {20, 20ms}), asio::use_future);
  std::this_thread::sleep_for(100ms);
  // The new child appends to the same capture file, so sent() sees the request as soon as it is
  // written.
  start_vovi();
  ASSERT_TRUE(testing::eventually([&] { return !sent().empty(); }));
  const json request = sent().back();
  EXPECT_EQ(request["method"], "deeplink");
  EXPECT_EQ(request["params"], (json{{"url", "qor://pair"}}));
  std::promise<void> done;
  // Answered on the io thread as run() does, with the test thread waiting so `request` is still
  // alive.
  asio::post(runtime.io, [&] {
    vovi.answer(request["id"].get<std::uint64_t>(), std::string("{}"));
    done.set_value();
  });
  done.get_future().get();
  ASSERT_EQ(forwarded.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(log.count("vovi did not take the pairing link"), 0);

  vovi.stop();
  // await blocks until the forward has given up.
  runtime.await(forward_pairing_link(vovi, {3, 10ms}));
  EXPECT_EQ(log.count("vovi did not take the pairing link"), 1);
}

// Runs the real vovi binary from the test bin directory under a Supervisor, with simulation
// settings and a per-process data directory in its environment. The link is forwarded before vovi
// is up, so forwarding has to wait for the supervisor to start it. The test passes once the state
// vovi stores reports stage approved.
TEST(PairingLinkFlow, TheStandInIsPairedByTheLink) {
  testing::Runtime rt;
  shell::HeadlessShell shell;
  sidecar::Vovi vovi;
  // The dispatch callback answers every inbound call with a default json value.
  sidecar::Inbound inbound(vovi, shell, [](std::string_view, const json&) -> DispatchOutcome { return json{}; },
                           rt.pool.get_executor());
  sidecar::Supervisor supervisor(vovi, inbound, [] {
    return shell::LaunchSpec{std::filesystem::path(QOR_TEST_BIN_DIR) / "vovi",
                             {"--relay"},
                             {{"VOVI_SIM_ASK_HOST", "0"}, {"VOVI_SIM_STAGE_MS", "60000"},
                              {"QOR_DATA_DIR", (std::filesystem::temp_directory_path() /
                                                ("qor-link-" + std::to_string(::getpid()))).string()}}};
  });
  // Detached, so the supervisor keeps running in the background until it is shut down at the end.
  asio::co_spawn(rt.io, supervisor.run(), asio::detached);
  // Handed over before vovi has started, as at a start with the link.
  auto forwarded = asio::co_spawn(rt.io, forward_pairing_link(vovi), asio::use_future);
  ASSERT_EQ(forwarded.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(testing::eventually([&] {
    const auto s = vovi.last_state();
    return s && s->find("\"stage\":\"approved\"") != std::string::npos;
  }));
  supervisor.shut_down();
  vovi.stop();
  rt.stop();
}

}  // namespace
}  // namespace qor::deeplink
