#pragma once
// Overwrites what held a secret (a refresh token on its way through the
// link) before the memory is reused or released.

#include <cstddef>
#include <cstring>
#include <string>

namespace qor {

inline void wipe_bytes(void* p, std::size_t n) {
#if defined(__GLIBC__)
  ::explicit_bzero(p, n);
#else
  auto* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
#endif
}

// Also the bytes beyond the end that earlier, longer contents left behind.
inline void wipe_spare(std::string& s) {
  const std::size_t keep = s.size();
  s.resize(s.capacity());
  wipe_bytes(s.data() + keep, s.size() - keep);
  s.resize(keep);
}

inline void wipe(std::string& s) {
  wipe_bytes(s.data(), s.size());
  wipe_spare(s);
  s.clear();
}

}  // namespace qor
