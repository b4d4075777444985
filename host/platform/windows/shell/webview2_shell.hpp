#pragma once
// The webview shell on Win32 and WebView2: top-level windows holding child
// webviews by label, laid out in logical pixels at each monitor's DPI.
// Everything runs on the UI thread. Where the WebView2 Runtime cannot be
// started, every webview's place shows, natively, what the user needs.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "shell/windowing.hpp"

namespace qor::platform {

class WebView2Shell : public shell::Windowing {
 public:
  WebView2Shell();
  ~WebView2Shell() override;
  WebView2Shell(const WebView2Shell&) = delete;
  WebView2Shell& operator=(const WebView2Shell&) = delete;

  void set_close_hook(std::function<bool(std::string_view window)> hook) { close_hook_ = std::move(hook); }
  // Why the engine cannot run; none while it can.
  const std::optional<std::string>& engine_missing() const { return engine_missing_; }

  HWND window_handle(std::string_view label) const;
  bool is_window_visible(std::string_view label) const;
  // The DPI of the monitor a window is on (96 when it is not known).
  static UINT dpi_of(HWND window);

  // Windowing
  Status create_window(const shell::WindowSpec& setup) override;
  bool has_window(std::string_view label) const override;
  Status add_webview(shell::WebviewSpec setup) override;
  bool has_webview(std::string_view label) const override;
  Status navigate(std::string_view webview, const std::string& url) override;
  Status evaluate(std::string_view webview, const std::string& script) override;
  std::optional<std::string> current_url(std::string_view webview) const override;
  void set_bounds(std::string_view webview, shell::Bounds bounds) override;
  void set_visible(std::string_view webview, bool visible) override;
  void show_window(std::string_view label) override;
  void unminimise_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  std::optional<shell::Size> client_size(std::string_view window) const override;

  struct Window;
  struct Webview;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT on_message(Window& w, UINT msg, WPARAM wp, LPARAM lp);
  void lay_out(Window& w);
  Window* find_window(std::string_view label) const;
  Webview* find_view(std::string_view label) const;

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<Webview>, std::less<>> views_;
  std::function<bool(std::string_view)> close_hook_;
  std::optional<std::string> engine_missing_;
};

// The text a window shows in place of its pages without the engine.
std::wstring engine_missing_text();

}  // namespace qor::platform
