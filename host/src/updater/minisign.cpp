/*
 * Checks a minisign signature over downloaded bytes with libsodium. The public key and the
 * .minisig text both arrive base64-wrapped, so each is decoded and split into lines, and its
 * second line is decoded again into a raw binary record. verify_minisign matches the key id in the
 * signature against the key's, then verifies the Ed25519 signature over either the data or its
 * BLAKE2b-512 digest. Last, it verifies the global signature over the signature plus the trusted
 * comment. Every step fails closed with a Status, and nothing is kept between calls.
 */
#include "updater/minisign.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

namespace qor::updater {
namespace {

constexpr std::string_view kFailed = "The signature verification failed";

// Decodes standard base64 while skipping spaces, tabs and line breaks. The buffer is sized to the
// input, which is always enough because decoding shrinks, and it is trimmed to the n bytes
// actually written. Anything that fails to decode yields nullopt.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n\t",
                        &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

// Splits on '\n' and strips one trailing '\r', so CRLF text reads the same; a final newline adds
// no empty line, e.g. "a\r\nb\n" gives {"a", "b"}.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, 32> key;
};

// The key text's first line is its untrusted comment. The second decodes to 42 bytes: two
// algorithm bytes that must be "Ed", an 8-byte key id at offset 2, and the 32-byte key at offset
// 10.
std::optional<PublicKey> parse_key(std::string_view base64) {
  const auto text = from_base64(base64);
  if (!text) return std::nullopt;
  const auto lines = lines_of(*text);
  if (lines.size() < 2) return std::nullopt;
  const auto raw = from_base64(lines[1]);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

}  // namespace

Status verify_minisign(std::string_view pubkey_base64, std::string_view signature_base64, std::string_view data) {
  // sodium_init must succeed before any other libsodium call; it returns 1 when already
  // initialised, which passes this check.
  if (sodium_init() < 0) return fail(std::string(kFailed));
  const auto key = parse_key(pubkey_base64);
  if (!key) return fail("the updater public key is not a minisign public key");
  const auto text = from_base64(signature_base64);
  if (!text) return fail(std::string(kFailed));
  const auto lines = lines_of(*text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // A .minisig has four lines: untrusted comment, signature, trusted comment and global signature.
  // Fewer lines, or a third line without the prefix, is rejected.
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return fail(std::string(kFailed));
  const auto sig = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  // The signature record is 74 bytes: two algorithm bytes, the 8-byte key id, then the 64-byte
  // signature at offset 10.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return fail(std::string(kFailed));
  const std::string_view algorithm(sig->data(), 2);
  // "Ed" selects the legacy form and "ED" the prehashed one, which decides below which message is
  // verified.
  if (algorithm != "Ed" && algorithm != "ED") return fail(std::string(kFailed));
  // Key ids are compared before any signature check, so a wrong key gets its own message instead
  // of the generic failure.
  if (std::memcmp(sig->data() + 2, key->key_id.data(), 8) != 0) {
    return fail("The signature was created with a different key than the one provided");
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  // The prehashed form signs the file's BLAKE2b-512 digest; the legacy form the file itself.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_size = data.size();
  if (algorithm == "ED") {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature, message, message_size, key->key.data()) != 0) {
    return fail(std::string(kFailed));
  }
  // The trusted comment is signed together with the signature.
  std::string signed_comment(sig->data() + 10, 64);
  // The global signature covers the 64 signature bytes followed by the comment text after its
  // prefix, so a trusted comment cannot be moved onto another signature.
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key->key.data()) != 0) {
    return fail(std::string(kFailed));
  }
  return {};
}

}  // namespace qor::updater
