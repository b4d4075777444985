#pragma once
// Tells the user's side when the system keyring stops or starts answering:
// vovi's requests for secrets and the device key are where the host finds
// out, so the dispatcher is watched rather than the keyring polled.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "rpc_host/rpc_error.hpp"

namespace qor::rpc_host {

// Called on a change only (the first answer counts as one), with the
// store's own text when it cannot be reached.
using KeyringReport = std::function<void(bool reachable, const std::string& why)>;

DispatchFn watching_the_keyring(DispatchFn inner, KeyringReport report);

}  // namespace qor::rpc_host
