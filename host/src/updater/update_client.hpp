#pragma once
// The update client: asks the endpoint for a newer version, downloads its
// installer and verifies it against the configured public key.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "updater/http.hpp"
#include "updater/manifest.hpp"

namespace qor::updater {

struct ClientConfig {
  std::string endpoint;
  std::string pubkey;
  std::string current_version;
  // The running copy's installer type.
  std::string installer;
  HttpOptions http;
};

class UpdateClient {
 public:
  // Fails for an endpoint that is not https.
  static Result<UpdateClient> build(ClientConfig config);

  // A newer version, none, or the failure. Blocking.
  Result<std::optional<Manifest>> check() const;
  // The installer's bytes, verified. Blocking.
  Result<std::string> download(const Manifest& update) const;

 private:
  explicit UpdateClient(ClientConfig c) : config_(std::move(c)) {}
  ClientConfig config_;
};

}  // namespace qor::updater
