/*
 * Fetches one URL through libcurl loaded at run time, not linked. Curl::acquire hands out a shared
 * handle to the loaded library; concurrent requests share it, and the last request to drop it
 * cleans libcurl up and unloads it. http_get makes one easy handle, sets every option through
 * set_options so that any refusal stops the request, and gathers the body through on_data into a
 * Sink capped at options.max_body. `loaded` is declared before the easy handle and the header
 * list, so both are freed before the library can be unloaded.
 */
#include "updater/http.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "linux/updater/curl_options.hpp"

namespace qor::updater {
namespace {

// libcurl brings two TLS stacks, LDAP, SSH and RTMP into the process: some
// 4 MiB of the host's own memory, for a few requests every six hours. It is
// loaded while requests run and let go when the last one ends.
class Curl {
 public:
  static Result<std::shared_ptr<const Curl>> acquire() {
    static std::mutex mutex;
    static std::weak_ptr<const Curl> current;
    const std::lock_guard lock(mutex);
    // The weak pointer expires once no request holds the library, so a later call loads it afresh.
    if (auto held = current.lock()) return held;
    auto loaded = std::shared_ptr<Curl>(new Curl());
    if (!loaded->library_) return fail("could not load libcurl: " + std::string(dlerror()));
    if (!loaded->bind_all()) return fail("could not load libcurl: it lacks " + loaded->missing_);
    if (loaded->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("could not start libcurl");
    loaded->started_ = true;
    // `current` is set only after a full start, so a failed load leaves nothing behind and the
    // next caller tries again.
    current = loaded;
    return std::shared_ptr<const Curl>(std::move(loaded));
  }

  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;
  // global_cleanup lives inside the library, so it must run before dlclose; it runs only if
  // global_init succeeded.
  ~Curl() {
    if (started_) global_cleanup();
    if (library_) dlclose(library_);
  }

  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_global_cleanup) global_cleanup = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_easy_getinfo) getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;

 private:
  // RTLD_NOW resolves all of libcurl's symbols here, so a broken install fails now rather than
  // partway through a request. RTLD_LOCAL keeps those symbols out of the process's global
  // namespace.
  Curl() : library_(dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL)) {}

  template <class F>
  bool bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(dlsym(library_, name));
    if (!slot) missing_ = name;
    return slot != nullptr;
  }

  // The && chain stops at the first missing symbol, so missing_ names exactly that one.
  bool bind_all() {
    return bind(global_init, "curl_global_init") && bind(global_cleanup, "curl_global_cleanup") &&
           bind(easy_init, "curl_easy_init") && bind(easy_cleanup, "curl_easy_cleanup") &&
           bind(setopt, "curl_easy_setopt") && bind(perform, "curl_easy_perform") &&
           bind(getinfo, "curl_easy_getinfo") && bind(easy_strerror, "curl_easy_strerror") &&
           bind(slist_append, "curl_slist_append") && bind(slist_free_all, "curl_slist_free_all");
  }

  void* library_;
  bool started_ = false;
  std::string missing_;
};

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

// Returning less than size * count makes libcurl abort the transfer. For example, with a limit of
// 1000, a body of 900 and a chunk of 200, 1100 exceeds 1000, so nothing is appended and too_large
// is set.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body.size() + n > sink->limit) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, std::string_view accept, const HttpOptions& options) {
  auto loaded = Curl::acquire();
  if (!loaded) return fail(loaded.error());
  const Curl& lib = **loaded;
  // The deleter is the loaded curl_easy_cleanup, not a linked symbol.
  std::unique_ptr<CURL, decltype(lib.easy_cleanup)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) return fail("could not start an HTTP request");
  const std::string accept_header = "Accept: " + std::string(accept);
  std::unique_ptr<curl_slist, decltype(lib.slist_free_all)> headers(lib.slist_append(nullptr, accept_header.c_str()),
                                                                    lib.slist_free_all);
  Sink sink;
  sink.limit = options.max_body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  // Every option must hold: a libcurl that refuses one (an older one lacks
  // the protocol limits) would otherwise send the request without it.
  const auto setter = [&](CURLoption option, auto value) { return lib.setopt(c, option, value); };
  const auto reason = [&](CURLcode rc) { return std::string(lib.easy_strerror(rc)); };
  // LOW_SPEED_TIME rounds stall_limit up to whole seconds, never below 1, so 1500 ms becomes 2 s.
  // TIMEOUT_MS is at least 1 because libcurl reads 0 as no timeout. The error buffer is a local
  // that outlives perform.
  if (Status set = set_options(
          setter, reason,
          {{CURLOPT_URL, url.c_str(), "URL"},
           {CURLOPT_HTTPHEADER, headers.get(), "HTTPHEADER"},
           {CURLOPT_USERAGENT, "qor-desktop/" QOR_VERSION, "USERAGENT"},
           {CURLOPT_PROTOCOLS_STR, "https,http", "PROTOCOLS_STR"},
           // A redirect never leaves https.
           {CURLOPT_REDIR_PROTOCOLS_STR, "https", "REDIR_PROTOCOLS_STR"},
           {CURLOPT_FOLLOWLOCATION, 1L, "FOLLOWLOCATION"},
           {CURLOPT_MAXREDIRS, 10L, "MAXREDIRS"},
           {CURLOPT_SSL_VERIFYPEER, 1L, "SSL_VERIFYPEER"},
           {CURLOPT_SSL_VERIFYHOST, 2L, "SSL_VERIFYHOST"},
           // A server that stalls, or trickles, does not hold the update task.
           {CURLOPT_CONNECTTIMEOUT, 60L, "CONNECTTIMEOUT"},
           {CURLOPT_LOW_SPEED_LIMIT, 1L, "LOW_SPEED_LIMIT"},
           {CURLOPT_LOW_SPEED_TIME,
            static_cast<long>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(options.stall_limit).count())),
            "LOW_SPEED_TIME"},
           {CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(options.deadline.count(), 1)), "TIMEOUT_MS"},
           {CURLOPT_NOSIGNAL, 1L, "NOSIGNAL"},
           {CURLOPT_WRITEFUNCTION, &on_data, "WRITEFUNCTION"},
           {CURLOPT_WRITEDATA, static_cast<void*>(&sink), "WRITEDATA"},
           {CURLOPT_ERRORBUFFER, static_cast<char*>(error), "ERRORBUFFER"}});
      !set) {
    return fail(set.error());
  }
  // Without ca_file, libcurl checks peers against its default CA bundle.
  if (options.ca_file) {
    if (Status set = set_options(setter, reason, {{CURLOPT_CAINFO, options.ca_file->c_str(), "CAINFO"}}); !set) {
      return fail(set.error());
    }
  }
  const CURLcode rc = lib.perform(c);
  // This is checked before rc because the abort in on_data surfaces as a generic write error that
  // would hide the real cause.
  if (sink.too_large) return fail("the answer is larger than " + std::to_string(options.max_body) + " bytes");
  // The error buffer, when filled, holds libcurl's more specific message.
  if (rc != CURLE_OK) return fail(error[0] != '\0' ? std::string(error) : std::string(lib.easy_strerror(rc)));
  HttpResponse r;
  // With redirects followed, this is the final response's code.
  lib.getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.body = std::move(sink.body);
  return r;
}

}  // namespace qor::updater
