#pragma once
// The one process-wide logger: one line per record on standard error,
// "qor HH:MM:SS.mmmZ LEVEL message", filtered by the level chosen at start.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qor::log {

enum class Level { error = 1, warn = 2, info = 3, debug = 4 };

// The level QOR_LOG asks for: exact, case-sensitive, untrimmed; anything
// else (unset included) is INFO.
Level level_from_env(const char* value);

void set_max_level(Level level);
Level max_level();
bool enabled(Level level);

// Writes one whole record; safe from any thread.
void write(Level level, std::string_view message);

// Also hands every written record to `observer` (none when empty); for
// tools and tests that watch the log.
void set_observer(std::function<void(Level, std::string_view)> observer);

// Also writes every formatted line there (none when empty): the log file
// where standard error leads nowhere.
void set_line_sink(std::function<void(std::string_view line)> sink);

// The record as it appears on standard error, for the given UTC time of day
// in milliseconds since midnight.
std::string format_line(Level level, std::string_view message, long long ms_of_day);

inline void error(std::string_view m) { write(Level::error, m); }
inline void warn(std::string_view m) { write(Level::warn, m); }
inline void info(std::string_view m) { write(Level::info, m); }
inline void debug(std::string_view m) {
  if (enabled(Level::debug)) write(Level::debug, m);
}

}  // namespace qor::log
