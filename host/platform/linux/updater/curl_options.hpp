#pragma once
// Setting a transfer's options where every one must hold: a libcurl that
// refuses one (an older one lacks the protocol limits, say) must not send
// the request without it.

#include <curl/curl.h>

#include <initializer_list>
#include <string>
#include <variant>

#include "base/result.hpp"

namespace qor::updater {

struct CurlOption {
  CURLoption id;
  std::variant<long, const char*, char*, void*, curl_slist*, curl_write_callback> value;
  const char* name;
};

// Sets each option through `set(id, value)` in order; the first one refused
// ends it with a failure naming the option and libcurl's reason.
template <class Set, class Reason>
Status set_options(Set&& set, Reason&& reason, std::initializer_list<CurlOption> options) {
  for (const auto& o : options) {
    const CURLcode rc = std::visit([&](auto value) -> CURLcode { return set(o.id, value); }, o.value);
    if (rc != CURLE_OK) return fail("libcurl refused the option " + std::string(o.name) + ": " + reason(rc));
  }
  return {};
}

}  // namespace qor::updater
