/*
 * TestSigner makes a fresh Ed25519 key pair and a random 8-byte key id when it is constructed.
 * key_line and pubkey_base64 write the public key text, and sign writes a complete signature file.
 * Both carry the same key id, so a verifier can match a signature to its key. Every output passes
 * through to_base64.
 */
#pragma once
// Signs as the release process does, with a key pair made for the test:
// the public key as the base64 of its two-line text, signatures as the
// base64 of a .minisig file.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace qor::testing {

// sodium_base64_ENCODED_LEN counts a terminating NUL, which the resize drops. For example, 3 input
// bytes give a length of 5, and the result is 4 characters.
inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

struct TestSigner {
  TestSigner() {
    // libsodium must be initialised before key generation or random bytes. The process aborts
    // rather than run with keys that cannot be made.
    if (sodium_init() < 0) abort();
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  std::string key_line() const {
    // Lays out a 2-byte algorithm tag, the 8-byte id and the 32-byte public key, 42 bytes before
    // encoding.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return to_base64(raw);
  }
  std::string pubkey_base64() const {
    return to_base64("untrusted comment: minisign public key: TEST\n" + key_line() + "\n");
  }

  // By default the signer signs a 64-byte crypto_generichash (BLAKE2b) digest of the data and tags
  // it "ED". With prehashed false it signs the raw data under "Ed".
  std::string sign(std::string_view data, bool prehashed = true, std::string trusted = "timestamp:1700000000\tfile:qor") const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    std::string_view message = data;
    if (prehashed) {
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      message = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.data());
    std::string sig_raw = prehashed ? "ED" : "Ed";
    sig_raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    sig_raw.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    // The second, global signature covers the first signature's bytes followed by the trusted
    // comment. Changing the comment therefore breaks that signature.
    std::string global_message(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_message += trusted;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk.data());
    const std::string file = "untrusted comment: signature from a test key\n" + to_base64(sig_raw) +
                             "\ntrusted comment: " + trusted + "\n" +
                             to_base64(std::string(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
    // The whole file text is base64-encoded once more, so the caller gets a single line.
    return to_base64(file);
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::array<unsigned char, 8> key_id{};
};

}  // namespace qor::testing
