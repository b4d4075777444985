/*
 * Tests the log's parsing of a level from an environment value, the exact text of one line, and
 * the filter set by the maximum level.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"

namespace qor::log {
namespace {

TEST(Log, LevelFromEnvironmentIsExactAndCaseSensitive) {
  struct Case { const char* value; Level level; };
  // Only the four exact lowercase names are recognised. Unset, empty, unknown, differently cased
  // or padded values all fall back to info.
  const Case cases[] = {
      {nullptr, Level::info}, {"error", Level::error}, {"warn", Level::warn},
      {"debug", Level::debug}, {"info", Level::info}, {"trace", Level::info},
      {"WARN", Level::info},   {"DEBUG", Level::info}, {" warn", Level::info},
      {"warn ", Level::info},  {"", Level::info},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_from_env(c.value), c.level) << (c.value ? c.value : "(unset)");
  }
}

TEST(Log, LineHasPrefixZeroPaddedUtcTimeLevelAndMessage) {
  // ((9×60+5)×60+3)×1000+7 = 32,703,007 ms, which formats as 09:05:03.007. 86,399,999 is the last
  // millisecond of a day.
  const long long t = ((9 * 60 + 5) * 60 + 3) * 1000LL + 7;
  EXPECT_EQ(format_line(Level::warn, "vovi: gone", t), "qor 09:05:03.007Z WARN vovi: gone\n");
  EXPECT_EQ(format_line(Level::debug, "", 86'399'999), "qor 23:59:59.999Z DEBUG \n");
  EXPECT_EQ(format_line(Level::error, "x", 0), "qor 00:00:00.000Z ERROR x\n");
}

TEST(Log, MaximumLevelFiltersMoreVerboseRecords) {
  // The maximum level is process-wide, so it is saved here and restored at the end.
  const Level before = max_level();
  set_max_level(Level::warn);
  EXPECT_TRUE(enabled(Level::error));
  EXPECT_TRUE(enabled(Level::warn));
  EXPECT_FALSE(enabled(Level::info));
  EXPECT_FALSE(enabled(Level::debug));
  set_max_level(before);
}

}  // namespace
}  // namespace qor::log
