#include "os/known_folders.hpp"
#include "rpc_host/dispatcher.hpp"
#include "secret_store/secret_store.hpp"

namespace qor::rpc_host {

// The host's own dispatcher: the system's credential store and known folders.
DispatchOutcome dispatch(std::string_view method, const nlohmann::json& params) {
  static const Dispatcher dispatcher(secret_store::platform_store(),
                                     [] { return os::to_json(os::known_folders()); });
  return dispatcher(method, params);
}

}  // namespace qor::rpc_host
