#pragma once
// The credential store on Windows: one generic credential of the Credential
// Manager per entry, found by its target name, holding the value as UTF-16.

#include <windows.h>

#include "secret_store/secret_store.hpp"

namespace qor::secret_store {

class CredentialStore final : public SecretStore {
 protected:
  Result<std::optional<SecretBuffer>, StoreError> do_read(std::string_view entry) override;
  Result<void, StoreError> do_write(std::string_view entry, std::string_view value) override;
  Result<void, StoreError> do_remove(std::string_view entry) override;
};

// Which failures mean the store cannot be used at all, as against a failure
// of one operation.
FailureKind failure_kind(DWORD code);

// The credential's blob as the host writes it: UTF-16 little-endian without
// a terminator; nothing when the text is not valid UTF-8.
std::optional<SecretBuffer> encode_blob(std::string_view text);
// The blob back to UTF-8 text; nothing when it is not valid UTF-16.
std::optional<SecretBuffer> decode_blob(const unsigned char* bytes, std::size_t size);

}  // namespace qor::secret_store
