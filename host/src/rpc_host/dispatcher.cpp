/*
 * Answers host requests by name: find_method looks the name up in a fixed table, check_params
 * checks the params object against that row, and operator() then calls the device identity, the
 * secret store or the known-folders function. Each failure becomes an RpcError: -32601 for an
 * unknown method, -32602 for bad params, and -32000 with a data reason when a service fails, with
 * from_identity and from_store mapping those errors. A DeviceIdentity is built anew over the store
 * for each request.
 */
#include "rpc_host/dispatcher.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>

#include "identity/device_identity.hpp"
#include "os/known_folders.hpp"

namespace qor::rpc_host {
namespace {

using nlohmann::json;

constexpr std::int64_t method_not_found = -32601;
constexpr std::int64_t invalid_params = -32602;
constexpr std::int64_t service_failed = -32000;

enum class Method {
  identity_status,
  identity_create,
  identity_sign,
  identity_reset,
  secret_get,
  secret_set,
  secret_delete,
  os_known_folders,
};

struct MethodRow {
  std::string_view name;
  Method method;
  // Accepted params, all required, in the order they are read.
  std::span<const std::string_view> params;
};

constexpr std::array<std::string_view, 0> no_params{};
constexpr std::array<std::string_view, 1> data_b64_param{"dataB64"};
constexpr std::array<std::string_view, 1> name_param{"name"};
constexpr std::array<std::string_view, 2> name_value_params{"name", "value"};

constexpr std::array<MethodRow, 8> allowlist{{
    {"identity.status", Method::identity_status, no_params},
    {"identity.create", Method::identity_create, no_params},
    {"identity.sign", Method::identity_sign, data_b64_param},
    {"identity.reset", Method::identity_reset, no_params},
    {"secret.get", Method::secret_get, name_param},
    {"secret.set", Method::secret_set, name_value_params},
    {"secret.delete", Method::secret_delete, name_param},
    {"os.knownFolders", Method::os_known_folders, no_params},
}};

// The largest secret value check_params accepts, measured by std::string::size.
constexpr std::size_t max_secret_value_bytes = 2048;

const MethodRow* find_method(std::string_view name) {
  for (const auto& m : allowlist) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

bool is_secret_method(Method m) {
  return m == Method::secret_get || m == Method::secret_set || m == Method::secret_delete;
}

// The params, read and checked; the strings point into the request.
struct Params {
  // Two slots are enough because no allowlist row names more than two params; each slot points at
  // a string inside the request's JSON, so a Params must not outlive the params it was read from.
  std::array<const std::string*, 2> values{};
  const std::string& operator[](std::size_t i) const { return *values[i]; }
};

Result<Params, RpcError> check_params(const MethodRow& row, const json& params) {
  static const json empty = json::object();
  // A request without params is read as an empty object, so a method that takes no params accepts
  // null.
  const json& object = params.is_null() ? empty : params;
  if (!object.is_object()) return rpc_fail(invalid_params, "params must be an object");

  // The lowest unexpected name is reported, whatever order the members came in.
  const std::string* unexpected = nullptr;
  for (const auto& [key, _] : object.items()) {
    bool accepted = false;
    for (const auto p : row.params) accepted = accepted || key == p;
    // key < *unexpected keeps the smaller name: keys "z" then "b" leave "b", and so do "b" then
    // "z".
    if (!accepted && (!unexpected || key < *unexpected)) unexpected = &key;
  }
  if (unexpected) return rpc_fail(invalid_params, "unexpected param " + *unexpected);

  Params out;
  for (std::size_t i = 0; i < row.params.size(); ++i) {
    const std::string key(row.params[i]);
    const auto it = object.find(key);
    // A param that is present but is not a string is reported the same way as a missing one.
    if (it == object.end() || !it->is_string()) {
      return rpc_fail(invalid_params, key + " is required");
    }
    out.values[i] = &it->get_ref<const std::string&>();
    // The first param of each secret method is its name, and it is checked against the store's
    // allowed names before any later param is read.
    if (i == 0 && is_secret_method(row.method) &&
        !secret_store::is_allowed_secret_name(out[0])) {
      return rpc_fail(invalid_params, "unknown secret name");
    }
  }
  if (row.method == Method::secret_set &&
      (out[1].empty() || out[1].size() > max_secret_value_bytes)) {
    return rpc_fail(invalid_params, "value must be 1 to 2048 characters");
  }
  return out;
}

Failure<RpcError> service_fail(std::string_view reason, std::string message) {
  return rpc_fail(service_failed, std::move(message), std::string(reason));
}

Failure<RpcError> from_identity(const identity::IdentityError& e) {
  using K = identity::FailureKind;
  switch (e.kind) {
    case K::identity_exists: return service_fail("identity_exists", e.text);
    case K::no_identity: return service_fail("no_identity", e.text);
    case K::identity_corrupt: return service_fail("identity_corrupt", e.text);
    case K::too_large: return service_fail("too_large", e.text);
    case K::bad_input: return service_fail("bad_input", e.text);
    // Identity store failures use the same keychain reasons as the secret store, so the keyring
    // watch reads both alike.
    case K::store_unavailable: return service_fail("keychain_unavailable", e.text);
    case K::store_error: break;
  }
  return service_fail("keychain_error", e.text);
}

Failure<RpcError> from_store(const secret_store::StoreError& e) {
  return service_fail(e.kind == secret_store::FailureKind::unavailable ? "keychain_unavailable"
                                                                       : "keychain_error",
                      e.text);
}

}  // namespace

Dispatcher::Dispatcher(secret_store::SecretStore& store, KnownFoldersFn known_folders)
    : store_(store), known_folders_(std::move(known_folders)) {}

DispatchOutcome Dispatcher::operator()(std::string_view method, const json& params) const {
  const MethodRow* row = find_method(method);
  if (!row) return rpc_fail(method_not_found, "unknown method " + std::string(method));
  auto checked = check_params(*row, params);
  if (!checked) return fail_with(checked.error());
  const Params& p = *checked;

  identity::DeviceIdentity identity(store_);
  switch (row->method) {
    case Method::identity_status: {
      auto s = identity.status();
      if (!s) return from_identity(s.error());
      using State = identity::KeyStatus::State;
      switch (s->state) {
        case State::absent: return json{{"exists", false}};
        // A corrupt key is answered as not existing, with corrupt set to tell it apart from an
        // absent one.
        case State::corrupt: return json{{"corrupt", true}, {"exists", false}};
        case State::present: break;
      }
      return json{{"exists", true}, {"publicJwk", s->public_jwk->to_json()}};
    }
    case Method::identity_create: {
      auto jwk = identity.create();
      if (!jwk) return from_identity(jwk.error());
      return json{{"publicJwk", jwk->to_json()}};
    }
    case Method::identity_sign: {
      auto sig = identity.sign(p[0]);
      if (!sig) return from_identity(sig.error());
      return json{{"sigB64", std::move(sig).value()}};
    }
    case Method::identity_reset: {
      if (auto r = identity.reset(); !r) return from_identity(r.error());
      return json::object();
    }
    case Method::secret_get: {
      auto v = store_.read(p[0]);
      if (!v) return from_store(v.error());
      // A secret that is not stored is answered as value null, not as a failure.
      if (!v.value()) return json{{"value", nullptr}};
      return json{{"value", std::string(v.value()->view())}};
    }
    case Method::secret_set: {
      if (auto r = store_.write(p[0], p[1]); !r) return from_store(r.error());
      return json::object();
    }
    case Method::secret_delete: {
      if (auto r = store_.remove(p[0]); !r) return from_store(r.error());
      return json::object();
    }
    case Method::os_known_folders:
      return known_folders_();
  }
  return rpc_fail(method_not_found, "unknown method " + std::string(method));
}

}  // namespace qor::rpc_host
