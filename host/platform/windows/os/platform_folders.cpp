/*
 * Answers the host's questions about folders on Windows. Known folders come from the shell's
 * known-folder call as UTF-8, and the home folder falls back to an environment variable. It also
 * reads environment variables and checks a path's own entry. canonical_path and is_plain_folder
 * open the entry with backup semantics so that folders can be opened at all. open_folder hands a
 * folder to the shell with a trailing separator. Every call asks the system afresh, and nothing is
 * cached between calls.
 */
#include "os/platform_folders.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "windows/os/folder_target.hpp"
#include "windows/os/known_folder_ids.hpp"
#include "windows/os/plain_folder.hpp"
#include "windows/win_handle.hpp"
#include "windows/win_text.hpp"

namespace qor::os::platform {

std::optional<std::string> known_folder(const GUID& id) {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // The shell allocates the string with the task allocator, and this owning pointer frees it on
  // every return path, including a failed call.
  std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> path(raw, &::CoTaskMemFree);
  if (FAILED(hr) || !path) return std::nullopt;
  return win::narrow(path.get());
}

std::string home_folder_from(const KnownFolderQuery& query) {
  // The query is a parameter so that the profile lookup can be replaced; home_folder passes
  // known_folder.
  if (auto profile = query(kProfileFolder)) return *profile;
  if (auto profile = environment_variable("USERPROFILE")) return *profile;
  return {};
}

std::optional<std::string> roaming_app_data_folder() { return known_folder(kRoamingAppDataFolder); }

std::string_view name() { return "windows"; }

std::string home_folder() { return home_folder_from(&known_folder); }

UserFolders user_folders(const std::string&) {
  // Asked afresh each time: the user may have redirected a folder since.
  return UserFolders{
      .documents = known_folder(kDocumentsFolder),
      .desktop = known_folder(kDesktopFolder),
      .downloads = known_folder(kDownloadsFolder),
  };
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = win::widen(name);
  // Asked with no buffer, the call returns the size needed including the terminator, so zero means
  // the variable is missing or the call failed.
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // On success n counts characters without the terminator. For the value "abcde" the first call
  // returns 6 and the second returns 5, so the string is cut to 5 characters and the terminator is
  // dropped.
  value.resize(n);
  return win::narrow(value);
}

bool is_existing_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win::widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<std::string> canonical_path(const std::string& path) {
  win::Handle entry(::CreateFileW(win::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry) return fail(win::last_error_text());
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    // If the buffer is too small, the call returns the size it needs and the loop grows the buffer
    // and tries again. A result below the buffer's size is the path's length, and the loop ends.
    const DWORD n = ::GetFinalPathNameByHandleW(entry.get(), out.data(), static_cast<DWORD>(out.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail(win::last_error_text());
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n + 1);
  }
  // Paths from VOLUME_NAME_DOS come back with the long-path prefix, which is removed before
  // conversion.
  return win::narrow(win::without_long_path_prefix(std::move(out)));
}

Result<bool> is_plain_folder(const std::string& path) {
  // Opened as the entry itself: a junction or link is not followed.
  win::Handle entry(::CreateFileW(win::widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return fail(win::last_error_text());
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info)) {
    return fail(win::last_error_text());
  }
  return is_plain_folder_entry(info.FileAttributes, info.ReparseTag);
}

Status open_folder(const std::string& path) {
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", folder_to_open(win::widen(path)).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values up to 32 are the call's error codes.
  if (result <= 32) return fail(win::last_error_text());
  return {};
}

}  // namespace qor::os::platform
