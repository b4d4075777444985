#pragma once
// The host-request dispatcher: every request vovi makes of the host (other
// than showing the browser panel) is checked here against a fixed allowlist
// and strict params, then answered by the host service it names.

#include <functional>

#include "rpc_host/rpc_error.hpp"
#include "secret_store/secret_store.hpp"

namespace qor::rpc_host {

// The services a dispatcher answers with. Keeps no state between calls.
class Dispatcher {
 public:
  using KnownFoldersFn = std::function<nlohmann::json()>;

  Dispatcher(secret_store::SecretStore& store, KnownFoldersFn known_folders);

  // params is JSON null when the request had none. Blocks on the store.
  DispatchOutcome operator()(std::string_view method, const nlohmann::json& params) const;

 private:
  secret_store::SecretStore& store_;
  KnownFoldersFn known_folders_;
};

// The dispatcher over the system's credential store and folders.
DispatchOutcome dispatch(std::string_view method, const nlohmann::json& params);

}  // namespace qor::rpc_host
