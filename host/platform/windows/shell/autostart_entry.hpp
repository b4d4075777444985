#pragma once
// Start at sign-in on Windows: the value "qor" under the user's Run key,
// starting this program (its path quoted) with the sign-in argument. The
// value's presence is the state; a start turned off in Task Manager or the
// Settings app (Explorer's StartupApproved mark beside it) reads as off, and
// turning it on again here clears that mark.

#include <filesystem>
#include <string>

#include "os/sign_in_entry.hpp"

namespace qor::platform {

class AutostartEntry final : public os::SignInEntry {
 public:
  // `run_key` and `approved_key` under HKEY_CURRENT_USER; tests name their own.
  explicit AutostartEntry(std::filesystem::path program,
                          std::wstring run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                          std::wstring approved_key =
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");

  Result<bool> present() const override;
  Status set(bool on) override;

  // What the Run value holds: the quoted program and the sign-in argument.
  std::wstring command_line() const;

 private:
  std::filesystem::path program_;
  std::wstring run_key_;
  std::wstring approved_key_;
};

// The name of qor's value under the Run key (the uninstaller removes it too).
inline constexpr const wchar_t* kRunValueName = L"qor";

}  // namespace qor::platform
