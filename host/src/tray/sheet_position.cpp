/*
 * Scales the sheet by the monitor, adds the frame, starts above the click or at the bottom right,
 * then clamps the outer window inside the margin.
 */
#include "tray/sheet_position.hpp"

#include <algorithm>

namespace qor::tray {

Placement place_sheet(const Monitor& monitor, std::optional<Point> click, Frame frame) {
  const double s = monitor.scale;
  const int w = static_cast<int>(kSheetWidth * s);
  const int h = static_cast<int>(kSheetHeight * s);
  const int m = static_cast<int>(kSheetMargin * s);
  // The whole window, frame and all, is what is placed.
  const int outer_w = w + frame.left + frame.right;
  const int outer_h = h + frame.top + frame.bottom;
  const Area& a = monitor.work_area;
  const int right = a.x + a.width;
  const int bottom = a.y + a.height;

  Point at = click ? Point{click->x - outer_w / 2, click->y - (outer_h + m)}
                   : Point{right - (outer_w + m), bottom - (outer_h + m)};
  // std::max keeps the upper bound no lower than the lower one, so a work area narrower than the
  // window pins it to the left margin.
  at.x = std::clamp(at.x, a.x + m, std::max(a.x + m, right - outer_w - m));
  at.y = std::clamp(at.y, a.y + m, std::max(a.y + m, bottom - outer_h - m));
  return {{at.x + frame.left, at.y + frame.top}, w, h};
}

}  // namespace qor::tray
