#include "secret_store/secret_store.hpp"

#include "base/app_id.hpp"
#include "base/utf8.hpp"

namespace qor::secret_store {

bool is_allowed_secret_name(std::string_view name) { return name == refresh_token; }

std::string target_name(std::string_view entry) {
  std::string t(entry);
  t += '.';
  t += app_identifier;
  return t;
}

Result<std::optional<SecretBuffer>, StoreError> SecretStore::read(std::string_view entry) {
  return do_read(entry);
}

Result<void, StoreError> SecretStore::write(std::string_view entry, std::string_view value) {
  // Entries are sized as the UTF-16 text the Windows store keeps, so a value
  // that fits on one system fits on the other.
  const auto units = utf8::utf16_units(value);
  if (!units) return store_fail(FailureKind::other, "the value is not valid UTF-8 text");
  if (*units * 2 > max_entry_utf16_bytes) {
    return store_fail(FailureKind::other, "the value is longer than the store's limit of " +
                                              std::to_string(max_entry_utf16_bytes) +
                                              " bytes of UTF-16");
  }
  return do_write(entry, value);
}

Result<void, StoreError> SecretStore::remove(std::string_view entry) { return do_remove(entry); }

}  // namespace qor::secret_store
