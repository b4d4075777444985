#pragma once
// The tray: its icon and menu follow vovi's state, its menu acts, and a left
// click brings up the tray sheet. Everything runs on the UI thread; what it
// asks of vovi goes through the callbacks the host assembles it with.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tray/tray_icon.hpp"
#include "tray/summary.hpp"

namespace qor::tray {

// Chosen from the sheet's figures (see the README's "Memory at rest"): a
// sheet that shows again from its page in memory paints in tens of
// milliseconds, one whose page was released in half a second or more.
// Five minutes keeps the checks of a working session instant and
// gives the memory back once the user has moved on.
inline constexpr std::chrono::milliseconds kReleaseSheetAfter{5 * 60 * 1000};
// After start the sheet's page is made ready once the main window's start
// has had the processor to itself: the first click finds it made (a page
// made at the click paints in about a quarter of a second or more on two
// cores without a GPU, a made one in a few tens of milliseconds). Started at
// sign-in there is no window to wait for, and the first click can come as
// soon as the icon shows: the page is made at once.
inline constexpr std::chrono::milliseconds kPrepareSheetAfterStart{1500};
inline constexpr std::chrono::milliseconds kPrepareSheetAtSignIn{0};
// A sheet whose page is still loading at the click comes on screen once it
// has loaded, so that the user never sees it empty; at the latest after this.
inline constexpr std::chrono::milliseconds kShowLoadingSheetAfter{1000};

struct TrayDeps {
  // The latest state document vovi published, if any.
  std::function<std::optional<std::string>()> last_state;
  // Asks vovi to stop a task, or to open qor's browser; neither waits.
  std::function<void(std::string task_id)> stop_task;
  std::function<void()> open_browser;
  SheetWindow& sheet;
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
  // How long after the icon is first attached the sheet is made ready.
  std::chrono::milliseconds prepare_after_start = kPrepareSheetAfterStart;
};

class Tray {
 public:
  explicit Tray(TrayDeps deps);

  // The platform's icon, once it exists (none: no tray on this desktop).
  void attach(TrayIcon* icon);
  void refresh(std::string_view document);
  void on_menu(std::string_view id);
  // A left click on the icon, in physical pixels.
  void on_activate(Point click);
  // Route "" (the tasks screen) or "settings".
  void show_sheet(const std::string& route, std::optional<Point> click);
  // The user closed the sheet: it is hidden, and released after a while.
  void on_sheet_hidden();
  // A click is likely soon (the pointer on the icon, a button down on it,
  // the icon turning "needs you", the host just started): the sheet's page
  // is made hidden now, so that the click only shows it; released after a
  // while like a closed sheet.
  void prepare_sheet();
  // Whether the sheet was ever shown.
  bool sheet_was_shown() const { return sheet_shown_; }
  // The summary of the latest document refreshed.
  const Summary& summary() const { return summary_; }
  // Whether the sheet is on screen now.
  bool sheet_on_screen() const { return sheet_on_screen_; }
  // Where no tray shows the icon, the sheet is the way in: the host shows
  // it by itself, and a tray that shows the icon later takes that back.
  void show_sheet_unasked();
  void on_tray_shown();

 private:
  void apply();
  // Makes the sheet hidden with its page at `page`, not yet loaded.
  Status make_sheet(const std::string& page);
  void on_sheet_loaded();

  TrayDeps deps_;
  TrayIcon* icon_ = nullptr;
  Summary summary_;
  // The document last drawn, handed to a page made from now on.
  std::string document_;
  // The sheet's page has loaded; a show waits for it.
  bool sheet_loaded_ = false;
  bool show_when_loaded_ = false;
  // Counts the sheet's shows and hides: a release waits for the hide that
  // asked for it to be the latest.
  unsigned sheet_turns_ = 0;
  bool sheet_shown_ = false;
  bool sheet_on_screen_ = false;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  // The sheet on screen is the one the host showed by itself.
  bool shown_unasked_ = false;
};

}  // namespace qor::tray
