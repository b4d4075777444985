#pragma once
// Facts about the user's system that vovi asks the host for: the home folder,
// the user's Documents, Desktop, Downloads and OneDrive folders, the
// platform's name. Recomputed on every request: nothing is cached, so a
// folder the user moves is reported at its new place.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qor::os {

struct KnownFolders {
  std::string platform;
  std::string home;  // empty when unknown
  std::optional<std::string> documents;
  std::optional<std::string> desktop;
  std::optional<std::string> downloads;
  std::optional<std::string> one_drive;
};

// Never fails; paths are given as valid UTF-8 text.
KnownFolders known_folders();

// The home folder as a file-system path (bytes as the system gives them),
// possibly empty.
std::string home_folder();

// The first of the variables OneDrive, OneDriveConsumer, OneDriveCommercial
// whose value names an existing folder.
std::optional<std::string> one_drive_folder();

// {"desktop","documents","downloads","home","oneDrive","platform"}.
nlohmann::json to_json(const KnownFolders& folders);

}  // namespace qor::os
