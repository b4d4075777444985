#pragma once
// The tray on Linux: our own StatusNotifierItem on the session bus with its
// menu exported through dbusmenu, registered again whenever a
// StatusNotifierWatcher appears; an XEmbed status icon where no watcher
// runs; and, where neither shows, a log line saying so (the host stays
// usable through its windows and a second launch).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tray/tray_icon.hpp"

namespace qor::platform {

class SniTray : public tray::TrayIcon {
 public:
  struct Events {
    // A left click, in physical pixels.
    std::function<void(tray::Point)> activate;
    std::function<void(const std::string& id)> menu;
    // Whether the user can see the icon: false once neither a watcher nor
    // a system tray took it, true when either takes it after that.
    std::function<void(bool shown)> shown_changed;
    // A click is likely soon: a left press on the status icon (the click
    // comes with its release), the pointer back where the icon was
    // clicked, the screen unlocked.
    std::function<void()> click_likely;
  };

  // UI thread.
  explicit SniTray(Events events);
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  void set_icon(tray::IconState state) override;
  void set_menu(const std::vector<tray::MenuItem>& items) override;

  // Whether a watcher has taken the item, or the status icon is embedded.
  bool shown() const override;
  // The name the item owns on the bus.
  const std::string& bus_name() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::platform
