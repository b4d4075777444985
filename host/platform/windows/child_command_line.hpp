#pragma once
// A command line that the child's C runtime splits back into exactly the
// arguments given: each argument quoted when it needs it, with backslashes
// before a quote (or before the closing quote) doubled.

#include <string>
#include <vector>

namespace qor::win {

inline std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

inline std::wstring command_line(const std::vector<std::wstring>& args) {
  std::wstring out;
  for (const auto& a : args) {
    if (!out.empty()) out.push_back(L' ');
    out += quote_argument(a);
  }
  return out;
}

}  // namespace qor::win
