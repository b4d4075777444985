#pragma once
// Text at the Windows boundary: the host keeps UTF-8, the system speaks UTF-16.

#include <string>
#include <string_view>

#include <windows.h>

namespace qor::win {

// UTF-8 to UTF-16; ill-formed input gives U+FFFD in its place.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates give U+FFFD.
std::string narrow(std::wstring_view text);

// `text` copied into a fixed field of `capacity` UTF-16 units with its
// terminator: cut where a character ends, never inside a surrogate pair,
// and ended with "…" when it had to be cut.
void copy_cut(std::wstring_view text, wchar_t* field, std::size_t capacity);

// The system's own text for an error code, without the trailing line break.
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

// A path as the system gave it, without the \\?\ prefix of long paths
// (\\?\UNC\server\share becomes \\server\share).
std::wstring without_long_path_prefix(std::wstring path);

}  // namespace qor::win
