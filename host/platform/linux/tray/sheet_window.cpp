#include "linux/tray/sheet_window.hpp"

#include <gtk/gtk.h>
#include <malloc.h>

#include "shell/sheet_window.hpp"
#include "linux/shell/display_backend.hpp"
#include "linux/tray/window_frame.hpp"
#include "tray/sheet_position.hpp"

namespace qor::platform {
namespace {

using shell::kSheet;

GdkMonitor* monitor_of(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* m = nullptr;
  if (GdkWindow* w = gtk_widget_get_window(window)) m = gdk_display_get_monitor_at_window(display, w);
  if (m == nullptr) m = gdk_display_get_primary_monitor(display);
  if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m;
}

}  // namespace

bool GtkSheetWindow::exists() const { return shell_.has_window(kSheet); }

Status GtkSheetWindow::make(const std::string& page, const std::string& first_state, std::function<void()> loaded) {
  return shell::make_sheet(shell_, page, first_state, std::move(loaded));
}

void GtkSheetWindow::run_script(const std::string& script) { (void)shell_.evaluate(kSheet, script); }

// GTK speaks in logical pixels with a whole scale factor; the tray's
// positions are physical.
std::optional<tray::Monitor> GtkSheetWindow::monitor() const {
  GtkWidget* window = shell_.window_handle(kSheet);
  if (window == nullptr) return std::nullopt;
  GdkMonitor* m = monitor_of(window);
  if (m == nullptr) return std::nullopt;
  const int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle area{};
  gdk_monitor_get_workarea(m, &area);
  return tray::Monitor{static_cast<double>(scale), {area.x * scale, area.y * scale, area.width * scale,
                                                    area.height * scale}};
}

// On X11 the window manager draws its frame outside the page's size; on
// Wayland the compositor places the sheet, frame and all.
tray::Frame GtkSheetWindow::frame() const {
  GtkWidget* window = shell_.window_handle(kSheet);
  GdkWindow* gdk = window != nullptr ? gtk_widget_get_window(window) : nullptr;
  if (gdk == nullptr || !is_x11_window(gdk)) return {};
  if (auto known = frame_property(gdk)) {
    frame_ = *known;
    return frame_;
  }
  if (!asked_for_frame_) {
    asked_for_frame_ = true;
    if (auto told = ask_for_frame(gdk)) frame_ = *told;
  }
  return frame_;
}

void GtkSheetWindow::move(tray::Point at) {
  GtkWidget* window = shell_.window_handle(kSheet);
  if (window == nullptr) return;
  // On Wayland the compositor alone places windows: the sheet comes up centred.
  if (backend_in_use() == "wayland") {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    return;
  }
  GdkMonitor* m = monitor_of(window);
  const int scale = m != nullptr ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
  // The window's reference point is its frame's top left corner, shown or
  // not, so the page goes where it was placed.
  const tray::Frame f = frame();
  gtk_window_move(GTK_WINDOW(window), (at.x - f.left) / scale, (at.y - f.top) / scale);
}

void GtkSheetWindow::release() {
  shell_.close_window(kSheet);
  // The window's and page's bookkeeping was freed just now: hand the free
  // heap back rather than keep it for a sheet that may not come back soon.
  g_idle_add_full(
      G_PRIORITY_LOW, [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void GtkSheetWindow::present() {
  shell_.show_window(kSheet);
  shell_.unminimise_window(kSheet);
  shell_.focus_window(kSheet);
}

void GtkSheetWindow::hide() {
  if (GtkWidget* window = shell_.window_handle(kSheet)) gtk_widget_hide(window);
}

}  // namespace qor::platform
