#include <algorithm>
#include <cmath>
#include <deque>
#include <string_view>

#include "windows/shell/webview2_shell_impl.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

constexpr const wchar_t* kWindowClass = L"qor.window";
constexpr UINT kRunLater = WM_APP + 3;

int scaled(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / 96.0)); }
double unscaled(int physical, UINT dpi) { return physical * 96.0 / dpi; }

// A utility window keeps its size: no resizing frame, no minimise or maximise.
DWORD style_of(const shell::WindowSpec& setup) {
  return setup.utility ? (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU) : WS_OVERLAPPEDWINDOW;
}
// A utility window has no taskbar button.
DWORD ex_style_of(const shell::WindowSpec& setup) { return setup.utility ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW; }

// The outer size for a client area of `logical` size, at a DPI.
SIZE outer_size(const shell::WindowSpec& setup, shell::Size logical, UINT dpi) {
  RECT r{0, 0, scaled(logical.width, dpi), scaled(logical.height, dpi)};
  ::AdjustWindowRectExForDpi(&r, style_of(setup), FALSE, ex_style_of(setup), dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

UINT system_dpi() {
  const UINT dpi = ::GetDpiForSystem();
  return dpi == 0 ? 96 : dpi;
}

void register_class() {
  static const bool done = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WebView2Shell::Impl::window_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  (void)done;
}

}  // namespace

void run_later(HWND window, std::function<void()> work) {
  wchar_t name[32] = {};
  if (::GetClassNameW(window, name, 32) == 0 || std::wstring_view(name) != kWindowClass) return;
  DWORD pid = 0;
  if (::GetWindowThreadProcessId(window, &pid) != ::GetCurrentThreadId() || pid != ::GetCurrentProcessId()) return;
  auto* w = reinterpret_cast<ShellWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (w == nullptr) return;
  w->later.push_back(std::move(work));
  ::PostMessageW(window, kRunLater, 0, 0);
}

UINT WebView2Shell::dpi_of(HWND window) {
  const UINT dpi = window != nullptr ? ::GetDpiForWindow(window) : 0;
  return dpi == 0 ? system_dpi() : dpi;
}

Status WebView2Shell::create_window(const shell::WindowSpec& setup) {
  if (impl_->find_window(setup.label) != nullptr) return fail("a window labelled `" + setup.label + "` already exists");
  register_class();
  auto w = std::make_unique<ShellWindow>();
  w->impl = impl_.get();
  w->setup = setup;
  const UINT dpi = system_dpi();
  const SIZE outer = outer_size(setup, setup.size, dpi);
  w->hwnd = ::CreateWindowExW(ex_style_of(setup), kWindowClass, win::widen(setup.title).c_str(), style_of(setup),
                              CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (w->hwnd == nullptr) return fail("could not create the window: " + win::last_error_text());
  ::SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w.get()));
  // Made at the system's DPI; once on its monitor, sized for that one.
  if (const UINT here = dpi_of(w->hwnd); here != dpi) {
    const SIZE fitted = outer_size(setup, setup.size, here);
    ::SetWindowPos(w->hwnd, nullptr, 0, 0, fitted.cx, fitted.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShellWindow& made = *w;
  impl_->windows.emplace(setup.label, std::move(w));
  if (setup.visible) ::ShowWindow(made.hwnd, SW_SHOWNORMAL);
  return {};
}

std::optional<shell::Size> WebView2Shell::client_size(std::string_view label) const {
  const ShellWindow* w = impl_->find_window(label);
  if (w == nullptr) return std::nullopt;
  RECT r{};
  if (!::GetClientRect(w->hwnd, &r)) return std::nullopt;
  const UINT dpi = dpi_of(w->hwnd);
  return shell::Size{unscaled(r.right - r.left, dpi), unscaled(r.bottom - r.top, dpi)};
}

// A webview's place in physical pixels: its bounds, or the whole client
// area when it fills its window.
void WebView2Shell::Impl::place(ShellWebview& v) {
  RECT r{};
  ::GetClientRect(v.window->hwnd, &r);
  if (!v.setup.fill_window) {
    const UINT dpi = dpi_of(v.window->hwnd);
    const auto& b = v.setup.bounds;
    r = RECT{scaled(b.x, dpi), scaled(b.y, dpi), scaled(b.x + b.width, dpi), scaled(b.y + b.height, dpi)};
  }
  if (v.notice != nullptr) {
    const int margin = scaled(16, dpi_of(v.window->hwnd));
    ::SetWindowPos(v.notice, nullptr, r.left + margin, r.top + margin, std::max(1L, r.right - r.left - 2 * margin),
                   std::max(1L, r.bottom - r.top - 2 * margin), SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(v.notice, v.visible ? SW_SHOWNA : SW_HIDE);
  }
  const BOOL shown = drawn(v) ? TRUE : FALSE;
  when_made(v, [r, shown](ShellWebview& view) {
    view.controller->put_Bounds(r);
    view.controller->put_IsVisible(shown);
  });
}

// A hidden or minimised window's views are told so, and the engine stops
// drawing them and slows their timers. Not the browser panel's: vovi may be
// driving it while its window is hidden, and a hidden view's page would
// stall under it.
bool WebView2Shell::Impl::drawn(const ShellWebview& v) const {
  if (!v.visible) return false;
  if (v.setup.kind == shell::WebviewKind::browser_panel) return true;
  return ::IsWindowVisible(v.window->hwnd) && !::IsIconic(v.window->hwnd);
}

void WebView2Shell::Impl::lay_out(ShellWindow& w) {
  for (auto& [label, v] : views) {
    if (v->window == &w) place(*v);
  }
}

LRESULT WebView2Shell::Impl::on_message(ShellWindow& w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kRunLater: {
      // Any program on the desktop can post this message: its parameters
      // are never read, and it only runs what the host itself queued; one
      // sent from another thread could arrive inside an engine call, so
      // only a posted one runs anything.
      if (::InSendMessage()) return 0;
      std::deque<std::function<void()>> batch;
      batch.swap(w.later);
      for (auto& work : batch) work();
      return 0;
    }
    case WM_CLOSE:
      // The main window and the sheet hide rather than close.
      if (close_hook && close_hook(w.setup.label)) {
        ::ShowWindow(w.hwnd, SW_HIDE);
        return 0;
      }
      break;
    case WM_SIZE:
      lay_out(w);
      if (w.setup.on_resize) w.setup.on_resize();
      return 0;
    case WM_WINDOWPOSCHANGED:
      // Shown or hidden: its views are drawn or not with it.
      if ((reinterpret_cast<const WINDOWPOS*>(lp)->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) != 0) lay_out(w);
      break;
    case WM_SETFOCUS:
      focus_into(w);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) {
        const LRESULT done = ::DefWindowProcW(w.hwnd, msg, wp, lp);
        focus_into(w);
        return done;
      }
      break;
    case WM_TIMER:
      for (auto& [label, v] : views) {
        if (v->window == &w && v->release_timer == wp) {
          release(*v);
          return 0;
        }
      }
      break;
    case WM_MOVE:
      // The engine places its popups (menus, pickers) from here.
      for (auto& [label, v] : views) {
        if (v->window == &w && v->controller) v->controller->NotifyParentWindowPositionChanged();
      }
      break;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(w.hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO:
      if (w.setup.min_size.width > 0 && w.setup.min_size.height > 0) {
        const SIZE outer = outer_size(w.setup, w.setup.min_size, dpi_of(w.hwnd));
        reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = POINT{outer.cx, outer.cy};
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(w.hwnd, msg, wp, lp);
}

LRESULT CALLBACK WebView2Shell::Impl::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (auto* w = reinterpret_cast<ShellWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    return w->impl->on_message(*w, msg, wp, lp);
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace qor::platform
