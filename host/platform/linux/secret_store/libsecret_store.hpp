#pragma once
// The credential store on Linux: the Secret Service (gnome-keyring, KWallet
// and others) through libsecret. One item per entry in the default
// collection, found by its target name.

#include <chrono>

#include "secret_store/secret_store.hpp"

namespace qor::secret_store {

class LibsecretStore final : public SecretStore {
 public:
  // Each operation gives up after `timeout`: a keyring that puts up a prompt
  // nobody answers would otherwise hold the request for ever.
  explicit LibsecretStore(std::chrono::milliseconds timeout = std::chrono::seconds(25));

 protected:
  Result<std::optional<SecretBuffer>, StoreError> do_read(std::string_view entry) override;
  Result<void, StoreError> do_write(std::string_view entry, std::string_view value) override;
  Result<void, StoreError> do_remove(std::string_view entry) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace qor::secret_store
