#pragma once
// Which display server the windows use. GTK 3 cannot place a window on
// Wayland, so where an X server runs beside it (XWayland) the host runs on
// X11 and places the tray sheet itself; with Wayland alone it runs natively
// and the compositor places the sheet. A GDK_BACKEND the user set is kept.

#include <functional>
#include <optional>
#include <string>

namespace qor::platform {

struct BackendChoice {
  // For gdk_set_allowed_backends; none leaves GDK's own choice.
  std::optional<std::string> allowed;
  // Said once at INFO, when there is something the user should know.
  std::string note;
};

BackendChoice choose_backend(const std::function<std::optional<std::string>(const char*)>& getenv);

// The backend GDK opened: "x11", "wayland" or its type name.
std::string backend_in_use();

}  // namespace qor::platform
