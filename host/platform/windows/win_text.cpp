#include "windows/win_text.hpp"

#include <cwchar>

namespace qor::win {

std::wstring widen(std::string_view text) {
  // Empty input returns early, since the conversion calls fail on a length of zero.
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void copy_cut(std::wstring_view text, wchar_t* field, std::size_t capacity) {
  if (capacity == 0) return;
  std::size_t n = text.size();
  // With capacity 5, "abcdef" becomes "abc…" plus the terminator: 3 characters, the ellipsis and
  // the terminator fill exactly 5 units; if text[2] is a high surrogate, only "ab…" is kept.
  if (n > capacity - 1) {
    // Room for the ellipsis, and a high surrogate never left without its pair.
    n = capacity >= 2 ? capacity - 2 : 0;
    if (n > 0 && IS_HIGH_SURROGATE(text[n - 1])) --n;
  }
  std::wmemcpy(field, text.data(), n);
  if (n < text.size() && capacity >= 2) field[n++] = L'\u2026';
  field[n] = L'\0';
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  // Unlike winhttp_error, a trailing period is stripped too.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "system error " + std::to_string(code);
  return narrow(text);
}

std::wstring without_long_path_prefix(std::wstring path) {
  // "\\?\UNC\srv\share" loses its first 8 characters, leaving "srv\share", which then gets two
  // leading backslashes.
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace qor::win
