#pragma once

namespace qor::platform {

// Sends GLib's records (and so GTK's and WebKit's) through the host's logger
// and its level filter. Call again after the level changes.
void route_glib_logs();

}  // namespace qor::platform
