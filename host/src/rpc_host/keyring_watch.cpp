/*
 * Wraps a dispatch function so that after each secret or identity request it works out whether the
 * keyring answered, and calls report only when that differs from the last state seen. Every copy
 * of the returned function shares one Watch, whose mutex guards that state across worker threads.
 */
#include "rpc_host/keyring_watch.hpp"

#include <memory>

namespace qor::rpc_host {
namespace {

struct Watch {
  std::mutex mutex;
  std::optional<bool> reachable;
};

bool uses_the_keyring(std::string_view method) {
  return method.starts_with("secret.") || method.starts_with("identity.");
}

}  // namespace

DispatchFn watching_the_keyring(DispatchFn inner, KeyringReport report) {
  auto watch = std::make_shared<Watch>();
  return [inner = std::move(inner), report = std::move(report), watch](std::string_view method,
                                                                       const nlohmann::json& params) {
    DispatchOutcome out = inner(method, params);
    // A refusal without a reason (wrong params) never reached the keyring
    // and says nothing about it.
    if (!uses_the_keyring(method) || (!out.ok() && !out.error().reason)) return out;
    // A success, or a failure with any reason other than keychain_unavailable, counts as the
    // keyring being reachable.
    const bool reachable = out.ok() || out.error().reason != "keychain_unavailable";
    {
      std::lock_guard lock(watch->mutex);
      if (watch->reachable == reachable) return out;
      watch->reachable = reachable;
    }
    report(reachable, reachable ? std::string() : out.error().message);
    return out;
  };
}

}  // namespace qor::rpc_host
