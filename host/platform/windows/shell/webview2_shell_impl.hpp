#pragma once
// Inside the WebView2 shell: its windows, webviews and environments, and
// the engine's events by role (web_contexts.cpp, navigation.cpp,
// permissions.cpp, window_layout.cpp).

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
  win::Com<ICoreWebView2Controller> controller;
  win::Com<ICoreWebView2> core;
  // Calls made before the engine made the webview, in order.
  std::vector<std::function<void(ShellWebview&)>> waiting;
  // The engine's place when it cannot run.
  HWND notice = nullptr;
};

struct ShellEnvironment {
  EnvironmentSpec setup;
  win::Com<ICoreWebView2Environment> environment;
  std::optional<std::string> failure;
  std::vector<std::function<void(ShellEnvironment&)>> waiting;
};

struct WebView2Shell::Impl {
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows;
  std::map<std::string, std::unique_ptr<ShellWebview>, std::less<>> views;
  std::vector<std::unique_ptr<ShellEnvironment>> environments;
  std::function<bool(std::string_view)> close_hook;
  PageHandler page_handler;
  std::function<void(const std::string&)> page_gone;
  std::optional<std::string> engine_missing;

  ShellWindow* find_window(std::string_view label) const;
  ShellWebview* find_view(std::string_view label) const;
  // Runs the call now when the webview exists in the engine, else once it does.
  void when_made(ShellWebview& v, std::function<void(ShellWebview&)> call);

  // web_contexts.cpp: environments, controllers, the stored pages, the bridge.
  EnvironmentSpec environment_for(const shell::WebviewSpec& setup) const;
  void with_environment(const EnvironmentSpec& setup, std::function<void(ShellEnvironment&)> then);
  void make_webview(ShellWebview& v);
  void made(ShellWebview& v);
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
};

// Runs work on the window's thread once the current message is done.
void run_later(HWND window, std::function<void()> work);

// The stored pages' address prefix: "qor-app://host/".
std::string own_page_prefix();
bool is_own_page_address(std::string_view url);

// An engine string, taken and freed.
std::string take_text(LPWSTR text);

}  // namespace qor::platform
