/*
 * Turns the error ShellExecuteEx left into a sentence for the log. When no error was set, its
 * older result code is mapped onto the matching system error first, so both paths share one set of
 * wordings.
 */
#include "windows/updater/start_failure.hpp"

#include <shellapi.h>

#include "windows/win_text.hpp"

namespace qor::updater::platform {

std::string start_failure_text(DWORD error, INT_PTR shell_result) {
  // The shell's older result codes stand in for an error it did not set.
  if (error == ERROR_SUCCESS) {
    // A result of 0 counts as out of memory. Codes not listed pass through as system error
    // numbers, which works because the low shell codes share their values with system errors, as
    // SE_ERR_FNF does with ERROR_FILE_NOT_FOUND.
    switch (shell_result) {
      case 0:
      case SE_ERR_OOM:
        error = ERROR_NOT_ENOUGH_MEMORY;
        break;
      case SE_ERR_SHARE:
        error = ERROR_SHARING_VIOLATION;
        break;
      case SE_ERR_NOASSOC:
        error = ERROR_NO_ASSOCIATION;
        break;
      case SE_ERR_ACCESSDENIED:
        error = ERROR_ACCESS_DENIED;
        break;
      default:
        error = static_cast<DWORD>(shell_result);
        break;
    }
  }
  // Any code not listed takes the system's own text through error_text.
  switch (error) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "the system is out of memory or resources";
    case ERROR_SHARING_VIOLATION:
      return "a sharing violation occurred";
    case ERROR_NO_ASSOCIATION:
      return "no application is associated with the installer";
    case ERROR_FILE_NOT_FOUND:
      return "the installer was not found";
    case ERROR_PATH_NOT_FOUND:
      return "the installer's folder was not found";
    case ERROR_ACCESS_DENIED:
      return "access to the installer was denied";
    case ERROR_BAD_FORMAT:
      return "the installer is not a valid program";
    case ERROR_DLL_NOT_FOUND:
      return "a library the installer needs was not found";
    case ERROR_CANCELLED:
      return "the start of the installer was cancelled";
    case ERROR_DDE_FAIL:
      return "the system could not hand the installer over";
    default:
      return win::error_text(error);
  }
}

}  // namespace qor::updater::platform
