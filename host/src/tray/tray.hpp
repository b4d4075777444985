#pragma once
// The tray: its icon and menu follow vovi's state, its menu acts, and a left
// click brings up the tray sheet. Everything runs on the UI thread; calls to
// vovi run as tasks on the runtime.

#include <chrono>
#include <functional>
#include <memory>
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

// Chosen from the sheet's figures (see the README's "Memory at rest"): a
// sheet that shows again from its page in memory paints in tens of
// milliseconds, one whose page was released in half a second or more.
// Five minutes keeps the checks of a working session instant and
// gives the memory back once the user has moved on.
inline constexpr std::chrono::milliseconds kReleaseSheetAfter{5 * 60 * 1000};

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
  // Runs the work on the UI thread once the delay has passed; none: the
  // sheet keeps its page while hidden.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> later;
  // How long the sheet stays hidden before its page is given back: a sheet
  // opened again soon after shows at once, one left alone costs nothing.
  std::chrono::milliseconds release_sheet_after = kReleaseSheetAfter;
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
  // The user closed the sheet: it is hidden, and released after a while.
  void on_sheet_hidden();
  // Whether the sheet was ever shown.
  bool sheet_was_shown() const { return sheet_shown_; }
  // Where no tray shows the icon, the sheet is the way in: the host shows
  // it by itself, and a tray that shows the icon later takes that back.
  void show_sheet_unasked();
  void on_tray_shown();

 private:
  void apply();

  TrayDeps deps_;
  shell::TrayIcon* icon_ = nullptr;
  Summary summary_;
  // Counts the sheet's shows and hides: a release waits for the hide that
  // asked for it to be the latest.
  unsigned sheet_turns_ = 0;
  bool sheet_shown_ = false;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  // The sheet on screen is the one the host showed by itself.
  bool shown_unasked_ = false;
};

}  // namespace qor::tray
