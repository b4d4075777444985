#pragma once
// The known folders the host reports, and the home folder's fallback when
// the system cannot name the profile folder.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace qor::os::platform {

// Spelt out here rather than taken from the SDK headers, so the ids the host
// asks for are visible in one place.
inline constexpr GUID kProfileFolder = {0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
inline constexpr GUID kDocumentsFolder = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
inline constexpr GUID kDesktopFolder = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
inline constexpr GUID kDownloadsFolder = {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
// Roaming application data: where the host keeps vovi's data folder.
inline constexpr GUID kRoamingAppDataFolder = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

// The system's path of a known folder (flags 0, no access token), as UTF-8;
// nothing when the call fails.
using KnownFolderQuery = std::function<std::optional<std::string>(const GUID&)>;
std::optional<std::string> known_folder(const GUID& id);

// The profile folder; else USERPROFILE, unchecked; else empty.
std::string home_folder_from(const KnownFolderQuery& query);

}  // namespace qor::os::platform
