#pragma once
// What a platform gives the host's windowing side: the windows and webviews
// with the page bridge's transport, the UI thread, the tray sheet window and
// tray icon, and the few system calls the windows need. Each platform
// implements it once; the host's roles are assembled on top of it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/notifier.hpp"
#include "shell/page_bridge.hpp"
#include "tray/tray_icon.hpp"
#include "shell/windowing.hpp"
#include "tray/sheet_position.hpp"

namespace qor::shell {

struct TrayEvents {
  // A left click, in physical pixels.
  std::function<void(tray::Point)> activate;
  std::function<void(const std::string& id)> menu;
  // Whether the user can see the icon, once that is known and whenever it
  // changes after.
  std::function<void(bool shown)> shown_changed;
  // The pointer is on the icon, a button went down on it or the screen was
  // unlocked: a click may follow. Where the desktop tells.
  std::function<void()> click_likely;
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual Windowing& windowing() = 0;
  // Any thread: runs the work on the UI thread, in posting order.
  virtual void post(std::function<void()> work) = 0;

  // A call from one of the host's own pages.
  using PageHandler = std::function<void(const PageIdentity&, std::string message, PageBridge::Reply reply)>;
  virtual void set_page_handler(PageHandler handler) = 0;
  // A document of one of the host's own pages went away (reload, navigation).
  virtual void set_page_gone(std::function<void(const std::string& webview)> gone) = 0;
  // Hands one bridge event to the page of a host webview.
  virtual void deliver_event(const std::string& webview, const std::string& event_json) = 0;
  // Asked on a window's close request: true hides the window instead.
  virtual void set_close_hook(std::function<bool(std::string_view window)> hook) = 0;

  // The tray sheet's window, and the icon in the system's tray.
  virtual std::unique_ptr<tray::SheetWindow> make_sheet_window() = 0;
  virtual std::unique_ptr<tray::TrayIcon> make_tray_icon(TrayEvents events) = 0;
  // The desktop's notifications; none where the platform has no way to them.
  // `icon` is the tray icon this platform made, or none; it outlives the
  // notifier (where notifications are the icon's own).
  virtual std::unique_ptr<Notifier> make_notifier(NotifierEvents events, tray::TrayIcon* icon) {
    (void)events;
    (void)icon;
    return nullptr;
  }

  // Opens an address with the user's default handler (mail program, settings...).
  virtual Status open_with_system(const std::string& url) = 0;
  // Makes a folder, and everything already in it, the user's alone.
  virtual Status make_private(const std::filesystem::path& folder) = 0;
  // Whether the web pages' processes run in the system's sandbox.
  virtual bool pages_confined() { return true; }
};

}  // namespace qor::shell
