// The update endpoint's answer and the signature it carries, as a hostile
// endpoint might write them: the manifest parser, the version order and the
// minisign check. A random signature never verifies.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

namespace {

// A real key's text (its secret half is nowhere): signatures must match it.
constexpr const char* kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQyMkJCMjgxMEE4NEMzMzUKUldRMXc0UUtnYklyUXB5TnZyenFSNlJvZEdvdzNzNmNhaTZEOTZGREZKNlQvdThpcEFKYitKTkQK";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (auto m = qor::updater::parse_manifest(all, "deb")) {
    if (!qor::updater::Version::parse(m->version)) __builtin_trap();
    if (qor::updater::verify_minisign(kKey, m->signature, m->url)) __builtin_trap();
  }
  const auto cut = all.find(' ');
  const auto a = qor::updater::Version::parse(all.substr(0, cut));
  const auto b = cut == std::string_view::npos ? std::nullopt : qor::updater::Version::parse(all.substr(cut + 1));
  if (a && b && a->compare(*b) != -b->compare(*a)) __builtin_trap();
  if (qor::updater::verify_minisign(kKey, all, "data")) __builtin_trap();
  (void)qor::updater::is_rfc3339(all);
  return 0;
}
