#pragma once
// The platform's tray icon and the tray sheet window, as the tray drives
// them. Every call is made on the UI thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "tray/menu.hpp"
#include "tray/sheet_position.hpp"
#include "tray/summary.hpp"

namespace qor::tray {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_icon(IconState state) = 0;
  virtual void set_menu(const std::vector<MenuItem>& items) = 0;
  // Whether the user can see it; where no tray shows, the host offers
  // another way back to the sheet.
  virtual bool shown() const { return true; }
};

class SheetWindow {
 public:
  virtual ~SheetWindow() = default;
  virtual bool exists() const = 0;
  // Makes the window hidden, with the stored page at `page`; the page draws
  // `first_state` (a state document, "" for none) in its first render
  // rather than wait for its first call to answer. `loaded` runs once the
  // page has loaded (not when it failed to).
  virtual Status make(const std::string& page, const std::string& first_state, std::function<void()> loaded) = 0;
  virtual void run_script(const std::string& script) = 0;
  // The monitor the sheet is on, else the primary one; none without a monitor.
  virtual std::optional<Monitor> monitor() const = 0;
  // The frame the system draws around the page, in physical pixels, as far
  // as it is known before the window is shown; none where there is none.
  virtual Frame frame() const { return {}; }
  // Puts the page's top left corner there; its frame goes around it.
  virtual void move(Point at) = 0;
  // Shows it, restores it when minimised and gives it the focus.
  virtual void present() = 0;
  // Closes it with its page, giving back what its page's process holds; the
  // next show makes it again.
  virtual void release() = 0;
  // Takes it off the screen; the page and its state stay.
  virtual void hide() = 0;
};

}  // namespace qor::tray
