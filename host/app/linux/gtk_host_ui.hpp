#pragma once
// The host's windowing side on Linux: the shared assembly of the main
// window, bridge and tray on the GTK platform, with the GTK shell and the
// tray icon in reach of the tests and benchmarks.

#include "linux/shell/gtk_platform.hpp"
#include "linux/tray/sni_tray.hpp"
#include "host_ui/host_ui.hpp"

namespace qor::platform {

struct HostUiOptions : shell::HostUiOptions {
  GtkShellOptions gtk;
};

using shell::webview_data_folder;

class HostUi : public shell::HostUi {
 public:
  HostUi(sidecar::Vovi& vovi, asio::any_io_executor runtime, HostUiOptions options);

  GtkShell& gtk() { return static_cast<GtkPlatform&>(platform()).gtk(); }
  // None when the tray icon is off.
  SniTray* tray_icon() { return static_cast<SniTray*>(tray_icon_ptr()); }
};

}  // namespace qor::platform
