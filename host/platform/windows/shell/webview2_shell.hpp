#pragma once
// The webview shell on Win32 and WebView2: top-level windows holding child
// webviews by label, laid out in logical pixels at each monitor's DPI.
// Everything runs on the UI thread. Calls made on a webview before the
// engine has made it are kept and made, in order, once it exists. Where the
// WebView2 Runtime cannot be started, every webview's place shows,
// natively, what the user needs.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "shell/page_bridge.hpp"
#include "shell/windowing.hpp"

namespace qor::platform {

class WebView2Shell : public shell::Windowing {
 public:
  WebView2Shell();
  ~WebView2Shell() override;
  WebView2Shell(const WebView2Shell&) = delete;
  WebView2Shell& operator=(const WebView2Shell&) = delete;

  // A call from one of the host's own pages.
  using PageHandler =
      std::function<void(const shell::PageIdentity&, std::string message, shell::PageBridge::Reply reply)>;
  void set_page_handler(PageHandler handler);
  // A document of one of the host's own pages went away (reload, navigation).
  void set_page_gone(std::function<void(const std::string& webview)> gone);
  void set_close_hook(std::function<bool(std::string_view window)> hook);
  // How long a closed browser panel keeps its engine view before it is
  // given back with its browser process; unset: it is kept.
  void set_hidden_keep(std::chrono::milliseconds keep);
  // Hands one bridge event to the page of a host webview.
  void deliver_event(const std::string& webview, const std::string& event_json);

  // Why the engine cannot run; none while it can.
  const std::optional<std::string>& engine_missing() const;
  HWND window_handle(std::string_view label) const;
  bool is_window_visible(std::string_view label) const;
  // The DPI of the monitor a window is on (the system's when it is not known).
  static UINT dpi_of(HWND window);

  // Windowing
  Status create_window(const shell::WindowSpec& setup) override;
  bool has_window(std::string_view label) const override;
  Status add_webview(shell::WebviewSpec setup) override;
  bool has_webview(std::string_view label) const override;
  void remove_webview(std::string_view label) override;
  Status navigate(std::string_view webview, const std::string& url) override;
  Status evaluate(std::string_view webview, const std::string& script) override;
  std::optional<std::string> current_url(std::string_view webview) const override;
  void set_bounds(std::string_view webview, shell::Bounds bounds) override;
  void set_visible(std::string_view webview, bool visible) override;
  void show_window(std::string_view label) override;
  void close_window(std::string_view label) override;
  void unminimise_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  std::optional<shell::Size> client_size(std::string_view window) const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The text a window shows in place of its pages without the engine.
std::wstring engine_missing_text();

}  // namespace qor::platform
