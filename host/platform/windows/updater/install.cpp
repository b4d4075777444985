#include "updater/install.hpp"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <random>

#include "updater/installer_file.hpp"
#include "windows/updater/start_failure.hpp"
#include "windows/win_handle.hpp"
#include "windows/win_text.hpp"

namespace qor::updater::platform {
namespace {

// A folder of its own under the user's temporary folder, which only the
// user can reach; its name is new, so nothing of another process is in it.
Result<std::filesystem::path> private_folder() {
  std::wstring temp(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (n == 0 || n > temp.size()) return fail("no temporary folder: " + win::last_error_text());
  temp.resize(n);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto folder = std::filesystem::path(temp) / (L"qor-update-" + std::to_wstring(random()));
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return fail(folder.string() + ": " + win::last_error_text());
  }
  return fail("no new folder for the update could be made");
}

Status write_new_file(const std::filesystem::path& path, const std::string& bytes) {
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(path.string() + ": " + win::last_error_text());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      return fail(path.string() + ": " + win::last_error_text());
    }
    done += written;
  }
  if (!::FlushFileBuffers(file.get())) return fail(path.string() + ": " + win::last_error_text());
  return {};
}

void remove_quietly(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

// The installer is started passively ("/passive": it shows its progress and
// asks nothing); it asks a host that is still running to quit, waits for it
// to end, replaces the program and starts the new version. The host's own
// clean-up follows the start, as its quit: the installer waits for this
// process anyway, and a start that fails leaves the host whole.
Result<Installed> install(const ReadyUpdate& update, const std::function<void()>& before_start) {
  auto installer = installer_in_download(update.bytes, update.manifest.url);
  if (!installer) return fail(installer.error());
  auto folder = private_folder();
  if (!folder) return fail(folder.error());
  const auto path = *folder / win::widen(installer->name);
  if (Status written = write_new_file(path, installer->bytes); !written) {
    remove_quietly(*folder);
    return fail(written.error());
  }
  if (before_start) before_start();
  SHELLEXECUTEINFOW run{};
  run.cbSize = sizeof run;
  run.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  run.lpVerb = L"open";
  run.lpFile = path.c_str();
  run.lpParameters = L"/passive";
  run.lpDirectory = folder->c_str();
  run.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&run)) {
    const DWORD code = ::GetLastError();
    remove_quietly(*folder);
    return fail(start_failure_text(code, reinterpret_cast<INT_PTR>(run.hInstApp)));
  }
  // The installer takes over from here: this copy ends, as its quit.
  return Installed::new_copy_started;
}

}  // namespace qor::updater::platform
