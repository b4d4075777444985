#pragma once
// The webview shell on GTK 3 and WebKitGTK: windows holding child webviews
// in a GtkLayout, the stored pages under the application's own scheme, and
// the page bridge in the host's own pages. Everything runs on the GTK main
// thread; post() is the one call safe from any thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/assets.hpp"
#include "shell/page_bridge.hpp"
#include "shell/windowing.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace qor::platform {

struct GtkShellOptions {
  // The stored pages; the compiled-in table when empty.
  assets::Source pages;
  // Sent with every stored page; the configured policy when empty.
  std::string content_security_policy;
};

class GtkShell : public shell::Windowing {
 public:
  // Opens the display; false when there is none.
  static bool init();

  explicit GtkShell(GtkShellOptions options = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Any thread: runs the work on the UI thread, in posting order.
  void post(std::function<void()> work);

  // A call from one of the host's own pages.
  using PageHandler =
      std::function<void(const shell::PageIdentity&, std::string message, shell::PageBridge::Reply reply)>;
  void set_page_handler(PageHandler handler);
  // A document of one of the host's own pages went away (reload, navigation).
  void set_page_gone(std::function<void(const std::string& webview)> gone);
  // Asked on a window's close request: true hides the window instead.
  void set_close_hook(std::function<bool(std::string_view window)> hook);

  // Hands one bridge event to the page of a host webview.
  void deliver_event(const std::string& webview, const std::string& event_json);

  // Runs the main loop until quit(); quit() is safe from any thread.
  void run();
  void quit();

  bool is_window_visible(std::string_view label) const;
  bool is_webview_visible(std::string_view label) const;
  // For tests and benchmarks.
  WebKitWebView* webview_handle(std::string_view label) const;
  GtkWidget* window_handle(std::string_view label) const;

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

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::platform
