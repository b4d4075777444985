/*
 * Tells whether a standard handle is usable and, when it is not, lets the log go to a file as
 * well. log_folder builds the folder under the user's local data folder, and keep_log_in_file
 * opens the file there and hands it to the log.
 */
#include "windows/log_target.hpp"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "base/app_id.hpp"
#include "base/log_file.hpp"
#include "windows/win_text.hpp"

namespace qor::win {

bool leads_somewhere(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  ::SetLastError(NO_ERROR);
  // GetFileType returns FILE_TYPE_UNKNOWN both for an error and for a valid handle of an unknown
  // kind. The last error, cleared just before the call, tells the two apart.
  return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

Result<std::filesystem::path> log_folder() {
  PWSTR local = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
  std::filesystem::path base = SUCCEEDED(hr) && local != nullptr ? std::filesystem::path(local) : std::filesystem::path();
  ::CoTaskMemFree(local);
  if (base.empty()) return fail("the user's local data folder is unknown (" + error_text(static_cast<DWORD>(hr)) + ")");
  return base / widen(app_identifier) / L"logs";
}

Result<std::filesystem::path> keep_log_in_file(const std::filesystem::path& folder) {
  auto file = log::LogFile::open(folder);
  if (!file) return fail(file.error());
  const std::filesystem::path path = (*file)->path();
  log::also_to_file(std::shared_ptr<log::LogFile>(std::move(*file)));
  return path;
}

}  // namespace qor::win
