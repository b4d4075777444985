/*
 * Checks that route_glib_logs sends GLib records to the host logger, filtered by the host's max
 * level, and that a record's domain is left out of the line.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "link_harness.hpp"
#include "linux/glib_log.hpp"

namespace qor::platform {
namespace {

TEST(GlibLog, PlatformRecordsGoThroughTheHostLoggerAndItsLevel) {
  qor::testing::LogLines log;
  // The level is saved and restored at the end, with the routing redone, so other tests keep their
  // own setting.
  const auto before = log::max_level();

  log::set_max_level(log::Level::info);
  route_glib_logs();
  g_debug("quiet detail");
  g_warning("disk almost full");
  EXPECT_EQ(log.count("quiet detail"), 0);
  EXPECT_EQ(log.count("disk almost full"), 1);

  // The routing is redone after each level change.
  log::set_max_level(log::Level::debug);
  route_glib_logs();
  g_debug("loud detail");
  EXPECT_EQ(log.count("loud detail"), 1);

  // The record's domain is not part of the line.
  g_log("Gtk", G_LOG_LEVEL_WARNING, "%s", "widget trouble");
  ASSERT_EQ(log.count("widget trouble"), 1);
  for (const auto& line : log.lines()) {
    if (line.find("widget trouble") != std::string::npos) EXPECT_EQ(line, "widget trouble");
  }

  log::set_max_level(before);
  route_glib_logs();
}

}  // namespace
}  // namespace qor::platform
