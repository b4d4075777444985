#pragma once
// HTTPS requests of the update client, with the system's certificate store
// and TLS verification always on: through libcurl on Linux (in the process
// only while requests run), through WinHTTP on Windows. A redirect is
// followed only to https.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qor::updater {

struct HttpOptions {
  // An extra certificate authority to trust besides the system's (the
  // tests' own; never read from a setting). Linux only: on Windows the
  // system's store alone decides, and a test adds its authority there.
  std::optional<std::string> ca_file;
  std::size_t max_body = 512u << 20;
  // A server that sends nothing for this long ends the request, and no
  // request, redirects and body included, runs longer than the deadline: a
  // server that stalls or trickles never holds the update task for ever.
  std::chrono::milliseconds stall_limit = std::chrono::minutes(2);
  std::chrono::milliseconds deadline = std::chrono::minutes(30);
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Blocking: runs on a worker thread, never on the runtime or the UI thread.
Result<HttpResponse> http_get(const std::string& url, std::string_view accept, const HttpOptions& options);

}  // namespace qor::updater
