#include "linux/tray/window_frame.hpp"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qor::platform {

bool is_x11_window(GdkWindow* window) { return GDK_IS_X11_WINDOW(window); }

// Left, right, top and bottom, in the X server's pixels, which are physical.
std::optional<tray::Frame> frame_property(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(x, GDK_WINDOW_XID(window),
                                        gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"), 0, 4,
                                        False, XA_CARDINAL, &type, &format, &count, &after, &data);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  std::optional<tray::Frame> out;
  if (!failed && status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    const auto* v = reinterpret_cast<const long*>(data);
    out = tray::Frame{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  }
  if (data != nullptr) XFree(data);
  return out;
}

// Before the window was first shown the window manager has drawn no frame
// yet; one that follows the desktop's window-manager hints says which frame
// it would draw when asked. The answer comes within milliseconds; a window
// manager that never gives it costs the wait once.
std::optional<tray::Frame> ask_for_frame(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  GdkScreen* screen = gdk_window_get_screen(window);
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"))) {
    return std::nullopt;
  }
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = GDK_WINDOW_XID(window);
  request.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
  request.xclient.format = 32;
  XSendEvent(x, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(x);
  const gint64 until = g_get_monotonic_time() + 500 * G_TIME_SPAN_MILLISECOND;
  while (g_get_monotonic_time() < until) {
    if (auto frame = frame_property(window)) return frame;
    g_usleep(2 * G_TIME_SPAN_MILLISECOND);
  }
  return std::nullopt;
}

}  // namespace qor::platform
