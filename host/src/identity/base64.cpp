#include "identity/base64.hpp"

#include <sodium.h>

namespace qor::identity {
namespace {

// Decodes into `out` (sized for any variant); true when the whole text is
// valid in the variant.
bool decode_into(SecretBuffer& out, std::string_view text, int variant) {
  std::size_t n = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                        variant) != 0) {
    return false;
  }
  out.shrink_to(n);
  return true;
}

SecretBuffer decode_buffer(std::string_view text) { return SecretBuffer(text.size() / 4 * 3 + 3); }

SecretBuffer encode(const unsigned char* data, std::size_t size, int variant) {
  SecretBuffer out(sodium_base64_encoded_len(size, variant));
  sodium_bin2base64(reinterpret_cast<char*>(out.data()), out.size(), data, size, variant);
  out.shrink_to(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

std::optional<SecretBuffer> decode_base64url_unpadded(std::string_view text) {
  SecretBuffer out = decode_buffer(text);
  if (!decode_into(out, text, sodium_base64_VARIANT_URLSAFE_NO_PADDING)) return std::nullopt;
  return out;
}

std::optional<SecretBuffer> decode_any_base64(std::string_view text) {
  static constexpr int variants[] = {
      sodium_base64_VARIANT_ORIGINAL,
      sodium_base64_VARIANT_ORIGINAL_NO_PADDING,
      sodium_base64_VARIANT_URLSAFE,
      sodium_base64_VARIANT_URLSAFE_NO_PADDING,
  };
  for (const int variant : variants) {
    // A fresh buffer each time: a failed attempt may have shortened the last one.
    SecretBuffer out = decode_buffer(text);
    if (decode_into(out, text, variant)) return out;
  }
  return std::nullopt;
}

SecretBuffer encode_base64url_unpadded(const unsigned char* data, std::size_t size) {
  return encode(data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string encode_base64(const unsigned char* data, std::size_t size) {
  return std::string(encode(data, size, sodium_base64_VARIANT_ORIGINAL).view());
}

}  // namespace qor::identity
