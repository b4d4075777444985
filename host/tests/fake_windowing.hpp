/*
 * Implements shell::Windowing on plain maps: windows by label, and webviews by label with their
 * spec, URL, bounds, visibility and evaluated scripts. Create, navigate, remove, show, close,
 * focus and unminimise calls are logged in `calls` as short text, for example `navigate app`
 * followed by the URL. `order` keeps webview labels in the order they were added. fail_window and
 * fail_webview make creation fail on demand.
 */
#pragma once
// Windows and webviews in memory: records what the main window asks of the
// platform, and lets a test play the webviews' events.

#include <map>
#include <string>
#include <vector>

#include "shell/windowing.hpp"

namespace qor::testing {

class FakeWindowing : public shell::Windowing {
 public:
  // setup is the spec the webview was added with; url, bounds and visible then follow the later
  // calls.
  struct View {
    shell::WebviewSpec setup;
    std::string url;
    shell::Bounds bounds;
    bool visible = true;
    std::vector<std::string> scripts;
  };

  // Creating a label again overwrites its spec and logs another create.
  Status create_window(const shell::WindowSpec& setup) override {
    if (fail_window) return fail("no display");
    windows[setup.label] = setup;
    calls.push_back("create " + setup.label);
    return {};
  }
  bool has_window(std::string_view label) const override { return windows.count(std::string(label)) != 0; }
  // Adding is not logged in `calls`. `order` gets every add, so a label added twice appears twice
  // there, while views keeps only the latest.
  Status add_webview(shell::WebviewSpec setup) override {
    if (setup.label == fail_webview) return fail("webview refused");
    View v;
    v.url = setup.url;
    v.bounds = setup.bounds;
    // The label is copied out before setup is moved into the view.
    const auto label = setup.label;
    v.setup = std::move(setup);
    views[label] = std::move(v);
    order.push_back(label);
    return {};
  }
  bool has_webview(std::string_view label) const override { return views.count(std::string(label)) != 0; }
  void remove_webview(std::string_view label) override {
    // Only the removal of an existing webview is logged.
    if (views.erase(std::string(label)) != 0) calls.push_back("remove " + std::string(label));
  }
  Status navigate(std::string_view label, const std::string& url) override {
    auto it = views.find(std::string(label));
    if (it == views.end()) return fail("no webview");
    it->second.url = url;
    calls.push_back("navigate " + std::string(label) + " " + url);
    return {};
  }
  // Scripts are only stored, in the order given; nothing runs them.
  Status evaluate(std::string_view label, const std::string& script) override {
    auto it = views.find(std::string(label));
    if (it == views.end()) return fail("no webview");
    it->second.scripts.push_back(script);
    return {};
  }
  std::optional<std::string> current_url(std::string_view label) const override {
    auto it = views.find(std::string(label));
    // An empty URL reads as no current page.
    if (it == views.end() || it->second.url.empty()) return std::nullopt;
    return it->second.url;
  }
  // views.at throws std::out_of_range for an unknown label, where navigate would return a failure
  // instead.
  void set_bounds(std::string_view label, shell::Bounds b) override { views.at(std::string(label)).bounds = b; }
  void set_visible(std::string_view label, bool visible) override {
    views.at(std::string(label)).visible = visible;
  }
  void show_window(std::string_view label) override { calls.push_back("show " + std::string(label)); }
  void close_window(std::string_view label) override {
    // An unknown window is ignored and not logged. Closing a known one also drops every webview
    // whose spec names it.
    if (windows.erase(std::string(label)) == 0) return;
    for (auto it = views.begin(); it != views.end();) {
      it = it->second.setup.window == label ? views.erase(it) : std::next(it);
    }
    calls.push_back("close " + std::string(label));
  }
  void unminimise_window(std::string_view label) override { calls.push_back("unminimise " + std::string(label)); }
  void focus_window(std::string_view label) override { calls.push_back("focus " + std::string(label)); }
  std::optional<shell::Size> client_size(std::string_view label) const override {
    // Every existing window reports the same `size`, which a test may change or set to nullopt.
    if (!has_window(label)) return std::nullopt;
    return size;
  }

  View& view(const std::string& label) { return views.at(label); }

  std::map<std::string, shell::WindowSpec> windows;
  std::map<std::string, View> views;
  std::vector<std::string> order;
  std::vector<std::string> calls;
  std::optional<shell::Size> size = shell::Size{1000, 700};
  bool fail_window = false;
  std::string fail_webview;
};

}  // namespace qor::testing
