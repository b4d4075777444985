/*
 * Performs one blocking GET through libcurl and collects the body in memory under a size cap.
 * on_data is the write callback fed the Sink; a body past the limit makes it return 0, which ends
 * the transfer. The libcurl global setup runs once per process under call_once, and the easy
 * handle and header list are freed by their unique_ptr owners on every return.
 */
#include "updater/http.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace qor::updater {
namespace {

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // With a limit of 10, 8 bytes held and a chunk of 4, 12 > 10 and none of the chunk is kept.
  if (sink->body.size() + n > sink->limit) {
    sink->too_large = true;
    // Returning fewer bytes than given makes libcurl end the transfer with a write error.
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, std::string_view accept, const HttpOptions& options) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("could not start an HTTP request");
  const std::string accept_header = "Accept: " + std::string(accept);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, accept_header.c_str()),
                                                                     &curl_slist_free_all);
  Sink sink;
  sink.limit = options.max_body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // QOR_VERSION is joined to the literal at compile time, so it must be a string literal macro.
  curl_easy_setopt(c, CURLOPT_USERAGENT, "qor-desktop/" QOR_VERSION);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  // A redirect never leaves https.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  // A server that stalls does not hold the update task for ever.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
  // Together with the next setting: a transfer averaging under 1 byte per second for 120 seconds
  // is ended.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
  // Keeps libcurl from using signals for its timeouts, as this runs on a worker thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  // Checked before rc: the aborted write also makes rc fail, and this message says why.
  if (sink.too_large) return fail("the answer is larger than " + std::to_string(options.max_body) + " bytes");
  if (rc != CURLE_OK) return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc)));
  HttpResponse r;
  // The status of the last response after any redirects; an HTTP error status still returns
  // success here, left to the caller.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.body = std::move(sink.body);
  return r;
}

}  // namespace qor::updater
