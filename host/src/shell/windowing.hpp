#pragma once
// Windows and child webviews with labels, bounds and visibility: what the
// main window's code asks of the platform. Every call is made on the UI thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qor::shell {

struct Bounds {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
};

struct Size {
  double width = 0;
  double height = 0;
};

// Who a webview serves decides what it gets: only the host's own pages see
// the stored pages and the bridge; network pages get neither.
enum class WebviewKind { own_page, service_app, browser_panel };

enum class PermissionKind { geolocation, microphone, other };

struct WindowSpec {
  std::string label;
  std::string title;
  Size size;
  Size min_size;
  // On a resize or a change of scale factor.
  std::function<void()> on_resize;
  // A small utility window: its size fixed, no minimise or maximise, not
  // in the taskbar.
  bool utility = false;
  // Shown when made; a window placed first is made hidden.
  bool visible = true;
};

// Why a top-level load showed no page of its site.
enum class LoadFailure {
  unreachable,  // no network, the site down, its name unknown
  untrusted,    // the site's certificate was not accepted
};

struct WebviewSpec {
  std::string window;
  std::string label;
  std::string url;
  Bounds bounds;
  // Fills its window and follows its size (a window's only webview).
  bool fill_window = false;
  WebviewKind kind = WebviewKind::own_page;
  // Main world, top-level document only, before the page's own scripts.
  std::string init_script;
  // Its own website data, cookies kept on disk; none: the platform's default.
  std::optional<std::filesystem::path> data_dir;
  // Asked before every navigation of any of the view's documents, the page
  // or one of its frames (the platform does not say which): false refuses.
  // Decides nothing else; top-level effects come from the calls below. None:
  // the platform's default.
  std::function<bool(const std::string& url)> may_load;
  // The only origin ("scheme://host[:port]", no default port) whose http(s)
  // addresses may become the top-level document; a request for any other
  // http(s) top-level document never leaves the view. Empty: no such limit.
  std::string top_level_origin;
  // Paths on that origin (compared without trailing "/") that never load as
  // the top-level document either.
  std::vector<std::string> top_level_refused_paths;
  // A top-level navigation that did not load (refused as above, or not
  // loadable at all), with whether the user's own action started it. True:
  // handled, the page that was there stays without an error page.
  std::function<bool(const std::string& url, bool user_gesture)> on_top_level_failed;
  // A top-level load that could not reach its site (no network, the site
  // down) or whose site's certificate was not trusted: the page to show in
  // its place, with the engine's own text of why. None: the failed-load
  // handler above decides.
  std::function<std::optional<std::string>(const std::string& url, const std::string& why, LoadFailure failure)>
      unreachable_page;
  // The address the top-level document committed to.
  std::function<void(const std::string& url)> on_committed;
  // A page asked for a new window; no window is ever created.
  std::function<void(const std::string& url)> on_new_window;
  std::function<void(const std::string& url)> on_load_finished;
  // True allows; false leaves the request to the platform's default.
  std::function<bool(PermissionKind)> on_permission;
};

class Windowing {
 public:
  virtual ~Windowing() = default;

  virtual Status create_window(const WindowSpec& setup) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Status add_webview(WebviewSpec setup) = 0;
  virtual bool has_webview(std::string_view label) const = 0;
  // Takes a webview away with its page; one not there is no failure.
  virtual void remove_webview(std::string_view label) = 0;

  virtual Status navigate(std::string_view webview, const std::string& url) = 0;
  // Runs a script in the page's own world; a failure to run it is not reported.
  virtual Status evaluate(std::string_view webview, const std::string& script) = 0;
  // The address of the document on screen: the one its last load committed
  // to, or moved to within the document since; never an address still being
  // loaded. None before the first commit.
  virtual std::optional<std::string> current_url(std::string_view webview) const = 0;
  virtual void set_bounds(std::string_view webview, Bounds bounds) = 0;
  virtual void set_visible(std::string_view webview, bool visible) = 0;

  virtual void show_window(std::string_view label) = 0;
  // Closes a window for good, with its webviews and their pages, also one
  // that hides when the user closes it; a window not there is no failure.
  virtual void close_window(std::string_view label) = 0;
  virtual void unminimise_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;
  // The client area in logical pixels; none when it cannot be read.
  virtual std::optional<Size> client_size(std::string_view window) const = 0;
};

}  // namespace qor::shell
