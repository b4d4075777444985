#pragma once
// The host's thin layer over the system's credential store: one entry per
// name under the application identifier, read, written and deleted.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "secret_store/secret_buffer.hpp"

namespace qor::secret_store {

// The names vovi may use; the host's own "device-key" is not among them.
inline constexpr std::string_view refresh_token = "refresh-token";
inline constexpr std::string_view device_key = "device-key";
bool is_allowed_secret_name(std::string_view name);

// The store entry's target name: the entry name, ".", the application identifier.
std::string target_name(std::string_view entry);

// An entry holds at most this many bytes of UTF-16, i.e. 1280 code units.
inline constexpr std::size_t max_entry_utf16_bytes = 2560;

enum class FailureKind {
  unavailable,  // the store cannot be reached or used at all
  other,        // any other failure of the store
};

struct StoreError {
  FailureKind kind = FailureKind::other;
  std::string text;  // the store's own text; never holds a secret value

  bool operator==(const StoreError&) const = default;
};

inline Failure<StoreError> store_fail(FailureKind kind, std::string text) {
  return {StoreError{kind, std::move(text)}};
}

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The stored text, or nothing when there is no entry.
  Result<std::optional<SecretBuffer>, StoreError> read(std::string_view entry);
  // Creates or replaces the entry. A value beyond the entry limit is refused
  // here, before the store is asked, and leaves the earlier value in place.
  Result<void, StoreError> write(std::string_view entry, std::string_view value);
  // Removes the entry; an entry that does not exist counts as removed.
  Result<void, StoreError> remove(std::string_view entry);

 protected:
  virtual Result<std::optional<SecretBuffer>, StoreError> do_read(std::string_view entry) = 0;
  virtual Result<void, StoreError> do_write(std::string_view entry, std::string_view value) = 0;
  virtual Result<void, StoreError> do_remove(std::string_view entry) = 0;
};

// The system's credential store; defined by the platform code. Safe to use
// from several threads at once; every call blocks until the store answers.
SecretStore& platform_store();

}  // namespace qor::secret_store
