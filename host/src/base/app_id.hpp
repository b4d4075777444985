#pragma once
// The application identifier: names the host's entries in the credential
// store, its desktop entry and its start-at-sign-in entry.

#include <string_view>

namespace qor {

inline constexpr std::string_view app_identifier = "app.qor.desktop.host";

// The argument the system's start-at-sign-in entry starts qor with: the
// user did not ask for a window, so none comes up.
inline constexpr std::string_view started_at_sign_in = "--at-sign-in";

}  // namespace qor
