#include "linux/glib_log.hpp"

#include <glib.h>

#include <string>

#include "base/log.hpp"

namespace qor::platform {
namespace {

log::Level level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::info;
  return log::Level::debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  const log::Level level = level_of(flags);
  if (!log::enabled(level)) return G_LOG_WRITER_HANDLED;
  // The line carries the message only: the host's log format names no
  // origin of a record, GLib's domain included.
  std::string message;
  for (gsize i = 0; i < n; ++i) {
    if (fields[i].length < 0 && std::string_view(fields[i].key) == "MESSAGE") {
      message = static_cast<const char*>(fields[i].value);
    }
  }
  log::write(level, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logs() {
  // GLib takes one writer per process; later calls only follow the level.
  static const bool installed = (g_log_set_writer_func(write_record, nullptr, nullptr), true);
  (void)installed;
  // GLib drops DEBUG records before any writer unless asked not to.
  g_log_set_debug_enabled(log::enabled(log::Level::debug));
}

}  // namespace qor::platform
