#pragma once
// The installer an update download holds: the download itself, or the one
// installer inside it when the release ships it in a zip archive.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qor::updater {

struct InstallerFile {
  // The file's own name, without folders: how the system knows what it is
  // (".exe" or ".msi").
  std::string name;
  std::string bytes;
};

// A zip archive (its first bytes say so) gives its first ".exe" or ".msi",
// checked against the archive's sizes and checksum; anything else is the
// installer itself, named after the last part of `url`'s path. Nothing
// inside may unpack to more than `max_size` bytes.
Result<InstallerFile> installer_in_download(std::string bytes, std::string_view url,
                                            std::size_t max_size = 512u << 20);

}  // namespace qor::updater
