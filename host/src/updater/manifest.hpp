#pragma once
// What the update endpoint answers: the newer version, and where its
// installer and signature are for this platform.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/version.hpp"

namespace qor::updater {

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// `installer` is the running copy's installer type ("appimage" or "deb").
Result<Manifest> parse_manifest(std::string_view json_text, std::string_view installer);

// An RFC 3339 date and time.
bool is_rfc3339(std::string_view text);

}  // namespace qor::updater
