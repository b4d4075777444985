#pragma once
// The tray: its icon and menu follow vovi's state, its menu acts, and a left
// click brings up the tray sheet. Everything runs on the UI thread; calls to
// vovi run as tasks on the runtime.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "shell/tray_icon.hpp"
#include "tray/summary.hpp"

namespace qor::sidecar {
class Vovi;
}

namespace qor::tray {

struct TrayDeps {
  sidecar::Vovi& vovi;
  asio::any_io_executor runtime;
  shell::SheetWindow& sheet;
  // The main window at "/".
  std::function<void()> open_main;
  // Stops vovi and ends the program with code 0.
  std::function<void()> quit;
  // The version of an update waiting to be installed, and installing it.
  std::function<std::optional<std::string>()> pending_update;
  std::function<void()> install_update;
};

class Tray {
 public:
  explicit Tray(TrayDeps deps);

  // The platform's icon, once it exists (none: no tray on this desktop).
  void attach(shell::TrayIcon* icon);
  void refresh(std::string_view document);
  void on_menu(std::string_view id);
  // A left click on the icon, in physical pixels.
  void on_activate(Point click);
  // Route "" (the tasks screen) or "settings".
  void show_sheet(const std::string& route, std::optional<Point> click);
  // Where no tray shows the icon, the sheet is the way in: the host shows
  // it by itself, and a tray that shows the icon later takes that back.
  void show_sheet_unasked();
  void on_tray_shown();

 private:
  void apply();

  TrayDeps deps_;
  shell::TrayIcon* icon_ = nullptr;
  Summary summary_;
  // The sheet on screen is the one the host showed by itself.
  bool shown_unasked_ = false;
};

}  // namespace qor::tray
