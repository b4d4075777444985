#pragma once
// The webview shell on GTK 3 and WebKitGTK: windows holding child webviews
// in a GtkLayout, the stored pages under the application's own scheme, and
// the page bridge in the host's own pages. Everything runs on the GTK main
// thread; post() is the one call safe from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/assets.hpp"
#include "shell/page_bridge.hpp"
#include "shell/windowing.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace qor::platform {

// A page asks for a facility of this computer beyond what the host grants
// on its own: the user is asked.
struct PermissionQuestion {
  std::string window;
  std::string site;  // the asking page's origin
  std::string what;  // what it asks for, as a verb phrase: "use your camera"
};
// Asks the user; answer(true) allows. The answer may come later, at most
// once, on the UI thread; never answering denies.
using AskPermission = std::function<void(const PermissionQuestion&, std::function<void(bool allow)> answer)>;

// A page starts a download: the user chooses where it goes.
struct DownloadQuestion {
  std::string window;
  std::string site;  // where the file comes from
  std::string suggested_name;  // a plain file name, never a path
  std::filesystem::path folder;  // the Downloads folder
  std::string page_site;  // the page that asked, when it is another site
};
// Asks where to save; none cancels the download. The user confirmed
// replacing a chosen file that exists; no other file is ever replaced.
using ChooseDownload = std::function<void(const DownloadQuestion&,
                                          std::function<void(std::optional<std::filesystem::path>)> answer)>;

struct GtkShellOptions {
  // The stored pages; the compiled-in table when empty.
  assets::Source pages;
  // Sent with every stored page; the configured policy when empty.
  std::string content_security_policy;
  // The user's answers; GTK dialogs when empty.
  AskPermission ask_permission;
  ChooseDownload choose_download;
};

// The GTK dialogs behind the two questions.
void ask_permission_dialog(GtkWidget* parent, const PermissionQuestion& question, std::function<void(bool)> answer);
void choose_download_dialog(GtkWidget* parent, const DownloadQuestion& question,
                            std::function<void(std::optional<std::filesystem::path>)> answer);

// Whether WebKit's sandbox can run here: bubblewrap present and able to make
// its namespaces. Asked once, on a thread of its own from the first call of
// either; where it cannot, why is logged once.
void start_web_sandbox_probe();
bool web_sandbox_usable();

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

}  // namespace qor::platform
