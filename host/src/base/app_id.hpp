#pragma once
// The application identifier: names the host's entries in the credential store.

#include <string_view>

namespace qor {

inline constexpr std::string_view app_identifier = "app.qor.desktop.host";

}  // namespace qor
