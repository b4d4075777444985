#pragma once

#include "rpc_host/rpc_error.hpp"

namespace qor::rpc_host {

// The host-request dispatcher. No host service is offered yet, so every
// method is answered as unknown; vovi never waits on an unanswered request.
DispatchOutcome dispatch(std::string_view method, const nlohmann::json& params);

}  // namespace qor::rpc_host
