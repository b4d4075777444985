#pragma once
// Inside the WebView2 shell: its windows, webviews and environments, and
// the engine's events by role (web_contexts.cpp, navigation.cpp,
// permissions.cpp, window_layout.cpp).

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <WebView2.h>

#include "windows/shell/com.hpp"
#include "windows/shell/engine.hpp"
#include "windows/shell/webview2_shell.hpp"

namespace qor::platform {

struct ShellWindow {
  WebView2Shell::Impl* impl = nullptr;
  shell::WindowSpec setup;
  HWND hwnd = nullptr;
  // The webview that last had the keyboard (the engine's GotFocus); none:
  // the window's first page of the host's own.
  std::string focus;
  // Work for after the current message (run_later); the window's own
  // message only says that some is waiting.
  std::deque<std::function<void()>> later;
};

struct ShellWebview {
  WebView2Shell::Impl* impl = nullptr;
  ShellWindow* window = nullptr;
  shell::WebviewSpec setup;
  bool visible = true;
  // The address last asked for, and the one the top-level document
  // committed to: checks that name the page on screen read the second.
  std::string requested;
  std::string committed;
  // The address whose "cannot be reached" page is being shown: that page
  // stands for it, as the engine's own error page would.
  std::string unreachable;
  // The top-level navigation under way: its id and address from
  // NavigationStarting, and whether what it committed is the engine's
  // error page (ContentLoading's IsErrorPage).
  UINT64 navigation = 0;
  std::string navigating;
  bool error_page = false;
  // The host's own page for an unreachable address is the next navigation
  // to start, then the one under way.
  bool own_string_next = false;
  UINT64 own_string = 0;
  // Made in this order within its window (Tab goes on in it).
  unsigned order = 0;
  // The environment it was made in; 0 before.
  unsigned environment = 0;
  // Made again once after the engine failed to make it.
  bool retried = false;
  // Not made in the engine: a panel not opened yet, or given back after it
  // stayed closed; `resume` is what it loads when it is made again.
  bool dormant = false;
  std::string resume;
  // The timer that gives a closed panel back.
  UINT_PTR release_timer = 0;
  win::Com<ICoreWebView2Controller> controller;
  win::Com<ICoreWebView2> core;
  // Calls made before the engine made the webview, in order.
  std::vector<std::function<void(ShellWebview&)>> waiting;
  // The engine's place when it cannot run.
  HWND notice = nullptr;
};

struct ShellEnvironment {
  unsigned id = 0;
  EnvironmentSpec setup;
  win::Com<ICoreWebView2Environment> environment;
  // Why the engine gave none.
  std::optional<HRESULT> failure;
  // The runtime was updated, or its browser process failed: views made
  // from now on get a new environment.
  bool stale = false;
  // Handing itself to the views that waited: not to be let go meanwhile.
  bool answering = false;
  std::vector<std::function<void(ShellEnvironment&)>> waiting;
};

struct WebView2Shell::Impl {
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows;
  std::map<std::string, std::unique_ptr<ShellWebview>, std::less<>> views;
  std::vector<std::unique_ptr<ShellEnvironment>> environments;
  std::function<bool(std::string_view)> close_hook;
  PageHandler page_handler;
  std::function<void(const std::string&)> page_gone;
  // Why the engine could not start at all, as the log and the user read it.
  std::optional<std::string> engine_missing;
  std::optional<HRESULT> engine_failure;
  unsigned next_environment = 1;
  unsigned next_order = 1;
  UINT_PTR next_timer = 1;
  // How long a closed browser panel keeps its engine view; none: always.
  std::optional<std::chrono::milliseconds> hidden_keep;

  ShellWindow* find_window(std::string_view label) const;
  ShellWebview* find_view(std::string_view label) const;
  // Runs the call now when the webview exists in the engine, else once it does.
  void when_made(ShellWebview& v, std::function<void(ShellWebview&)> call);

  // web_contexts.cpp: environments, controllers, the stored pages, the bridge.
  EnvironmentSpec environment_for(const shell::WebviewSpec& setup) const;
  // S_OK, or what the engine said at once when asked for a new environment.
  HRESULT with_environment(const EnvironmentSpec& setup, std::function<void(ShellEnvironment&)> then);
  ShellEnvironment* find_environment(unsigned id) const;
  // Environments no view uses that are stale or failed: their browser
  // processes end.
  void drop_unused_environments();
  void make_webview(ShellWebview& v);
  void made(ShellWebview& v);
  void settle(ShellWebview& v);
  // The engine could not make the view: once more in a fresh environment,
  // then its place says why.
  void not_made(ShellWebview& v, HRESULT hr);
  void show_failure(ShellWebview& v, HRESULT hr);
  // Closes the view's engine view; it is made again by make_webview.
  void close_engine_view(ShellWebview& v);
  // A closed browser panel gives back its engine view and environment.
  void release_later(ShellWebview& v);
  void release(ShellWebview& v);
  void wake(ShellWebview& v);

  // process_failures.cpp
  void watch_processes(ShellWebview& v);
  void watch_environment(ShellEnvironment& e);
  void serve_stored_pages(ShellWebview& v, ICoreWebView2Environment* env);
  void accept_page_calls(ShellWebview& v);
  void deliver_event(const std::string& webview, const std::string& event_json);

  // navigation.cpp
  void watch_navigation(ShellWebview& v);

  // permissions.cpp
  void watch_permissions(ShellWebview& v);

  // window_layout.cpp
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT on_message(ShellWindow& w, UINT msg, WPARAM wp, LPARAM lp);
  void lay_out(ShellWindow& w);
  void place(ShellWebview& v);
  // Whether the engine should draw the view: it is shown and so is its
  // window (a browser panel vovi drives is drawn in a hidden window too).
  bool drawn(const ShellWebview& v) const;

  // focus.cpp: the keyboard goes into the view that last had it.
  void watch_focus(ShellWebview& v);
  void focus_into(ShellWindow& w);
  void focus_next(ShellWebview& from, COREWEBVIEW2_MOVE_FOCUS_REASON reason);
};

// Runs work on the window's thread once the current message is done; from
// that thread only. Work for a window that is not one of the shell's, or
// that closes first, never runs.
void run_later(HWND window, std::function<void()> work);

// The stored pages' address prefix: "qor-app://host/".
std::string own_page_prefix();
bool is_own_page_address(std::string_view url);

// An engine string, taken and freed.
std::string take_text(LPWSTR text);

}  // namespace qor::platform
