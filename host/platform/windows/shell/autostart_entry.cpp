/*
 * Turns the host's start at sign-in on and off through the current user's Run key, and reports its
 * state. set(true) writes the quoted program with the sign-in argument, then clears Explorer's
 * mark beside it; set(false) removes both values. present reads the Run value first and then the
 * mark, so an entry turned off elsewhere reads as off.
 */
#include "windows/shell/autostart_entry.hpp"

#include <windows.h>

#include <array>

#include "base/app_id.hpp"
#include "windows/win_handle.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

// Names a key for error messages by its full path under HKEY_CURRENT_USER.
std::string where(const std::wstring& key) { return "HKEY_CURRENT_USER\\" + win::narrow(key); }

// Removes one value; one that is not there (or a key that is not) is no failure.
Status remove_value(const std::wstring& key_path, const wchar_t* name) {
  win::Key key;
  LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_SET_VALUE, key.out());
  if (rc == ERROR_FILE_NOT_FOUND) return {};
  if (rc == ERROR_SUCCESS) rc = ::RegDeleteValueW(key.get(), name);
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return {};
  return fail("could not remove " + win::narrow(name) + " from " + where(key_path) + ": " +
              win::error_text(static_cast<DWORD>(rc)));
}

}  // namespace

AutostartEntry::AutostartEntry(std::filesystem::path program, std::wstring run_key, std::wstring approved_key)
    : program_(std::move(program)), run_key_(std::move(run_key)), approved_key_(std::move(approved_key)) {}

std::wstring AutostartEntry::command_line() const {
  // A Windows path holds no quotes, so quoting it is enough.
  return L"\"" + win::without_long_path_prefix(program_.wstring()) + L"\" " + win::widen(started_at_sign_in);
}

Result<bool> AutostartEntry::present() const {
  DWORD size = 0;
  // Asked with no buffer: only whether the value exists matters here. RRF_NOEXPAND lets an
  // expandable string count without being expanded.
  LSTATUS rc = ::RegGetValueW(HKEY_CURRENT_USER, run_key_.c_str(), kRunValueName,
                              RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) {
    return fail("could not read " + where(run_key_) + ": " + win::error_text(static_cast<DWORD>(rc)));
  }
  // Explorer's mark: the first byte's lowest bit set means turned off.
  std::array<BYTE, 12> mark{};
  DWORD mark_size = static_cast<DWORD>(mark.size());
  rc = ::RegGetValueW(HKEY_CURRENT_USER, approved_key_.c_str(), kRunValueName, RRF_RT_REG_BINARY, nullptr,
                      mark.data(), &mark_size);
  // A missing or unreadable mark leaves the entry on; only a set lowest bit turns it off.
  if (rc == ERROR_SUCCESS && mark_size > 0 && (mark[0] & 1) != 0) return false;
  return true;
}

Status AutostartEntry::set(bool on) {
  if (!on) {
    // The Run value goes first. If its removal fails, the function returns before touching the
    // mark, which then stays as it was.
    if (Status s = remove_value(run_key_, kRunValueName); !s) return s;
    return remove_value(approved_key_, kRunValueName);
  }
  win::Key key;
  LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, run_key_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE, nullptr, key.out(), nullptr);
  const std::wstring value = command_line();
  if (rc == ERROR_SUCCESS) {
    rc = ::RegSetValueExW(key.get(), kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  if (rc != ERROR_SUCCESS) {
    return fail("could not write " + where(run_key_) + ": " + win::error_text(static_cast<DWORD>(rc)));
  }
  // The user's own "on": an earlier "off" from Task Manager no longer holds.
  return remove_value(approved_key_, kRunValueName);
}

}  // namespace qor::platform
