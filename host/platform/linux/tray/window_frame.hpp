#pragma once
// The frame an X11 window manager draws around a window, as the window
// manager itself tells it (_NET_FRAME_EXTENTS). Kept apart: Xlib's macros
// (Status, None, Bool) would clash with the host's own names.

#include <optional>

#include <gdk/gdk.h>

#include "tray/sheet_position.hpp"

namespace qor::platform {

bool is_x11_window(GdkWindow* window);
// The frame the window manager keeps on the window; none before it has said.
std::optional<tray::Frame> frame_property(GdkWindow* window);
// Asks the window manager which frame it would draw, for a window not shown
// yet, and waits a little for the answer.
std::optional<tray::Frame> ask_for_frame(GdkWindow* window);

}  // namespace qor::platform
