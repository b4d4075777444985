#pragma once
// The application data folder holds the service's cookies, the panel's
// browsing data and vovi's data: only its owner may read it.

#include <filesystem>

#include "base/result.hpp"

namespace qor::platform {

// Creates `dir` if missing, then makes it and everything beneath it private
// to the user whatever the umask: folders 0700, files 0600. Symbolic links
// beneath it are left alone and never followed out of the folder.
Status make_private(const std::filesystem::path& dir);

}  // namespace qor::platform
