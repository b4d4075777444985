// vovi's requests to the host, as a hostile vovi might send them: a method
// from the allowlist (or any text) and params of any shape, against an
// in-memory credential store. Every outcome must be a result or an RpcError
// with one of the dispatcher's codes; nothing may crash or leak.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_secret_store.hpp"
#include "rpc_host/dispatcher.hpp"

namespace {

constexpr const char* kMethods[] = {"identity.status", "identity.create", "identity.sign", "identity.reset",
                                    "secret.get",      "secret.set",      "secret.delete", "os.knownFolders"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static qor::testing::FakeSecretStore store;
  static qor::rpc_host::Dispatcher dispatch(store, [] { return nlohmann::json{{"platform", "linux"}}; });
  const std::uint8_t pick = data[0];
  std::string method = pick < 8 * 30 ? kMethods[pick % 8] : std::string(reinterpret_cast<const char*>(data + 1),
                                                                        std::min<std::size_t>(size - 1, 24));
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const nlohmann::json params = nlohmann::json::parse(text, nullptr, false);
  if (params.is_discarded()) return 0;
  const auto outcome = dispatch(method, params);
  if (!outcome) {
    const long long code = outcome.error().code;
    if (code != -32601 && code != -32602 && code != -32000 && code != -32603) __builtin_trap();
  }
  return 0;
}
