#include "identity/device_identity.hpp"

#include <array>
#include <mutex>
#include <variant>

#include <sodium.h>

#include "identity/base64.hpp"
#include "base/utf8.hpp"

namespace qor::identity {
namespace {

using secret_store::StoreError;

constexpr std::size_t seed_bytes = crypto_sign_SEEDBYTES;
using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

Failure<IdentityError> identity_fail(FailureKind kind, std::string text) {
  return {IdentityError{kind, std::move(text)}};
}

Failure<IdentityError> from_store(const StoreError& e) {
  return identity_fail(e.kind == secret_store::FailureKind::unavailable
                           ? FailureKind::store_unavailable
                           : FailureKind::store_error,
                       e.text);
}

Failure<IdentityError> too_large() {
  return identity_fail(FailureKind::too_large, "data to sign is larger than 65536 bytes");
}

// The signing key derived from a seed: libsodium's 64-byte secret key
// (seed and public key) and the public key alone.
struct KeyPair {
  SecretBuffer secret_key{crypto_sign_SECRETKEYBYTES};
  PublicKey public_key{};
};

KeyPair derive(const SecretBuffer& seed) {
  KeyPair k;
  crypto_sign_seed_keypair(k.public_key.data(), k.secret_key.data(), seed.data());
  return k;
}

PublicJwk jwk_of(const PublicKey& pk) {
  return PublicJwk{std::string(encode_base64url_unpadded(pk.data(), pk.size()).view())};
}

struct Absent {};
struct Corrupt {};
using LoadedKey = std::variant<Absent, Corrupt, KeyPair>;

Result<LoadedKey, StoreError> load_key(secret_store::SecretStore& store) {
  auto stored = store.read(secret_store::device_key);
  if (!stored) return fail_with(stored.error());
  if (!stored.value()) return LoadedKey{Absent{}};
  const std::string_view text = utf8::trim_white_space(stored.value()->view());
  auto seed = decode_base64url_unpadded(text);
  if (!seed || seed->size() != seed_bytes) return LoadedKey{Corrupt{}};
  return LoadedKey{derive(*seed)};
}

std::mutex& create_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

nlohmann::json PublicJwk::to_json() const {
  return nlohmann::json{{"crv", "Ed25519"}, {"kty", "OKP"}, {"x", x}};
}

DeviceIdentity::DeviceIdentity(secret_store::SecretStore& store) : store_(store) { ensure_sodium(); }

Result<KeyStatus, IdentityError> DeviceIdentity::status() {
  auto loaded = load_key(store_);
  if (!loaded) return from_store(loaded.error());
  if (std::holds_alternative<Absent>(*loaded)) return KeyStatus{KeyStatus::State::absent, {}};
  if (std::holds_alternative<Corrupt>(*loaded)) return KeyStatus{KeyStatus::State::corrupt, {}};
  return KeyStatus{KeyStatus::State::present, jwk_of(std::get<KeyPair>(*loaded).public_key)};
}

Result<PublicJwk, IdentityError> DeviceIdentity::create() {
  // Without the lock, two creates could both find no entry and both write:
  // the first caller would then hold a public key that no longer signs.
  std::lock_guard lock(create_mutex());

  auto existing = store_.read(secret_store::device_key);
  if (!existing) return from_store(existing.error());
  if (existing.value()) {
    return identity_fail(FailureKind::identity_exists, "a device key already exists");
  }

  SecretBuffer seed(seed_bytes);
  randombytes_buf(seed.data(), seed.size());
  const PublicKey created = derive(seed).public_key;
  {
    const SecretBuffer text = encode_base64url_unpadded(seed.data(), seed.size());
    auto written = store_.write(secret_store::device_key, text.view());
    if (!written) return from_store(written.error());
  }

  // Read back what the store kept: a store that silently dropped or
  // altered the entry must not leave vovi with a key that cannot sign.
  auto reloaded = load_key(store_);
  if (!reloaded) return from_store(reloaded.error());
  const auto* kept = std::get_if<KeyPair>(&*reloaded);
  if (!kept || sodium_memcmp(kept->public_key.data(), created.data(), created.size()) != 0) {
    return identity_fail(FailureKind::store_error, "the device key did not persist");
  }
  return jwk_of(created);
}

Result<std::string, IdentityError> DeviceIdentity::sign(std::string_view data_b64) {
  // Counted before anything else so that an oversized text costs no decoding.
  if (utf8::count_chars(data_b64) >= max_sign_text_chars) return too_large();

  auto data = decode_any_base64(utf8::trim_white_space(data_b64));
  if (!data) return identity_fail(FailureKind::bad_input, "dataB64 is not base64");
  if (data->size() > max_sign_bytes) return too_large();

  auto loaded = load_key(store_);
  if (!loaded) return from_store(loaded.error());
  if (std::holds_alternative<Absent>(*loaded)) {
    return identity_fail(FailureKind::no_identity, "no device key");
  }
  if (std::holds_alternative<Corrupt>(*loaded)) {
    return identity_fail(FailureKind::identity_corrupt, "the stored device key is not valid");
  }
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, data->data(), data->size(),
                       std::get<KeyPair>(*loaded).secret_key.data());
  return encode_base64(signature.data(), signature.size());
}

Result<void, IdentityError> DeviceIdentity::reset() {
  if (auto r = store_.remove(secret_store::device_key); !r) return from_store(r.error());
  // The refresh token belongs to the pairing made with the old key.
  if (auto r = store_.remove(secret_store::refresh_token); !r) return from_store(r.error());
  return {};
}

}  // namespace qor::identity
