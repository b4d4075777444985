#include "windows/shell/system_links.hpp"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <memory>

#include "windows/win_handle.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

// Creates the key under HKEY_CURRENT_USER if it is missing; a null name sets the key's default
// value. The size counts the terminating null: "abc" is (3 + 1) * 2 = 8 bytes.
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

// Groups that stand for every user of the machine, or anyone at all.
bool is_everyone(PSID sid) {
  // Each SID text is converted on every call; one that fails to convert is skipped, not treated as
  // a match.
  static constexpr std::array<const wchar_t*, 6> kEveryone = {
      L"S-1-1-0",       // Everyone
      L"S-1-5-7",       // Anonymous
      L"S-1-5-4",       // Interactive
      L"S-1-5-11",      // Authenticated Users
      L"S-1-5-32-545",  // Users
      L"S-1-5-32-546",  // Guests
  };
  for (const wchar_t* text : kEveryone) {
    PSID group = nullptr;
    if (!::ConvertStringSidToSidW(text, &group)) continue;
    const bool same = ::EqualSid(sid, group) != FALSE;
    ::LocalFree(group);
    if (same) return true;
  }
  return false;
}

// Rights over a folder that let a holder put another program (or library)
// where this one is looked for. Making a subfolder is not among them: every
// user may make one at a drive's root.
constexpr ACCESS_MASK kChangesEntries =
    FILE_ADD_FILE | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Trailing separators are dropped but never below three characters, so "C:\" keeps its backslash;
// letters compare case-blind, so "C:\Temp\" and "c:\temp" are the same folder.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::wstring x = a.lexically_normal().wstring();
  std::wstring y = b.lexically_normal().wstring();
  while (x.size() > 3 && (x.back() == L'\\' || x.back() == L'/')) x.pop_back();
  while (y.size() > 3 && (y.back() == L'\\' || y.back() == L'/')) y.pop_back();
  return x.size() == y.size() &&
         std::equal(x.begin(), x.end(), y.begin(), [](wchar_t p, wchar_t q) { return std::towupper(p) == std::towupper(q); });
}

// An empty path when the call fails or the result would not fit; an empty result makes
// link_handler_program skip the temporary-folder test.
std::filesystem::path temporary_folder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  return n == 0 || n > MAX_PATH ? std::filesystem::path() : std::filesystem::path(std::wstring(buffer, n));
}

}  // namespace

// Only access-allowed entries that apply to the folder itself are read; other entry types are
// passed over.
Result<bool> everyone_may_change(const std::filesystem::path& folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, &dacl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return fail(win::error_text(rc));
  // dacl points into the descriptor, so the list stays readable until this frees the descriptor on
  // every return.
  std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
  // No list at all lets anyone do anything.
  if (dacl == nullptr) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    // Rights that only the folder's children inherit are not the folder's own.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if ((ace->Mask & kChangesEntries) == 0) continue;
    // The entry's SID is stored inline, starting at SidStart.
    if (is_everyone(const_cast<DWORD*>(&ace->SidStart))) return true;
  }
  return false;
}

Result<std::filesystem::path> link_handler_program(const std::filesystem::path& own_program,
                                                   const std::function<UINT(const std::wstring&)>& drive_type) {
  const std::filesystem::path program(win::without_long_path_prefix(own_program.wstring()));
  const std::wstring text = program.wstring();
  const auto refused = [&](const std::string& where) {
    return fail(win::narrow(text) + " lies " + where +
                ", where the program may be gone or another user could put their own in its place once qor has "
                "ended; install qor, or start it from a folder only you can change");
  };
  if (text.starts_with(L"\\\\") || text.starts_with(L"//")) return refused("on a network share");
  if (text.size() < 3 || !std::iswalpha(text[0]) || text[1] != L':' || (text[2] != L'\\' && text[2] != L'/')) {
    return fail("no path of qor's own to register: " + win::narrow(text));
  }
  // For "D:\apps\qor.exe" this asks about "D:\".
  switch (drive_type(text.substr(0, 2) + L"\\")) {
    case DRIVE_FIXED:
    case DRIVE_RAMDISK:
      break;
    case DRIVE_REMOTE:
      return refused("on a network drive");
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
      return refused("on a removable drive");
    default:
      return refused("on a drive the system does not know");
  }
  const auto temporary = temporary_folder();
  // For C:\a\b\qor.exe this checks C:\a\b, then C:\a, then C:\; the first folder refused ends the
  // walk.
  for (auto folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (!temporary.empty() && same_folder(folder, temporary)) return refused("in the temporary folder");
    const auto open = everyone_may_change(folder);
    // A folder whose list cannot be read fails the whole check instead of being skipped.
    if (!open) return fail("could not read who may change " + win::narrow(folder.wstring()) + ": " + open.error());
    if (*open) return refused("in " + win::narrow(folder.wstring()) + ", a folder everyone may change");
    // The parent of a root is the root itself, so without this the walk would never end.
    if (folder == folder.root_path()) break;
  }
  return program;
}

Status open_with_system(const std::string& url) {
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", win::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32.
  if (result <= 32) return fail(win::last_error_text());
  return {};
}

LinkSchemeValues link_scheme_values(const std::filesystem::path& program, std::string_view app_id) {
  // The shell hands the prefixed form to nothing that expects it.
  const std::wstring exe = win::without_long_path_prefix(program.wstring());
  // The quotes keep a path with spaces whole; the shell puts the clicked link in place of %1, and
  // ",0" names the program's first icon.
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
  // The empty "URL Protocol" value is what lets the shell treat the key as a link scheme.
  if (auto s = set_string(scheme, L"URL Protocol", L""); !s) return s;
  if (auto s = set_string(scheme + L"\\DefaultIcon", nullptr, values.icon); !s) return s;
  return set_string(scheme + L"\\shell\\open\\command", nullptr, values.command);
}

}  // namespace qor::platform
