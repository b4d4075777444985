#pragma once
// Who a process runs for, and objects only that user can open: the checks
// and access lists the host's pipes share.

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace qor::win {

// The user a process runs as and the logon session it runs in.
struct ProcessIdentity {
  std::vector<unsigned char> user_sid;
  DWORD session = 0;
  bool operator==(const ProcessIdentity&) const = default;
};

// Absent when the process's token cannot be read (another user's process,
// for one).
std::optional<ProcessIdentity> identity_of(HANDLE process);
std::optional<ProcessIdentity> own_identity();

// The current user's security identifier as text ("S-1-5-21-..."); it,
// unlike the user name, never changes and never repeats.
std::wstring user_sid_text();

// Security attributes that let only the current user and the system open
// the object, and nothing be inherited.
class OwnerOnly {
 public:
  OwnerOnly();
  ~OwnerOnly();
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  // Null when the descriptor could not be made: the caller must not go on
  // with the system's default list in its place.
  SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// 128 bits from the system's random source as hexadecimal, for names no
// other program can guess ahead; empty when the source failed.
std::wstring random_hex();

}  // namespace qor::win
