#pragma once
// The application data folder holds the service's cookies, the panel's
// browsing data and vovi's data: only its owner may read it.

#include <filesystem>

#include "base/result.hpp"

namespace qor::platform {

// Creates `dir` if missing, every folder it creates private whatever the
// umask, then makes `dir` itself private (0700). What lies inside keeps its
// modes: with the folder closed no one else reaches it, and vovi's own files
// (programs among them) stay as vovi made them.
Status make_private(const std::filesystem::path& dir);

}  // namespace qor::platform
