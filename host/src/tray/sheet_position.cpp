#include "tray/sheet_position.hpp"

#include <algorithm>

namespace qor::tray {

Placement place_sheet(const Monitor& monitor, std::optional<Point> click) {
  const double s = monitor.scale;
  const int w = static_cast<int>(kSheetWidth * s);
  const int h = static_cast<int>(kSheetHeight * s);
  const int m = static_cast<int>(kSheetMargin * s);
  const Area& a = monitor.work_area;
  const int right = a.x + a.width;
  const int bottom = a.y + a.height;

  Point at = click ? Point{click->x - w / 2, click->y - (h + m)} : Point{right - (w + m), bottom - (h + m)};
  at.x = std::clamp(at.x, a.x + m, std::max(a.x + m, right - w - m));
  at.y = std::clamp(at.y, a.y + m, std::max(a.y + m, bottom - h - m));
  return {at, w, h};
}

}  // namespace qor::tray
