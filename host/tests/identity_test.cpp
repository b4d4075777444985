/*
 * Tests the device identity, which keeps an Ed25519 seed in a secret store under "device-key" and
 * signs base64 data with it. Each test drives a DeviceIdentity over a FakeSecretStore. The store
 * is seeded either directly or through create(), and the test then checks what status(), sign(),
 * create() and reset() return and what the store holds afterwards. Signatures are compared with
 * the RFC 8032 vectors and are also checked by a second verifier that sees only the public JWK.
 * The fake store's injected failures, slow reads and altered writes show how each store error
 * becomes an identity error.
 */
#include <gtest/gtest.h>

// The Windows build has no OpenSSL: there the signatures are checked with
// libsodium, and the RFC 8032 vectors stay the independent check.
#if __has_include(<openssl/evp.h>)
#include <openssl/evp.h>
// Defined only when the OpenSSL header exists. verifies_with_jwk then checks with OpenSSL instead
// of libsodium.
#define QOR_VERIFY_WITH_OPENSSL 1
#endif

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>

#include "fake_secret_store.hpp"
#include "identity/base64.hpp"
#include "identity/device_identity.hpp"

namespace qor::identity {
namespace {

using qor::testing::FakeSecretStore;
using secret_store::StoreError;
using namespace std::string_literals;

// Two hex digits give one byte, so "72" becomes a single byte and "" becomes an empty string (the
// TEST 1 message). The decoder's return status is not looked at.
std::string from_hex(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(),
                 nullptr, nullptr, nullptr);
  return out;
}

// Views the characters as the unsigned bytes that the libsodium and OpenSSL calls take.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Unpadded URL-safe form, which is the form of the stored seed and of the JWK's x. For example, 32
// bytes become 43 characters.
std::string b64url(std::string_view raw) {
  return std::string(encode_base64url_unpadded(bytes(raw), raw.size()).view());
}
// Standard alphabet with padding, the form the tests usually hand to sign(). For example, a
// 64-byte signature becomes 22 groups of four, or 88 characters.
std::string b64(std::string_view raw) { return encode_base64(bytes(raw), raw.size()); }

// Returns a marker text when no base64 variant decodes, so a failed decode shows up in the
// assertion output.
std::string decoded(std::string_view text) {
  auto d = decode_any_base64(text);
  return d ? std::string(d->view()) : "<not base64>";
}

// Verifies with OpenSSL, from the JWK's x alone: a check independent of the
// library that signs.
bool verifies_with_jwk(const PublicJwk& jwk, std::string_view message, std::string_view sig_b64) {
  // Sizes are checked first: an Ed25519 public key is 32 bytes and a signature is 64. Anything
  // else counts as not verified.
  auto x = decode_base64url_unpadded(jwk.x);
  auto sig = decode_any_base64(sig_b64);
  if (!x || !sig || x->size() != 32 || sig->size() != 64) return false;
#ifndef QOR_VERIFY_WITH_OPENSSL
  return crypto_sign_verify_detached(sig->data(), bytes(message), message.size(), x->data()) == 0;
#else
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, x->data(), x->size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so the init gets a null digest and the check has to be the
  // one-shot EVP_DigestVerify over the whole message.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), bytes(message), message.size()) == 1;
#endif
}

// Each field is hex text, turned into bytes with from_hex.
struct Rfc8032Vector {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc).
const Rfc8032Vector rfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

class DeviceIdentityTest : public ::testing::Test {
 protected:
  // Writes the text exactly as given, so a test can store malformed or padded seeds that create()
  // would never produce.
  void store_seed(std::string_view text) { store.put("device-key", std::string(text)); }
  // A failing status() is recorded as a test failure and then reported as absent, so the caller's
  // comparison still runs.
  KeyStatus::State state() {
    auto s = identity.status();
    EXPECT_TRUE(s.ok());
    return s ? s->state : KeyStatus::State::absent;
  }
  // An unexpected success is recorded as a failure and yields a default IdentityError. Only the
  // first 40 characters go into the message, because some inputs are tens of thousands of
  // characters long.
  IdentityError sign_error(std::string_view data_b64) {
    auto r = identity.sign(data_b64);
    EXPECT_FALSE(r.ok()) << data_b64.substr(0, 40);
    return r ? IdentityError{} : r.error();
  }

  FakeSecretStore store;
  // store is declared first, so it already exists when identity is built over it.
  DeviceIdentity identity{store};
};

TEST_F(DeviceIdentityTest, SignsRfc8032VectorsWithTheStoredSeed) {
  // Each vector overwrites the stored seed, so status() and sign() must read the store again
  // rather than keep the earlier key.
  for (const auto& v : rfc8032) {
    SCOPED_TRACE(v.seed);
    store_seed(b64url(from_hex(v.seed)));
    auto status = identity.status();
    ASSERT_TRUE(status.ok());
    ASSERT_EQ(status->state, KeyStatus::State::present);
    EXPECT_EQ(status->public_jwk->x, b64url(from_hex(v.public_key)));

    const std::string message = from_hex(v.message);
    auto sig = identity.sign(b64(message));
    ASSERT_TRUE(sig.ok()) << sig.error().text;
    EXPECT_EQ(*sig, b64(from_hex(v.signature)));
    EXPECT_EQ(sig->size(), 88u);
    // The same signature must also pass a verifier that uses nothing but the JWK's x.
    EXPECT_TRUE(verifies_with_jwk(*status->public_jwk, message, *sig));
  }
}

TEST_F(DeviceIdentityTest, CreatedKeyIsStoredAsUnpaddedBase64UrlAndSignsVerifiably) {
  auto jwk = identity.create();
  ASSERT_TRUE(jwk.ok()) << jwk.error().text;
  // The JSON text has sorted keys and no spaces, so the whole dump can be compared as a string.
  EXPECT_EQ(jwk->to_json().dump(),
            R"({"crv":"Ed25519","kty":"OKP","x":")" + jwk->x + R"("})");
  EXPECT_EQ(jwk->x.size(), 43u);

  const auto stored = store.get("device-key");
  ASSERT_TRUE(stored);
  // 43 characters hold exactly 32 bytes without padding. find_first_not_of then confirms that only
  // the URL-safe alphabet appears.
  EXPECT_EQ(stored->size(), 43u);
  EXPECT_EQ(stored->find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  auto status = identity.status();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->public_jwk, *jwk);

  // The s suffix keeps the embedded NUL and the bytes after it. The two messages differ only in
  // their last byte.
  const std::string message = "pairing proof \x00\xff"s, tampered = "pairing proof \x00\xfe"s;
  auto sig = identity.sign(b64(message));
  ASSERT_TRUE(sig.ok());
  EXPECT_TRUE(verifies_with_jwk(*jwk, message, *sig));
  EXPECT_FALSE(verifies_with_jwk(*jwk, tampered, *sig));
}

TEST_F(DeviceIdentityTest, StoredTextIsTrimmedAndMustBeExactlyThirtyTwoBytesOfUnpaddedBase64Url) {
  // This seed's text holds both URL-safe characters, so the standard
  // alphabet's + and / can be swapped in.
  const std::string seed = from_hex("fbefbe0000000000000000000000000000000000000000000000000000000000");
  const std::string text = b64url(seed);
  ASSERT_EQ(text.substr(0, 4), "----");
  std::string last_bits = text;
  last_bits.back() = 'B';  // 43 characters carry 258 bits; the last two must be zero
  struct Case {
    std::string stored;
    KeyStatus::State state;
  };
  using S = KeyStatus::State;
  // ASCII white space, the ideographic space and the no-break space around the text are trimmed.
  // Padding, standard-alphabet characters, 42 or 47 characters, non-zero trailing bits, and empty
  // or blank text all count as corrupt, never as absent.
  const Case cases[] = {
      {text, S::present},
      {text + "\n", S::present},
      {"\t " + text + "\r\n", S::present},
      {"\u3000" + text + "\u00a0", S::present},
      {text + "=", S::corrupt},
      {"++++" + text.substr(4), S::corrupt},
      {text.substr(0, 42), S::corrupt},
      {text + "AAAA", S::corrupt},
      {last_bits, S::corrupt},
      {"", S::corrupt},
      {"   ", S::corrupt},
  };
  for (const auto& c : cases) {
    store_seed(c.stored);
    EXPECT_EQ(state(), c.state) << "stored: [" << c.stored << "]";
  }
  // A line feed changes nothing about the key that is loaded.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // Derives the expected public key from the same seed independently, to compare with what the
  // identity loaded.
  crypto_sign_seed_keypair(pk, sk, bytes(seed));
  store_seed(text + "\n");
  auto s = identity.status();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->public_jwk->x, b64url(std::string_view(reinterpret_cast<char*>(pk), sizeof pk)));
}

TEST_F(DeviceIdentityTest, DataB64AcceptsFourVariantsAndTrimmedTextAndSignsDeterministically) {
  store_seed(b64url(from_hex(rfc8032[0].seed)));
  // Bytes whose encoding uses + and / (or - and _) and needs padding.
  const std::string data = "\xfb\xef\xbe\xff\xff";
  // This asserts the padded standard form that the other five forms are measured against.
  ASSERT_EQ(b64(data), "++++//8=");
  const char* forms[] = {"++++//8=", "++++//8", "----__8=", "----__8", "  ++++//8=\n", "\t----__8 "};
  // Ed25519 signing is deterministic, so every form of the same five bytes must give exactly this
  // signature.
  const std::string expected = *identity.sign(forms[0]);
  for (const char* f : forms) {
    auto sig = identity.sign(f);
    ASSERT_TRUE(sig.ok()) << f;
    EXPECT_EQ(*sig, expected) << f;
  }
  // The empty text is zero bytes, and is signed: RFC 8032 TEST 1.
  auto empty = identity.sign("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, b64(from_hex(rfc8032[0].signature)));
}

TEST_F(DeviceIdentityTest, DataB64ThatNoVariantDecodesIsBadInput) {
  store_seed(b64url(from_hex(rfc8032[0].seed)));
  // Non-zero trailing bits, broken padding, a lone character, mixed
  // alphabets, characters outside base64, inner white space.
  for (const char* text : {"QR", "QQ=", "QQ===", "Q", "QUJ=", "+-==", "++-_", "QQ==QQ==", "QQ QQ", "Zm9v!", "=="}) {
    const auto e = sign_error(text);
    EXPECT_EQ(e, (IdentityError{FailureKind::bad_input, "dataB64 is not base64"})) << text;
  }
  // One byte decodes from both its unpadded and its padded text, so "QR" fails on its trailing
  // bits alone and not for lacking padding.
  EXPECT_EQ(decoded("QQ"), "A");
  EXPECT_EQ(decoded("QQ=="), "A");
}

TEST_F(DeviceIdentityTest, SizeLimitsAtTheirBoundaries) {
  store_seed(b64url(from_hex(rfc8032[1].seed)));
  const IdentityError too_large{FailureKind::too_large, "data to sign is larger than 65536 bytes"};

  const std::string max(65536, '\x5a');
  // 65536 bytes are 21845 groups of three plus one byte, so the padded text is 21846 × 4 = 87384
  // characters.
  const std::string max_b64 = b64(max);
  auto sig = identity.sign(max_b64);
  ASSERT_TRUE(sig.ok());
  auto status = identity.status();
  EXPECT_TRUE(verifies_with_jwk(*status->public_jwk, max, *sig));
  // Padded with white space up to one character below the refusal.
  const std::string spaced = std::string((87389 - max_b64.size()) / 2, ' ') + max_b64;
  // 87389 − 87384 leaves 5 spaces to add: 2 go before the text here and 3 after it, for exactly
  // 87389 characters.
  EXPECT_TRUE(identity.sign(spaced + std::string(87389 - spaced.size(), ' ')).ok());

  // One byte over the limit is refused as too large in either alphabet, after decoding.
  EXPECT_EQ(sign_error(b64(std::string(65537, '\x5a'))), too_large);
  EXPECT_EQ(sign_error(b64url(std::string(65537, '\x5a'))), too_large);

  // From 87390 characters on the text is refused unread: not base64, and
  // the store is not even asked for the key.
  const int calls = store.calls();
  EXPECT_EQ(sign_error(std::string(87390, '!')), too_large);
  EXPECT_EQ(sign_error(std::string(87390, ' ')), too_large);
  EXPECT_EQ(store.calls(), calls);
  // 87389 characters still reach decoding and fail as bad input, so 87390 is the first length
  // refused unread.
  EXPECT_EQ(sign_error(std::string(87389, '!')).kind, FailureKind::bad_input);
  // Characters, not bytes, are counted.
  std::string wide;
  // Each "é" is two UTF-8 bytes, so this text is 174778 bytes. It is still only 87389 characters,
  // so it reaches decoding.
  for (int i = 0; i < 87389; ++i) wide += "\u00e9";
  EXPECT_EQ(sign_error(wide).kind, FailureKind::bad_input);
}

TEST_F(DeviceIdentityTest, SignNeedsAValidStoredKey) {
  // With an empty store, signing reports no_identity.
  EXPECT_EQ(sign_error("QQ=="), (IdentityError{FailureKind::no_identity, "no device key"}));
  // A trailing "=" makes the stored seed corrupt.
  store_seed(b64url(from_hex(rfc8032[0].seed)) + "=");
  EXPECT_EQ(sign_error("QQ=="),
            (IdentityError{FailureKind::identity_corrupt, "the stored device key is not valid"}));
  // Bad input is reported before the key is looked at.
  EXPECT_EQ(sign_error("QR").kind, FailureKind::bad_input);

  // A read failure of kind unavailable becomes store_unavailable, and the store's message passes
  // through unchanged, for both sign() and status().
  store.fail(FakeSecretStore::Op::read, "device-key", {secret_store::FailureKind::unavailable, "no bus"});
  EXPECT_EQ(sign_error("QQ=="), (IdentityError{FailureKind::store_unavailable, "no bus"}));
  EXPECT_EQ(identity.status().error(), (IdentityError{FailureKind::store_unavailable, "no bus"}));
}

TEST_F(DeviceIdentityTest, CreateNeverReplacesAnExistingEntry) {
  auto first = identity.create();
  ASSERT_TRUE(first.ok());
  const auto stored = store.get("device-key");

  auto second = identity.create();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), (IdentityError{FailureKind::identity_exists, "a device key already exists"}));
  // The refused second create leaves the stored text exactly as the first one wrote it.
  EXPECT_EQ(store.get("device-key"), stored);

  // Not even a corrupt one: reset is the way out.
  store_seed("not a key");
  EXPECT_EQ(identity.create().error().kind, FailureKind::identity_exists);
  EXPECT_EQ(store.get("device-key"), "not a key");
  // create() refused to overwrite it, yet status() still reports the text as corrupt.
  EXPECT_EQ(state(), KeyStatus::State::corrupt);
  ASSERT_TRUE(identity.reset().ok());
  EXPECT_EQ(state(), KeyStatus::State::absent);
  EXPECT_TRUE(identity.create().ok());
}

TEST_F(DeviceIdentityTest, ConcurrentCreatesWriteOnce) {
  // A slow store widens the window between the existence check and the write.
  store.slow_reads(std::chrono::milliseconds(20));
  constexpr int n = 4;
  std::vector<Result<PublicJwk, IdentityError>> results;
  results.reserve(n);
  std::vector<std::thread> threads;
  std::mutex m;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&] {
      // Each thread builds its own DeviceIdentity over the shared store, so the single write must
      // hold across instances and not just within one object.
      DeviceIdentity own(store);
      auto r = own.create();
      // The threads push concurrently, so the mutex guards the results vector.
      std::lock_guard l(m);
      results.push_back(std::move(r));
    });
  }
  for (auto& t : threads) t.join();
  int created = 0;
  for (const auto& r : results) {
    if (r.ok()) {
      ++created;
      EXPECT_EQ(identity.status()->public_jwk, r.value());
    } else {
      EXPECT_EQ(r.error().kind, FailureKind::identity_exists);
    }
  }
  // Exactly one create succeeds and only one write reaches the store. Every other thread reports
  // identity_exists.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(store.writes(), 1);
}

TEST_F(DeviceIdentityTest, CreateChecksTheKeyWasKept) {
  const IdentityError lost{FailureKind::store_error, "the device key did not persist"};
  // With nullopt, the fake store drops the written value.
  store.keep_instead(std::nullopt);
  EXPECT_EQ(identity.create().error(), lost);

  FakeSecretStore other;
  DeviceIdentity with_other(other);
  // Here the fake store keeps a different seed than the one written. create() reports the same
  // loss as when nothing is kept.
  other.keep_instead(b64url(from_hex(rfc8032[0].seed)));
  EXPECT_EQ(with_other.create().error(), lost);

  FakeSecretStore failing;
  DeviceIdentity with_failing(failing);
  // A write failure of kind other becomes store_error and carries the store's message.
  failing.fail(FakeSecretStore::Op::write, "device-key", {secret_store::FailureKind::other, "refused"});
  EXPECT_EQ(with_failing.create().error(), (IdentityError{FailureKind::store_error, "refused"}));
}

TEST_F(DeviceIdentityTest, ResetDeletesTheKeyThenTheRefreshToken) {
  ASSERT_TRUE(identity.reset().ok());  // nothing stored at all

  ASSERT_TRUE(identity.create().ok());
  store.put("refresh-token", "rt");
  store.put("other", "kept");
  // reset() removes only the device key and the refresh token. Other entries stay.
  ASSERT_TRUE(identity.reset().ok());
  EXPECT_FALSE(store.get("device-key"));
  EXPECT_FALSE(store.get("refresh-token"));
  EXPECT_EQ(store.get("other"), "kept");
  EXPECT_EQ(state(), KeyStatus::State::absent);

  // A failed key deletion leaves the refresh token alone.
  store.put("device-key", "k");
  store.put("refresh-token", "rt");
  store.fail(FakeSecretStore::Op::remove, "device-key", {secret_store::FailureKind::unavailable, "locked"});
  // The unavailable removal maps to store_unavailable with the store's text.
  EXPECT_EQ(identity.reset().error(), (IdentityError{FailureKind::store_unavailable, "locked"}));
  EXPECT_EQ(store.get("refresh-token"), "rt");

  FakeSecretStore second;
  DeviceIdentity with_second(second);
  second.put("device-key", "k");
  second.fail(FakeSecretStore::Op::remove, "refresh-token", {secret_store::FailureKind::other, "odd"});
  // Only the token removal fails here, so the error is store_error. The key is already gone
  // because it is deleted first.
  EXPECT_EQ(with_second.reset().error(), (IdentityError{FailureKind::store_error, "odd"}));
  EXPECT_FALSE(second.get("device-key"));
}

}  // namespace
}  // namespace qor::identity
