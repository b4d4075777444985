#pragma once
// The tray sheet on Win32: a small tool window holding the stored pages,
// placed in physical pixels on the monitor it is on.

#include "tray/tray_icon.hpp"
#include "windows/shell/webview2_shell.hpp"

namespace qor::platform {

class WinSheetWindow : public tray::SheetWindow {
 public:
  explicit WinSheetWindow(WebView2Shell& shell) : shell_(shell) {}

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
  WebView2Shell& shell_;
};

}  // namespace qor::platform
