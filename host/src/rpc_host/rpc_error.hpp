#pragma once
// The host's failure answer to a request from vovi, written as a JSON-RPC
// error object with the reason, when there is one, in data.reason.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace qor {

struct RpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<std::string> reason;

  bool operator==(const RpcError&) const = default;
};

using DispatchOutcome = Result<nlohmann::json, RpcError>;

inline Failure<RpcError> rpc_fail(std::int64_t code, std::string message,
                                  std::optional<std::string> reason = std::nullopt) {
  return {RpcError{code, std::move(message), std::move(reason)}};
}

// Answers one request from vovi: method and params (null when absent).
// Runs on a worker thread that may block.
using DispatchFn = std::function<DispatchOutcome(std::string_view method, const nlohmann::json& params)>;

}  // namespace qor
