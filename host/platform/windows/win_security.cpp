/*
 * Reads a process's token for its user SID and logon session, so that two processes can be
 * compared by ProcessIdentity. The same SID, in text form, builds OwnerOnly's security descriptor.
 * random_hex draws names from the system's random source.
 */
#include "windows/win_security.hpp"

#include <sddl.h>
#include <bcrypt.h>

#include "windows/win_handle.hpp"

namespace qor::win {
namespace {

// The first call, with no buffer, fails but reports the size needed. A size below sizeof(T) is
// rejected, so the cast at the call site reads within the buffer.
template <class T>
std::optional<std::vector<unsigned char>> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size < sizeof(T)) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token, kind, buffer.data(), size, &size)) return std::nullopt;
  return buffer;
}

}  // namespace

std::optional<ProcessIdentity> identity_of(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  Handle token(raw);
  const auto user = token_information<TOKEN_USER>(token.get(), TokenUser);
  if (!user) return std::nullopt;
  // sid points into `user`'s buffer, so that buffer must outlive every use of sid below.
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid;
  if (!::IsValidSid(sid)) return std::nullopt;
  ProcessIdentity out;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  out.user_sid.assign(bytes, bytes + ::GetLengthSid(sid));
  DWORD session = 0;
  DWORD size = 0;
  // The session id has a fixed DWORD size, so no sizing call is needed.
  if (!::GetTokenInformation(token.get(), TokenSessionId, &session, sizeof session, &size)) return std::nullopt;
  out.session = session;
  return out;
}

std::optional<ProcessIdentity> own_identity() { return identity_of(::GetCurrentProcess()); }

std::wstring user_sid_text() {
  const auto me = own_identity();
  if (!me) return L"unknown-user";
  wchar_t* text = nullptr;
  // ConvertSidToStringSidW takes a non-const PSID, hence the cast; the text is freed with
  // LocalFree.
  if (!::ConvertSidToStringSidW(const_cast<unsigned char*>(me->user_sid.data()), &text)) return L"unknown-user";
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

OwnerOnly::OwnerOnly() {
  const std::wstring sid = user_sid_text();
  // Without a SID, descriptor_ stays null and get() gives null.
  if (sid == L"unknown-user") return;
  // Protected: nothing inherited from a parent's list widens it.
  const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")(A;;GA;;;SY)";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
    descriptor_ = nullptr;
    return;
  }
  // bInheritHandle is FALSE, so handles made with these attributes are not inherited by child
  // processes.
  attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
}

OwnerOnly::~OwnerOnly() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

std::wstring random_hex() {
  unsigned char bytes[16];
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return {};
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out;
  for (unsigned char b : bytes) {
    // Each byte becomes two digits, high nibble first (0x3c gives "3c"), so 16 bytes give 32
    // characters.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace qor::win
