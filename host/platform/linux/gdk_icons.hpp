#pragma once
// The stored icons as GDK images.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "tray/icons.hpp"

namespace qor::platform {

// A new reference, or null when the image cannot be read.
GdkPixbuf* pixbuf_of(icons::Png png);

// The application icon at its three sizes becomes every window's icon.
void set_default_window_icon();

}  // namespace qor::platform
