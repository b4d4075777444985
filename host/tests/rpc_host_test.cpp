/*
 * Tests the dispatcher that turns a method name and JSON params into calls on a secret store and a
 * known-folders callback, with JSON-RPC error codes. Each DispatcherTest gets a fresh
 * FakeSecretStore, which counts calls and writes and can be told to fail, and a Dispatcher bound
 * to it and to a folder callback that counts its own calls. Tests can therefore prove which checks
 * finish before any service is reached. `show` flattens every outcome to one string, so a whole
 * result or error is compared in one expectation. The keyring test wraps the dispatcher to collect
 * reachability reports, and the last test calls the production `dispatch` entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "fake_secret_store.hpp"
#include "rpc_host/dispatcher.hpp"
#include "rpc_host/keyring_watch.hpp"

namespace qor::rpc_host {
namespace {

using nlohmann::json;
using qor::testing::FakeSecretStore;
using Op = FakeSecretStore::Op;

// The outcome as one comparable text: the result, or code, message and reason.
std::string show(const DispatchOutcome& o) {
  // The dump of a result comes from nlohmann::json, whose default object keeps members sorted by
  // key, so members print in byte order.
  if (o.ok()) return "ok " + o.value().dump();
  const RpcError& e = o.error();
  // The reason is added only when present, e.g. "-32000 locked [keychain_unavailable]"; a params
  // error has none, e.g. "-32602 name is required".
  return std::to_string(e.code) + " " + e.message + (e.reason ? " [" + *e.reason + "]" : "");
}

class DispatcherTest : public ::testing::Test {
 protected:
  // A null params value stands for a call with no params; the tests show it is accepted wherever
  // an empty object is.
  std::string call(std::string_view method, const json& params = nullptr) {
    return show(dispatcher(method, params));
  }

  // The store and the counter are declared before the dispatcher because members are built in
  // declaration order, and the dispatcher takes the store by reference.
  FakeSecretStore store;
  int folder_calls = 0;
  // The folder callback counts its calls, so a test can show that a call that failed its params
  // check never reached it.
  Dispatcher dispatcher{store, [this] {
                          ++folder_calls;
                          return json{{"platform", "test"}};
                        }};
};

TEST_F(DispatcherTest, ParamsChecksComeInOrderAndReachNoService) {
  struct Case {
    const char* method;
    json params;
    const char* expected;
  };
  // One character over the 2048 limit on secret values.
  const std::string long_value(2049, 'v');
  // Each case names the first error the dispatcher should find. Together they fix the order of
  // checks: method name, params type, unexpected names, required names, secret name, then the
  // value.
  const Case cases[] = {
      // The allowlist is compared exactly.
      {"Secret.get", {{"name", "refresh-token"}}, "-32601 unknown method Secret.get"},
      {"secret.list", nullptr, "-32601 unknown method secret.list"},
      {"identity.status ", nullptr, "-32601 unknown method identity.status "},
      {"", nullptr, "-32601 unknown method "},
      {"panel.show", nullptr, "-32601 unknown method panel.show"},
      // Params must be an object; methods without params refuse any member.
      {"identity.status", json::array(), "-32602 params must be an object"},
      {"identity.create", "x", "-32602 params must be an object"},
      {"identity.reset", 0, "-32602 params must be an object"},
      {"os.knownFolders", false, "-32602 params must be an object"},
      {"identity.status", {{"x", 1}}, "-32602 unexpected param x"},
      {"identity.create", {{"", 1}}, "-32602 unexpected param "},
      {"os.knownFolders", {{"b", 1}, {"a", 1}}, "-32602 unexpected param a"},
      // The lowest unexpected name, in byte order, before anything else.
      {"secret.set", {{"zeta", 1}, {"alpha", 1}, {"name", "refresh-token"}, {"value", "v"}},
       "-32602 unexpected param alpha"},
      {"secret.set", {{"Value", 1}, {"name", 5}}, "-32602 unexpected param Value"},
      {"secret.get", {{"\u00e9", 1}, {"z", 1}}, "-32602 unexpected param z"},
      {"identity.sign", {{"datab64", "QQ=="}}, "-32602 unexpected param datab64"},
      // Required params, in the table's order.
      {"identity.sign", json::object(), "-32602 dataB64 is required"},
      {"identity.sign", {{"dataB64", nullptr}}, "-32602 dataB64 is required"},
      {"secret.get", nullptr, "-32602 name is required"},
      {"secret.get", {{"name", 7}}, "-32602 name is required"},
      {"secret.delete", {{"name", json::array({"refresh-token"})}}, "-32602 name is required"},
      {"secret.set", {{"value", "v"}}, "-32602 name is required"},
      // The secret name right after the name, before the value.
      {"secret.get", {{"name", "access-token"}}, "-32602 unknown secret name"},
      {"secret.get", {{"name", "device-key"}}, "-32602 unknown secret name"},
      {"secret.delete", {{"name", "Refresh-token"}}, "-32602 unknown secret name"},
      {"secret.set", {{"name", "nope"}}, "-32602 unknown secret name"},
      {"secret.set", {{"name", "refresh-token"}}, "-32602 value is required"},
      {"secret.set", {{"name", "refresh-token"}, {"value", 1}}, "-32602 value is required"},
      {"secret.set", {{"name", "refresh-token"}, {"value", ""}},
       "-32602 value must be 1 to 2048 characters"},
      {"secret.set", {{"name", "refresh-token"}, {"value", long_value}},
       "-32602 value must be 1 to 2048 characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.method, c.params), c.expected) << c.method << " " << c.params.dump();
  }
  // Zero calls on both services shows that every refusal in the table happened before any service
  // was touched.
  EXPECT_EQ(store.calls(), 0);
  EXPECT_EQ(folder_calls, 0);
}

// The value is checked twice: first at most 2048 UTF-8 bytes, then the store's 2560 bytes of
// UTF-16 (1280 units). Each "é" is 2 UTF-8 bytes and 1 unit, so 1024 of them are 2048 bytes and
// pass both checks. Plain 'a' is 1 byte and 1 unit, so 1281 of them pass the first check but need
// 2562 UTF-16 bytes.
TEST_F(DispatcherTest, SecretValueLengthIsCountedInUtf8BytesThenInTheStoresUtf16Units) {
  const auto set = [&](const std::string& value) {
    return call("secret.set", {{"name", "refresh-token"}, {"value", value}});
  };
  const auto two_byte = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\u00e9";
    return s;
  };
  const char* refused = "-32602 value must be 1 to 2048 characters";
  const std::string store_limit =
      "-32000 the value is longer than the store's limit of 2560 bytes of UTF-16 [keychain_error]";

  EXPECT_EQ(set(two_byte(1024)), "ok {}");
  EXPECT_EQ(store.get("refresh-token"), two_byte(1024));
  EXPECT_EQ(set(two_byte(1025)), refused);
  EXPECT_EQ(set("x"), "ok {}");
  EXPECT_EQ(set(std::string(1280, 'a')), "ok {}");
  // 2048 bytes pass the params check; the store's own limit then bites,
  // and the earlier value stays.
  EXPECT_EQ(set(std::string(1281, 'a')), store_limit);
  // 2048 'a' passes the params check but needs 4096 UTF-16 bytes, so the store refuses it.
  EXPECT_EQ(set(std::string(2048, 'a')), store_limit);
  EXPECT_EQ(set(std::string(2049, 'a')), refused);
  EXPECT_EQ(store.get("refresh-token"), std::string(1280, 'a'));
  // Only three writes reached the store: 1024 "é", "x" and 1280 'a'. Values refused by either
  // limit do not count as writes.
  EXPECT_EQ(store.writes(), 3);
}

TEST_F(DispatcherTest, ResultsAreWrittenWithMembersInByteOrder) {
  EXPECT_EQ(call("identity.status"), R"(ok {"exists":false})");
  EXPECT_EQ(call("identity.status", json::object()), R"(ok {"exists":false})");
  EXPECT_EQ(call("secret.get", {{"name", "refresh-token"}}), R"(ok {"value":null})");

  const DispatchOutcome created = dispatcher("identity.create", nullptr);
  ASSERT_TRUE(created.ok());
  // The public key is new on each run, so its x member is read back and the expected JSON is built
  // around it.
  const std::string x = created.value()["publicJwk"]["x"];
  const std::string jwk = R"({"crv":"Ed25519","kty":"OKP","x":")" + x + R"("})";
  EXPECT_EQ(created.value().dump(), R"({"publicJwk":)" + jwk + "}");
  EXPECT_EQ(call("identity.status"), R"(ok {"exists":true,"publicJwk":)" + jwk + "}");

  const DispatchOutcome sig = dispatcher("identity.sign", {{"dataB64", "aGk="}});
  ASSERT_TRUE(sig.ok());
  ASSERT_EQ(sig.value().size(), 1u);
  // 88 base64 characters encode a 64-byte signature.
  EXPECT_EQ(sig.value()["sigB64"].get<std::string>().size(), 88u);

  EXPECT_EQ(call("secret.set", {{"name", "refresh-token"}, {"value", "r\u00e9fresh \U0001F511"}}), "ok {}");
  EXPECT_EQ(call("secret.get", {{"name", "refresh-token"}}),
            "ok {\"value\":\"r\u00e9fresh \U0001F511\"}");
  EXPECT_EQ(call("secret.delete", {{"name", "refresh-token"}}), "ok {}");
  // Deleting a secret that is already gone still succeeds.
  EXPECT_EQ(call("secret.delete", {{"name", "refresh-token"}}), "ok {}");
  EXPECT_EQ(call("secret.get", {{"name", "refresh-token"}}), R"(ok {"value":null})");

  store.put("refresh-token", "rt");
  // Reset also removes the refresh token.
  EXPECT_EQ(call("identity.reset"), "ok {}");
  EXPECT_FALSE(store.get("refresh-token"));
  store.put("device-key", "AAAA=");
  // An invalid stored device key is reported as corrupt, not as a key that exists.
  EXPECT_EQ(call("identity.status"), R"(ok {"corrupt":true,"exists":false})");

  // The result of os.knownFolders is whatever the folder callback returned.
  EXPECT_EQ(call("os.knownFolders"), R"(ok {"platform":"test"})");
}

TEST_F(DispatcherTest, ServiceFailuresCarryTheirReasons) {
  EXPECT_EQ(call("identity.sign", {{"dataB64", "QQ=="}}), "-32000 no device key [no_identity]");
  EXPECT_EQ(call("identity.sign", {{"dataB64", "QR"}}), "-32000 dataB64 is not base64 [bad_input]");
  // 87390 base64 characters decode to more than 65536 bytes, so the size error comes back instead
  // of a signature.
  EXPECT_EQ(call("identity.sign", {{"dataB64", std::string(87390, 'A')}}),
            "-32000 data to sign is larger than 65536 bytes [too_large]");
  store.put("device-key", std::string(44, 'A'));
  EXPECT_EQ(call("identity.sign", {{"dataB64", "QQ=="}}),
            "-32000 the stored device key is not valid [identity_corrupt]");
  EXPECT_EQ(call("identity.create"), "-32000 a device key already exists [identity_exists]");
  // Create refused to replace the corrupt key, and the stored key is unchanged.
  EXPECT_EQ(store.get("device-key"), std::string(44, 'A'));

  // Failures are set per operation and entry. An unavailable failure maps to keychain_unavailable
  // and any other kind to keychain_error, and the store's text becomes the message.
  store.fail(Op::read, "device-key", {secret_store::FailureKind::unavailable, "no Secret Service"});
  store.fail(Op::read, "refresh-token", {secret_store::FailureKind::other, "strange attributes"});
  store.fail(Op::write, "refresh-token", {secret_store::FailureKind::unavailable, "locked"});
  store.fail(Op::remove, "refresh-token", {secret_store::FailureKind::other, "gone wrong"});
  EXPECT_EQ(call("identity.status"), "-32000 no Secret Service [keychain_unavailable]");
  EXPECT_EQ(call("identity.create"), "-32000 no Secret Service [keychain_unavailable]");
  EXPECT_EQ(call("secret.get", {{"name", "refresh-token"}}),
            "-32000 strange attributes [keychain_error]");
  EXPECT_EQ(call("secret.set", {{"name", "refresh-token"}, {"value", "v"}}),
            "-32000 locked [keychain_unavailable]");
  EXPECT_EQ(call("secret.delete", {{"name", "refresh-token"}}), "-32000 gone wrong [keychain_error]");
  // Reset reports the failure from removing the refresh token.
  EXPECT_EQ(call("identity.reset"), "-32000 gone wrong [keychain_error]");

  FakeSecretStore dropping;
  dropping.keep_instead(std::nullopt);
  const Dispatcher d(dropping, [] { return json::object(); });
  // The store takes the write but keeps nothing, and create reports that the key did not persist
  // instead of returning a key.
  EXPECT_EQ(show(d("identity.create", nullptr)),
            "-32000 the device key did not persist [keychain_error]");
}

// The user is told when the keyring stops answering and when it answers
// again, once each time, whatever vovi asks in between.
TEST_F(DispatcherTest, KeyringReportsFollowTheStoreOnlyOnAChange) {
  std::vector<std::string> reports;
  // The wrapper forwards each call to the dispatcher and calls the report callback with whether
  // the keyring could be reached.
  auto watched = watching_the_keyring(
      [this](std::string_view m, const json& p) { return dispatcher(m, p); },
      [&](bool reachable, const std::string& why) { reports.push_back(reachable ? "reachable" : "unreachable: " + why); });
  const secret_store::StoreError gone{secret_store::FailureKind::unavailable, "no Secret Service"};
  const json token = {{"name", "refresh-token"}};
  // Only the reports matter here; each outcome is thrown away.
  const auto ask = [&](std::string_view method, const json& params) { (void)watched(method, params); };

  // A call that never touches the store produces no report.
  ask("os.knownFolders", nullptr);
  EXPECT_TRUE(reports.empty());
  store.fail(Op::read, "refresh-token", gone);
  ask("secret.get", token);
  // The second failure of the same kind adds no report.
  ask("secret.get", token);
  // Wrong params never reach the store and say nothing of it.
  ask("secret.get", json{{"name", "other"}});
  ask("os.knownFolders", nullptr);
  EXPECT_EQ(reports, std::vector<std::string>{"unreachable: no Secret Service"});
  // Another failure of the store still means it answered.
  store.fail(Op::read, "refresh-token", {secret_store::FailureKind::other, "odd"});
  // The store answered, even with an error, so reachability is reported back once.
  ask("secret.get", token);
  ask("secret.set", json{{"name", "refresh-token"}, {"value", "v"}});
  EXPECT_EQ(reports, (std::vector<std::string>{"unreachable: no Secret Service", "reachable"}));
}

TEST(Dispatch, ProductionEntryAnswersFromTheSystem) {
  // The production entry compares method names by exact case too.
  EXPECT_EQ(show(dispatch("secret.List", nullptr)), "-32601 unknown method secret.List");
  const DispatchOutcome folders = dispatch("os.knownFolders", nullptr);
  ASSERT_TRUE(folders.ok());
#ifdef _WIN32
  EXPECT_EQ(folders.value()["platform"], "windows");
#else
  EXPECT_EQ(folders.value()["platform"], "linux");
#endif
  EXPECT_EQ(show(dispatch("os.knownFolders", {{"x", 1}})), "-32602 unexpected param x");
}

}  // namespace
}  // namespace qor::rpc_host
