#pragma once
// Where the tray sheet goes: centred above a click on the icon, else the
// bottom right corner of the work area, always a margin inside it. Every
// value is in physical pixels. What keeps the margin is the window's outer
// edge: the frame a window manager draws around the page counts.

#include <optional>

namespace qor::tray {

inline constexpr int kSheetWidth = 420;
inline constexpr int kSheetHeight = 640;
inline constexpr int kSheetMargin = 12;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Monitor {
  double scale = 1.0;
  Area work_area;
};

// How far the window's frame reaches beyond its page on each side.
struct Frame {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  bool operator==(const Frame&) const = default;
};

// The page's top left corner and its size; the frame goes around it.
struct Placement {
  Point at;
  int width = 0;
  int height = 0;
  bool operator==(const Placement&) const = default;
};

Placement place_sheet(const Monitor& monitor, std::optional<Point> click, Frame frame = {});

}  // namespace qor::tray
