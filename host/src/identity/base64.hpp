#pragma once
// Base64 for the device key: the stored seed, the data to sign and the
// signature. Decoders refuse non-zero trailing bits.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "secret_store/secret_buffer.hpp"

namespace qor::identity {

// URL-safe alphabet, no padding: the stored seed and the JWK's x.
std::optional<SecretBuffer> decode_base64url_unpadded(std::string_view text);
SecretBuffer encode_base64url_unpadded(const unsigned char* data, std::size_t size);

// The first of: standard alphabet with canonical padding, standard without
// padding, URL-safe with canonical padding, URL-safe without padding.
std::optional<SecretBuffer> decode_any_base64(std::string_view text);

// Standard alphabet with padding: the signature text.
std::string encode_base64(const unsigned char* data, std::size_t size);

}  // namespace qor::identity
