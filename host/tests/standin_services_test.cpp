#include <gtest/gtest.h>

#include <cstdlib>

#include <asio/detached.hpp>

#include "link_harness.hpp"
#include "rpc_host/dispatcher.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/supervisor.hpp"

namespace qor::sidecar {
namespace {

using namespace std::chrono_literals;
using qor::testing::eventually;
using qor::testing::LogLines;
using qor::testing::Runtime;

// The stand-in daemon keeps its device key and refresh token in the real
// keyring through the host's dispatcher, as the daemon does.
TEST(StandInWithHostServices, KeyAndRefreshTokenLiveInTheKeyring) {
  if (std::getenv("QOR_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs the test session's keyring";
  LogLines log;
  Runtime rt;
  shell::HeadlessShell shell;
  Vovi vovi;
  Inbound inbound(vovi, shell, rpc_host::dispatch, rt.pool.get_executor());
  const auto program = std::filesystem::path(QOR_TEST_BIN_DIR) / "vovi";
  Supervisor supervisor(vovi, inbound, [&] {
    return shell::LaunchSpec{program, {"--relay"}, {{"VOVI_SIM_STAGE_MS", "50"}}};
  });
  asio::co_spawn(rt.io, supervisor.run(), asio::detached);
  // Declared last, so it ends vovi and the runtime before the rest goes.
  struct StopFirst {
    Vovi& vovi;
    Runtime& rt;
    ~StopFirst() {
      vovi.stop();
      rt.stop();
    }
  } stop_first{vovi, rt};

  // Whatever an earlier run left, the key ends up there and signs.
  ASSERT_TRUE(eventually([&] { return log.count("the host signed the hello") == 1; }));
  ASSERT_TRUE(rt.await(vovi.call("pairing.cancel", nlohmann::json::object())));
  ASSERT_TRUE(rt.await(vovi.call("pairing.start", nlohmann::json::object())));
  ASSERT_TRUE(eventually([&] { return log.count("refresh token kept in the host's keyring") == 1; }));
  EXPECT_NE(vovi.last_state()->find(R"("identity":{"ok":true,"store":"keychain"})"), std::string::npos);

  // A new vovi finds the device still paired.
  vovi.stop();
  ASSERT_TRUE(eventually([&] { return log.count("refresh token found: this device is paired") == 1; }));
  ASSERT_TRUE(eventually([&] { return log.count("device key found") >= 1; }));

  // Removing the device removes the token and replaces the key.
  ASSERT_TRUE(rt.await(vovi.call("pairing.cancel", nlohmann::json::object())));
  ASSERT_TRUE(eventually([&] { return log.count("refresh token removed from the host's keyring") == 1; }));
  ASSERT_TRUE(eventually([&] { return log.count("new device key created") == 1; }));
  EXPECT_EQ(log.count("device key reset"), 1);
}

}  // namespace
}  // namespace qor::sidecar
