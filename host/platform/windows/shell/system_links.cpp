#include "windows/shell/system_links.hpp"

#include <windows.h>
#include <shellapi.h>

#include "windows/win_handle.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

Status set_string(const std::wstring& key_path, const wchar_t* name, const std::wstring& value) {
  win::Key key;
  LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE, nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS) return fail(win::error_text(static_cast<DWORD>(rc)));
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  rc = ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
  if (rc != ERROR_SUCCESS) return fail(win::error_text(static_cast<DWORD>(rc)));
  return {};
}

}  // namespace

Status open_with_system(const std::string& url) {
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", win::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return fail(win::last_error_text());
  return {};
}

LinkSchemeValues link_scheme_values(const std::filesystem::path& program, std::string_view app_id) {
  // The shell hands the prefixed form to nothing that expects it.
  const std::wstring exe = win::without_long_path_prefix(program.wstring());
  return LinkSchemeValues{
      .description = L"URL:" + win::widen(app_id) + L" protocol",
      .icon = exe + L",0",
      .command = L"\"" + exe + L"\" \"%1\"",
  };
}

Status register_link_scheme(const std::filesystem::path& program, std::string_view app_id,
                            std::wstring_view classes_key) {
  const auto values = link_scheme_values(program, app_id);
  const std::wstring scheme = std::wstring(classes_key) + L"\\qor";
  if (auto s = set_string(scheme, nullptr, values.description); !s) return s;
  if (auto s = set_string(scheme, L"URL Protocol", L""); !s) return s;
  if (auto s = set_string(scheme + L"\\DefaultIcon", nullptr, values.icon); !s) return s;
  return set_string(scheme + L"\\shell\\open\\command", nullptr, values.command);
}

}  // namespace qor::platform
