#pragma once
// The system's entry that starts qor when the user signs in: an autostart
// entry on Linux, a Run value on Windows. Its presence is the truth the
// Settings switch shows; the user may remove it by hand.

#include "base/result.hpp"

namespace qor::os {

class SignInEntry {
 public:
  virtual ~SignInEntry() = default;
  // Whether the system will start qor at the next sign-in.
  virtual Result<bool> present() const = 0;
  // Writes the entry (on) or removes it (off); removing one that is not there succeeds.
  virtual Status set(bool on) = 0;
};

}  // namespace qor::os
