/*
 * Picks the GDK backend from the environment before GTK starts, and names the backend GDK actually
 * opened.
 */
#include "linux/shell/display_backend.hpp"

#include <gdk/gdk.h>

namespace qor::platform {

// A variable counts as set only when it is present and non-empty.
BackendChoice choose_backend(const std::function<std::optional<std::string>(const char*)>& getenv) {
  auto set = [&](const char* name) {
    const auto v = getenv(name);
    return v && !v->empty();
  };
  // A user's GDK_BACKEND is left to GDK: no allowed value.
  if (set("GDK_BACKEND")) return {};
  const bool wayland = set("WAYLAND_DISPLAY");
  const bool x11 = set("DISPLAY");
  // Wayland with an X server beside it goes to X11, so the sheet can be placed by the host.
  if (wayland && x11) return {"x11", ""};
  if (wayland) {
    return {"wayland", "no X server beside Wayland: the desktop places the tray sheet, not beside the tray icon"};
  }
  return {};
}

std::string backend_in_use() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return "none";
  const std::string type = G_OBJECT_TYPE_NAME(display);
  if (type == "GdkX11Display") return "x11";
  if (type == "GdkWaylandDisplay") return "wayland";
  return type;
}

}  // namespace qor::platform
