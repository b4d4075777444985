/*
 * Stores the host's secrets as generic credentials of the Windows Credential Manager. Writes turn
 * the UTF-8 value into a UTF-16 blob, reads turn the blob back into UTF-8 inside a SecretBuffer,
 * and removes delete the credential. A missing credential is an empty read or a successful remove.
 * failure_kind sorts system error codes into a store that cannot be used at all and a single
 * failed operation. platform_store hands out one store for the whole process.
 */
#include "windows/secret_store/credential_store.hpp"

#include <wincred.h>

#include <cstring>
#include <memory>

#include "base/wipe.hpp"
#include "windows/win_text.hpp"

namespace qor::secret_store {
namespace {

// What CredReadW hands out is released with CredFree, its secret wiped first.
struct CredentialRelease {
  // unique_ptr never calls its deleter for null, so c is never null here.
  void operator()(CREDENTIALW* c) const {
    if (c->CredentialBlob != nullptr) wipe_bytes(c->CredentialBlob, c->CredentialBlobSize);
    ::CredFree(c);
  }
};
using Credential = std::unique_ptr<CREDENTIALW, CredentialRelease>;

Failure<StoreError> store_failure(DWORD code) { return store_fail(failure_kind(code), win::error_text(code)); }

}  // namespace

FailureKind failure_kind(DWORD code) {
  switch (code) {
    case ERROR_NO_SUCH_LOGON_SESSION:  // no credential set for this log-on, e.g. a service without a profile
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return FailureKind::unavailable;
    default:
      return FailureKind::other;
  }
}

std::optional<SecretBuffer> encode_blob(std::string_view text) {
  // Empty text gives an empty blob rather than a failure, since the conversion call returns zero
  // for zero input.
  if (text.empty()) return SecretBuffer(0);
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0);
  if (units <= 0) return std::nullopt;
  // Each UTF-16 unit takes two bytes, so "hello" gives 5 units and a 10-byte blob.
  SecretBuffer blob(static_cast<std::size_t>(units) * sizeof(wchar_t));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        reinterpret_cast<wchar_t*>(blob.data()), units);
  return blob;
}

std::optional<SecretBuffer> decode_blob(const unsigned char* bytes, std::size_t size) {
  // An odd byte count cannot hold whole UTF-16 units, so it is rejected before any conversion.
  if (size % 2 != 0) return std::nullopt;
  if (size == 0) return SecretBuffer(0);
  // A copy in aligned memory of our own, since the store's buffer need not be.
  SecretBuffer units(size);
  std::memcpy(units.data(), bytes, size);
  const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
  const int count = static_cast<int>(size / 2);
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, count, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  SecretBuffer text(static_cast<std::size_t>(n));
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, count, reinterpret_cast<char*>(text.data()), n, nullptr,
                        nullptr);
  return text;
}

Result<std::optional<SecretBuffer>, StoreError> CredentialStore::do_read(std::string_view entry) {
  const std::wstring target = win::widen(target_name(entry));
  CREDENTIALW* raw = nullptr;
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    const DWORD code = ::GetLastError();
    // A credential that was never written reads as no value, not as a failure.
    if (code == ERROR_NOT_FOUND) return std::optional<SecretBuffer>();
    return store_failure(code);
  }
  // The credential is wrapped at once, so its secret is wiped and freed on every return below.
  Credential credential(raw);
  auto text = decode_blob(credential->CredentialBlob, credential->CredentialBlobSize);
  if (!text) return store_fail(FailureKind::other, "the stored value is not valid UTF-16 text");
  return std::optional<SecretBuffer>(std::move(*text));
}

Result<void, StoreError> CredentialStore::do_write(std::string_view entry, std::string_view value) {
  auto blob = encode_blob(value);
  if (!blob) return store_fail(FailureKind::other, "the value is not valid UTF-8 text");
  std::wstring target = win::widen(target_name(entry));
  std::wstring user = win::widen(entry);
  std::wstring comment = L"qor desktop host: secret store";
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.Flags = 0;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.Comment = comment.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob->size());
  // An empty value is written as a null blob of size zero.
  credential.CredentialBlob = blob->size() > 0 ? blob->data() : nullptr;
  // Enterprise persistence keeps the credential for later log-on sessions and lets it roam with
  // the user's profile.
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  if (!::CredWriteW(&credential, 0)) return store_failure(::GetLastError());
  return {};
}

Result<void, StoreError> CredentialStore::do_remove(std::string_view entry) {
  const std::wstring target = win::widen(target_name(entry));
  if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD code = ::GetLastError();
    // Removing an entry that is not there counts as success, so a remove can be repeated.
    if (code == ERROR_NOT_FOUND) return {};
    return store_failure(code);
  }
  return {};
}

SecretStore& platform_store() {
  // As a function-local static, the store is made once, on first use, and is shared by every
  // caller.
  static CredentialStore store;
  return store;
}

}  // namespace qor::secret_store
