/*
 * Sets process-wide state early on: the folders that libraries named without a path may load from,
 * and the taskbar identity. Each failure becomes a Status carrying the system's error text.
 */
#include "windows/process_setup.hpp"

#include <windows.h>
#include <shobjidl.h>

#include "windows/win_text.hpp"

namespace qor::win {

Status restrict_library_search() {
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) {
    return fail("the library search could not be restricted: " + last_error_text());
  }
  return {};
}

Status set_app_user_model_id(std::string_view id) {
  const HRESULT hr = ::SetCurrentProcessExplicitAppUserModelID(widen(id).c_str());
  if (FAILED(hr)) return fail("the taskbar identity could not be set: " + error_text(static_cast<DWORD>(hr)));
  return {};
}

}  // namespace qor::win
