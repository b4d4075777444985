// The keyboard and the engine's views: focus does not enter a child view
// when its window is activated (ICoreWebView2Controller::MoveFocus does), so
// the window hands it to the view that last had it (add_GotFocus), the
// sheet's page at first; Tab past a view's last element goes on to the next
// view (add_MoveFocusRequested).

#include <algorithm>
#include <vector>

#include "windows/shell/webview2_shell_impl.hpp"

namespace qor::platform {
namespace {

using FocusChanged = win::Handler<ICoreWebView2FocusChangedEventHandler, IID_ICoreWebView2FocusChangedEventHandler,
                                  ICoreWebView2Controller*, IUnknown*>;
using MoveFocusRequested =
    win::Handler<ICoreWebView2MoveFocusRequestedEventHandler, IID_ICoreWebView2MoveFocusRequestedEventHandler,
                 ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs*>;

}  // namespace

void WebView2Shell::Impl::watch_focus(ShellWebview& v) {
  const std::string label = v.setup.label;
  EventRegistrationToken token{};
  auto* got = FocusChanged::make([this, label](ICoreWebView2Controller*, IUnknown*) {
    if (ShellWebview* view = find_view(label)) view->window->focus = label;
    return S_OK;
  });
  v.controller->add_GotFocus(got, &token);
  got->Release();

  auto* leaving = MoveFocusRequested::make(
      [this, label](ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs* args) {
        ShellWebview* view = find_view(label);
        if (view == nullptr) return S_OK;
        COREWEBVIEW2_MOVE_FOCUS_REASON reason = COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT;
        args->get_Reason(&reason);
        if (reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC) return S_OK;
        focus_next(*view, reason);
        args->put_Handled(TRUE);
        return S_OK;
      });
  v.controller->add_MoveFocusRequested(leaving, &token);
  leaving->Release();
}

void WebView2Shell::Impl::focus_into(ShellWindow& w) {
  ShellWebview* target = nullptr;
  if (ShellWebview* last = find_view(w.focus); last != nullptr && last->window == &w && drawn(*last)) target = last;
  // At first: the window's first page of the host's own, else its first page.
  for (int pass = 0; target == nullptr && pass < 2; ++pass) {
    for (auto& [label, v] : views) {
      if (v->window != &w || !drawn(*v) || (pass == 0 && v->setup.kind != shell::WebviewKind::own_page)) continue;
      if (target == nullptr || v->order < target->order) target = v.get();
    }
  }
  if (target == nullptr) return;
  if (target->controller) {
    target->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  } else {
    // Handed over once the engine has made it.
    w.focus = target->setup.label;
  }
}

void WebView2Shell::Impl::focus_next(ShellWebview& from, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  std::vector<ShellWebview*> line;
  for (auto& [label, v] : views) {
    if (v->window == from.window && v->controller && (drawn(*v) || v.get() == &from)) line.push_back(v.get());
  }
  std::sort(line.begin(), line.end(), [](const ShellWebview* a, const ShellWebview* b) { return a->order < b->order; });
  const auto at = std::find(line.begin(), line.end(), &from);
  if (at == line.end()) return;
  const auto here = static_cast<std::size_t>(at - line.begin());
  const std::size_t n = line.size();
  const std::size_t next = reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS ? (here + n - 1) % n : (here + 1) % n;
  // Alone in its window, the view takes the keyboard back from its other end.
  line[next]->controller->MoveFocus(reason);
}

}  // namespace qor::platform
