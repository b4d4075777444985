/*
 * Wraps the update endpoint in two blocking HTTP steps. check fetches a JSON manifest and keeps it
 * only when its version is newer than the running one. download fetches the installer the manifest
 * names and returns its bytes only after the minisign check against the configured key passes.
 */
#include "updater/update_client.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "updater/endpoint.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

namespace qor::updater {

Result<UpdateClient> UpdateClient::build(ClientConfig config) {
  if (!is_https(config.endpoint)) {
    return fail("The configured updater endpoint must use a secure protocol like `https`.");
  }
  return UpdateClient(std::move(config));
}

Result<std::optional<Manifest>> UpdateClient::check() const {
  HttpOptions options = config_.http;
  // The manifest body is capped at 1 MiB and its deadline at two minutes, whatever the shared
  // options say; download uses the options as given.
  options.max_body = 1u << 20;
  options.deadline = std::min<std::chrono::milliseconds>(options.deadline, std::chrono::minutes(2));
  auto response = http_get(config_.endpoint, "application/json", options);
  if (!response) return fail(response.error());
  // A 204 means the endpoint has no update, which is an empty result rather than a failure.
  if (response->status == 204) return std::optional<Manifest>();
  if (response->status < 200 || response->status > 299) {
    return fail("Could not fetch a valid release JSON from the remote");
  }
  auto manifest = parse_manifest(response->body, config_.installer);
  if (!manifest) return fail(manifest.error());
  const auto offered = Version::parse(manifest->version);
  const auto running = Version::parse(config_.current_version);
  // A version either side cannot parse, or an offered one that is equal or older, counts as no
  // update rather than an error; e.g. offered 1.2.0-rc.1 against running 1.2.0 gives none.
  if (!offered || !running || !(*offered > *running)) return std::optional<Manifest>();
  return std::optional<Manifest>(std::move(manifest).value());
}

Result<std::string> UpdateClient::download(const Manifest& update) const {
  // The signature is checked after the download, but an address anyone on
  // the way can rewrite is not fetched at all.
  if (!is_https(update.url)) {
    return fail("the update download URL " + update.url + " does not use the `https` protocol");
  }
  auto response = http_get(update.url, "application/octet-stream", config_.http);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("Download request failed with status: " + std::to_string(response->status));
  }
  // Bytes whose signature fails are never returned, so nothing unverified reaches the caller.
  if (Status verified = verify_minisign(config_.pubkey, update.signature, response->body); !verified) {
    return fail(verified.error());
  }
  return std::move(response->body);
}

}  // namespace qor::updater
