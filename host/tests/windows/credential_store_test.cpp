// The Credential Manager store: the entries as the system keeps them, the
// entry limit, missing entries, and the device key kept there.

#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

#include "identity/device_identity.hpp"
#include "windows/secret_store/credential_store.hpp"

namespace qor::secret_store {
namespace {

// Each test uses names of its own and removes them, so a real user's store
// is left as it was, and tests run side by side in one Wine prefix do not
// see each other's entries.
std::string own_entry(std::string_view letter) {
  // Combines the running test's name with a letter, so in ReadWriteAndDeleteRoundTrip entry a is
  // "qor-test-ReadWriteAndDeleteRoundTrip-a".
  return "qor-test-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
         std::string(letter);
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Results are ignored: an entry the test never wrote is simply absent, and removing an absent
    // entry succeeds.
    for (const auto& name : {a, b}) (void)store.remove(name);
  }
  CredentialStore store;
  const std::string a = own_entry("a");
  const std::string b = own_entry("b");
};

// Folds the three outcomes into one string for a single EXPECT_EQ: "failed: " with the error text,
// "none" for no entry, or the stored text, so an empty value reads as "" and not "none".
std::string read_text(SecretStore& s, std::string_view entry) {
  auto r = s.read(entry);
  if (!r) return "failed: " + r.error().text;
  return r.value() ? std::string(r.value()->view()) : "none";
}

TEST_F(CredentialStoreTest, EntryIsAGenericCredentialWithTheFieldsTheSystemShows) {
  ASSERT_TRUE(store.write(a, "zoë's token"));
  CREDENTIALW* raw = nullptr;
  // The system's target is the entry name with ".app.qor.desktop.host" appended; widening byte by
  // byte works because test names are ASCII.
  const std::string target = a + ".app.qor.desktop.host";
  ASSERT_TRUE(::CredReadW(std::wstring(target.begin(), target.end()).c_str(), CRED_TYPE_GENERIC, 0, &raw));
  EXPECT_EQ(raw->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(std::wstring(raw->UserName), std::wstring(a.begin(), a.end()));
  EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(raw->Flags, 0u);
  const std::wstring expected = L"zo\u00eb's token";
  // Two bytes per UTF-16 unit: "zoë's token" is 11 units, so 22 bytes.
  ASSERT_EQ(raw->CredentialBlobSize, expected.size() * 2) << "UTF-16 without a terminator";
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(raw->CredentialBlob), expected.size()), expected);
  ::CredFree(raw);
}

TEST_F(CredentialStoreTest, ReadWriteAndDeleteRoundTrip) {
  EXPECT_EQ(read_text(store, a), "none") << "nothing stored yet";
  EXPECT_TRUE(store.remove(a)) << "removing what is not there succeeds";
  // A four-byte UTF-8 character plus accented and CJK text, so the value needs surrogate pairs as
  // well as single units.
  const std::string value = "\xF0\x9F\x94\x91 clé 鍵";
  ASSERT_TRUE(store.write(a, value));
  EXPECT_EQ(read_text(store, a), value);
  ASSERT_TRUE(store.write(a, "replaced"));
  EXPECT_EQ(read_text(store, a), "replaced");
  EXPECT_EQ(read_text(store, b), "none") << "entries are separate";
  ASSERT_TRUE(store.write(a, ""));
  EXPECT_EQ(read_text(store, a), "") << "an empty value is a value";
  ASSERT_TRUE(store.remove(a));
  EXPECT_EQ(read_text(store, a), "none");
}

// Wine's store takes blobs of any size, so the limit is ours to keep.
TEST_F(CredentialStoreTest, ValuesBeyondTheEntryLimitAreRefusedAndTheOldValueStays) {
  ASSERT_TRUE(store.write(a, std::string(1280, 'a')));
  EXPECT_EQ(read_text(store, a), std::string(1280, 'a'));
  // One unit past the 1280 just accepted; the error text gives 2560, the limit in bytes at two per
  // unit.
  const auto refused = store.write(a, std::string(1281, 'b'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FailureKind::other);
  EXPECT_NE(refused.error().text.find("2560"), std::string::npos) << refused.error().text;
  EXPECT_EQ(read_text(store, a), std::string(1280, 'a'));
  // Counted in UTF-16 units: 640 four-byte characters are 1280 units.
  std::string astral;
  // Each four-byte UTF-8 character becomes a surrogate pair of two UTF-16 units, so 640 of them
  // reach 1280 units exactly and one more "x" makes 1281.
  for (int i = 0; i < 640; ++i) astral += "\xF0\x9F\x94\x91";
  EXPECT_TRUE(store.write(b, astral));
  EXPECT_FALSE(store.write(b, astral + "x"));
}

TEST(CredentialBlob, EncodingAndDecodingRefuseWhatIsNotText) {
  // A lead byte with no continuation byte after it.
  EXPECT_FALSE(encode_blob("\xC3"));
  EXPECT_FALSE(encode_blob("\xED\xA0\x80")) << "a surrogate written as UTF-8";
  // Three bytes cannot be whole two-byte UTF-16 units.
  const unsigned char odd[] = {'a', 0, 'b'};
  EXPECT_FALSE(decode_blob(odd, sizeof odd));
  // A high surrogate followed by 'a' instead of a low surrogate.
  const unsigned char lone_surrogate[] = {0x00, 0xD8, 'a', 0};
  EXPECT_FALSE(decode_blob(lone_surrogate, sizeof lone_surrogate));
  // Little-endian units 0xD83D and 0xDD11 form a valid pair, which decodes to the four UTF-8 bytes
  // below.
  const unsigned char pair[] = {0x3D, 0xD8, 0x11, 0xDD};
  auto text = decode_blob(pair, sizeof pair);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->view(), "\xF0\x9F\x94\x91");
}

TEST(CredentialFailures, NoAccessOrNoLogOnSessionMeansTheStoreIsUnavailable) {
  // Only these two codes mean the store cannot be reached at all; other codes, such as the two
  // below, are plain failures.
  EXPECT_EQ(failure_kind(ERROR_NO_SUCH_LOGON_SESSION), FailureKind::unavailable);
  EXPECT_EQ(failure_kind(ERROR_ACCESS_DENIED), FailureKind::unavailable);
  EXPECT_EQ(failure_kind(ERROR_INVALID_PARAMETER), FailureKind::other);
  EXPECT_EQ(failure_kind(ERROR_BAD_USERNAME), FailureKind::other);
}

// The one test of the store's own entry name.
TEST_F(CredentialStoreTest, TheDeviceKeyIsCreatedInTheStoreAndSigns) {
  (void)store.remove("device-key");
  identity::DeviceIdentity identity(store);
  auto created = identity.create();
  ASSERT_TRUE(created) << created.error().text;
  const std::string stored = read_text(store, "device-key");
  // 32 bytes in unpadded base64url take ceil(32 × 4 / 3) = 43 characters.
  EXPECT_EQ(stored.size(), 43u) << "32 bytes as unpadded base64url";
  auto again = identity.create();
  // A second create fails with identity_exists and leaves the stored key untouched.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, identity::FailureKind::identity_exists);
  EXPECT_EQ(read_text(store, "device-key"), stored) << "an existing key is never replaced";
  auto signature = identity.sign("");
  ASSERT_TRUE(signature) << signature.error().text;
  // A signature over the empty message is 64 bytes; padded base64 takes 4 × ceil(64 / 3) = 88
  // characters.
  EXPECT_EQ(signature->size(), 88u) << "64 bytes in padded base64";
  (void)store.remove("device-key");
}

}  // namespace
}  // namespace qor::secret_store
