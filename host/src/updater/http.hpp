#pragma once
// HTTPS requests of the update client, through libcurl with the system's
// certificate store; TLS verification is always on. libcurl is in the
// process only while requests run.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qor::updater {

struct HttpOptions {
  // An extra certificate authority to trust besides the system's (the
  // tests' own; never read from a setting).
  std::optional<std::string> ca_file;
  std::size_t max_body = 512u << 20;
  // The whole transfer's limit: a body that trickles in never holds the
  // update task longer than this.
  std::chrono::milliseconds deadline = std::chrono::minutes(30);
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Blocking: runs on a worker thread, never on the runtime or the UI thread.
Result<HttpResponse> http_get(const std::string& url, std::string_view accept, const HttpOptions& options);

}  // namespace qor::updater
