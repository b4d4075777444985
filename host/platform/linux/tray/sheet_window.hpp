#pragma once
// The tray sheet on GTK: a small utility window holding the stored pages,
// placed in physical pixels on the monitor it is on, by its frame's outer
// edges where a window manager frames it.

#include "linux/shell/gtk_shell.hpp"
#include "tray/tray_icon.hpp"

namespace qor::platform {

class GtkSheetWindow : public tray::SheetWindow {
 public:
  explicit GtkSheetWindow(GtkShell& shell) : shell_(shell) {}

  bool exists() const override;
  Status make(const std::string& page, const std::string& first_state, std::function<void()> loaded) override;
  void run_script(const std::string& script) override;
  std::optional<tray::Monitor> monitor() const override;
  tray::Frame frame() const override;
  void move(tray::Point at) override;
  void present() override;
  void release() override;
  void hide() override;

 private:
  GtkShell& shell_;
  // The frame last known, and whether the window manager was asked for it.
  mutable tray::Frame frame_;
  mutable bool asked_for_frame_ = false;
};

}  // namespace qor::platform
