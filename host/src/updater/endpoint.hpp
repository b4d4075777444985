#pragma once
// The update endpoint on the service origin.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qor::updater {

inline constexpr std::string_view kEndpointPath = "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}";
// The system this build runs on, as the endpoint and the manifest's
// platforms name it.
#ifdef _WIN32
inline constexpr std::string_view kTarget = "windows";
#else
inline constexpr std::string_view kTarget = "linux";
#endif
inline constexpr std::string_view kArch = "x86_64";

// The origin without its trailing "/", the path appended and its
// placeholders (plain or percent-encoded) filled in; "bad update URL: " and
// the reason when the result is no URL.
Result<std::string> update_endpoint(std::string_view origin, std::string_view current_version);

// Whether an address uses https.
bool is_https(std::string_view url);

}  // namespace qor::updater
