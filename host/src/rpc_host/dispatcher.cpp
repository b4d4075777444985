#include "rpc_host/dispatcher.hpp"

namespace qor::rpc_host {

DispatchOutcome dispatch(std::string_view method, const nlohmann::json&) {
  return rpc_fail(-32601, "unknown method " + std::string(method));
}

}  // namespace qor::rpc_host
