/*
 * The process-wide logger. An atomic level filters records, and one mutex guards the observer, the
 * sink and the writes to standard error. write formats the line outside the lock. Under the lock
 * it calls the observer, writes and flushes standard error, then calls the sink. Observer and sink
 * run with the lock held, so logging from inside them would lock the non-recursive mutex a second
 * time.
 */
#include "base/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qor::log {
namespace {

// Levels compare as integers, with the more severe ones lower: a record passes when its value is
// at or below this one.
std::atomic<int> g_max{static_cast<int>(Level::info)};
std::mutex g_stderr;
std::function<void(Level, std::string_view)> g_observer;
std::function<void(std::string_view)> g_sink;

const char* level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
  }
  return "INFO";
}

// The last two decimal digits of v: 7 gives "07".
void put2(std::string& out, long long v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

Level level_from_env(const char* value) {
  if (value == nullptr) return Level::info;
  if (std::strcmp(value, "error") == 0) return Level::error;
  if (std::strcmp(value, "warn") == 0) return Level::warn;
  if (std::strcmp(value, "debug") == 0) return Level::debug;
  return Level::info;
}

void set_max_level(Level level) { g_max.store(static_cast<int>(level), std::memory_order_relaxed); }
Level max_level() { return static_cast<Level>(g_max.load(std::memory_order_relaxed)); }
bool enabled(Level level) { return static_cast<int>(level) <= g_max.load(std::memory_order_relaxed); }

void set_observer(std::function<void(Level, std::string_view)> observer) {
  std::lock_guard lock(g_stderr);
  g_observer = std::move(observer);
}

void set_line_sink(std::function<void(std::string_view line)> sink) {
  std::lock_guard lock(g_stderr);
  g_sink = std::move(sink);
}

// 45,296,789 ms gives "qor 12:34:56.789Z INFO message" with a newline, since 45,296,789 is 12 h,
// 34 min, 56 s and 789 ms.
std::string format_line(Level level, std::string_view message, long long ms_of_day) {
  std::string line;
  line.reserve(24 + message.size());
  line += "qor ";
  put2(line, ms_of_day / 3'600'000);
  line.push_back(':');
  put2(line, ms_of_day / 60'000 % 60);
  line.push_back(':');
  put2(line, ms_of_day / 1000 % 60);
  line.push_back('.');
  const long long ms = ms_of_day % 1000;
  line.push_back(static_cast<char>('0' + ms / 100));
  put2(line, ms % 100);
  line += "Z ";
  line += level_name(level);
  line.push_back(' ');
  line += message;
  line.push_back('\n');
  return line;
}

void write(Level level, std::string_view message) {
  if (!enabled(level)) return;
  using namespace std::chrono;
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const long long day = 86'400'000;
  // The double modulo keeps a negative count in 0 to day-1; system_clock counts from midnight UTC,
  // hence the "Z".
  const std::string line = format_line(level, message, ((now % day) + day) % day);
  // One write per record under the lock, so records from different threads
  // never interleave, even with other writers of standard error.
  std::lock_guard lock(g_stderr);
  // The observer gets the bare message, while the sink gets the formatted line with its newline.
  if (g_observer) g_observer(level, message);
  // Standard error is unbuffered: the record goes out in one write.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (g_sink) g_sink(line);
}

}  // namespace qor::log
