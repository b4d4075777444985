#pragma once
// The device key: one Ed25519 key per installation, kept as its seed in the
// credential store entry "device-key" and never handed out. vovi may ask
// whether it exists, have it created, have data signed with it, or reset it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "secret_store/secret_store.hpp"

namespace qor::identity {

// Decoded data to sign is at most this long; a dataB64 text of
// max_sign_text_chars characters or more is refused before decoding.
inline constexpr std::size_t max_sign_bytes = 65536;
inline constexpr std::size_t max_sign_text_chars = 87390;

enum class FailureKind {
  identity_exists,
  no_identity,
  identity_corrupt,
  too_large,
  bad_input,
  store_unavailable,
  store_error,
};

struct IdentityError {
  FailureKind kind;
  std::string text;  // the message vovi is given

  bool operator==(const IdentityError&) const = default;
};

// The public key as a JSON Web Key: {"crv":"Ed25519","kty":"OKP","x":...}.
struct PublicJwk {
  std::string x;  // the 32-byte public key, base64url without padding

  nlohmann::json to_json() const;
  bool operator==(const PublicJwk&) const = default;
};

struct KeyStatus {
  enum class State { absent, corrupt, present };
  State state = State::absent;
  std::optional<PublicJwk> public_jwk;  // when present
};

class DeviceIdentity {
 public:
  explicit DeviceIdentity(secret_store::SecretStore& store);

  Result<KeyStatus, IdentityError> status();
  // Creates the key unless an entry, valid or not, already exists. Creates
  // are serialised across the process, so two of them cannot both write.
  Result<PublicJwk, IdentityError> create();
  // The Ed25519 signature of the decoded data, in standard padded base64.
  Result<std::string, IdentityError> sign(std::string_view data_b64);
  // Deletes the device key, then the refresh token that belonged to it.
  Result<void, IdentityError> reset();

 private:
  secret_store::SecretStore& store_;
};

}  // namespace qor::identity
