#include "windows/shell/webview2_shell.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "windows/shell/engine.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {

struct WebView2Shell::Window {
  WebView2Shell* shell = nullptr;
  shell::WindowSpec spec;
  HWND hwnd = nullptr;
};

struct WebView2Shell::Webview {
  shell::WebviewSpec spec;
  bool visible = true;
  std::string url;
  // The engine's place when it cannot run: the user reads why there.
  HWND notice = nullptr;
};

namespace {

constexpr const wchar_t* kWindowClass = L"qor.window";

int scaled(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / 96.0)); }
double unscaled(int physical, UINT dpi) { return physical * 96.0 / dpi; }

DWORD style_of(const shell::WindowSpec& spec) {
  // A utility window keeps its size: no resizing frame, no minimise or maximise.
  return spec.utility ? (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU) : WS_OVERLAPPEDWINDOW;
}
DWORD ex_style_of(const shell::WindowSpec& spec) { return spec.utility ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW; }

// The outer size for a client area, at the DPI where the window goes.
SIZE outer_size(const shell::WindowSpec& spec, UINT dpi) {
  RECT r{0, 0, scaled(spec.size.width, dpi), scaled(spec.size.height, dpi)};
  ::AdjustWindowRectExForDpi(&r, style_of(spec), FALSE, ex_style_of(spec), dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

UINT system_dpi() {
  const UINT dpi = ::GetDpiForSystem();
  return dpi == 0 ? 96 : dpi;
}

}  // namespace

std::wstring engine_missing_text() {
  return L"qor needs the Microsoft Edge WebView2 Runtime to show this window.\r\n\r\n"
         L"Install the Evergreen WebView2 Runtime from "
         L"https://developer.microsoft.com/microsoft-edge/webview2/ and start qor again.\r\n\r\n"
         L"qor keeps running in the notification area meanwhile.";
}

WebView2Shell::WebView2Shell() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WebView2Shell::proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
  wc.lpszClassName = kWindowClass;
  ::RegisterClassExW(&wc);  // a second shell finds it registered: safe to go on

  // Without the engine nothing can show the pages; the host goes on with its
  // tray, its daemon and its services, and each window says why it is empty.
  if (Status started = create_environment(std::nullopt, L"", [](Result<win::Com<ICoreWebView2Environment>>) {});
      !started) {
    engine_missing_ = started.error();
  } else {
    engine_missing_ = "the pages are not wired to the WebView2 engine in this build";
  }
  log::error("qor cannot show its windows' pages: " + *engine_missing_);
}

WebView2Shell::~WebView2Shell() {
  for (auto& [label, w] : windows_) {
    if (w->hwnd != nullptr) {
      ::SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
      ::DestroyWindow(w->hwnd);
    }
  }
}

UINT WebView2Shell::dpi_of(HWND window) {
  const UINT dpi = window != nullptr ? ::GetDpiForWindow(window) : 0;
  return dpi == 0 ? system_dpi() : dpi;
}

WebView2Shell::Window* WebView2Shell::find_window(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WebView2Shell::Webview* WebView2Shell::find_view(std::string_view label) const {
  const auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

HWND WebView2Shell::window_handle(std::string_view label) const {
  const Window* w = find_window(label);
  return w == nullptr ? nullptr : w->hwnd;
}

bool WebView2Shell::is_window_visible(std::string_view label) const {
  const HWND h = window_handle(label);
  return h != nullptr && ::IsWindowVisible(h);
}

Status WebView2Shell::create_window(const shell::WindowSpec& setup) {
  if (find_window(setup.label) != nullptr) return fail("a window labelled `" + setup.label + "` already exists");
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->spec = setup;
  const UINT dpi = system_dpi();
  const SIZE outer = outer_size(setup, dpi);
  w->hwnd = ::CreateWindowExW(ex_style_of(setup), kWindowClass, win::widen(setup.title).c_str(), style_of(setup),
                              CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (w->hwnd == nullptr) return fail("could not create the window: " + win::last_error_text());
  ::SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w.get()));
  // Created at the system's DPI; once on its monitor, sized for that one.
  if (const UINT here = dpi_of(w->hwnd); here != dpi) {
    const SIZE fitted = outer_size(setup, here);
    ::SetWindowPos(w->hwnd, nullptr, 0, 0, fitted.cx, fitted.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Window& made = *w;
  windows_.emplace(setup.label, std::move(w));
  if (setup.visible) ::ShowWindow(made.hwnd, SW_SHOWNORMAL);
  return {};
}

bool WebView2Shell::has_window(std::string_view label) const { return find_window(label) != nullptr; }

Status WebView2Shell::add_webview(shell::WebviewSpec setup) {
  Window* w = find_window(setup.window);
  if (w == nullptr) return fail("no window labelled `" + setup.window + "`");
  if (find_view(setup.label) != nullptr) return fail("a webview labelled `" + setup.label + "` already exists");
  auto v = std::make_unique<Webview>();
  v->url = setup.url;
  v->spec = std::move(setup);
  if (engine_missing_) {
    v->notice = ::CreateWindowExW(0, L"STATIC", engine_missing_text().c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0,
                                  1, 1, w->hwnd, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(v->notice, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  }
  const std::string label = v->spec.label;
  views_.emplace(label, std::move(v));
  lay_out(*w);
  return {};
}

bool WebView2Shell::has_webview(std::string_view label) const { return find_view(label) != nullptr; }

Status WebView2Shell::navigate(std::string_view webview, const std::string& url) {
  Webview* v = find_view(webview);
  if (v == nullptr) return fail("no webview labelled `" + std::string(webview) + "`");
  v->url = url;
  return {};
}

Status WebView2Shell::evaluate(std::string_view webview, const std::string&) {
  if (find_view(webview) == nullptr) return fail("no webview labelled `" + std::string(webview) + "`");
  return {};
}

std::optional<std::string> WebView2Shell::current_url(std::string_view webview) const {
  const Webview* v = find_view(webview);
  if (v == nullptr) return std::nullopt;
  return v->url;
}

void WebView2Shell::set_bounds(std::string_view webview, shell::Bounds bounds) {
  Webview* v = find_view(webview);
  if (v == nullptr) return;
  v->spec.bounds = bounds;
  if (Window* w = find_window(v->spec.window)) lay_out(*w);
}

void WebView2Shell::set_visible(std::string_view webview, bool visible) {
  Webview* v = find_view(webview);
  if (v == nullptr) return;
  v->visible = visible;
  if (Window* w = find_window(v->spec.window)) lay_out(*w);
}

void WebView2Shell::lay_out(Window& w) {
  RECT client{};
  ::GetClientRect(w.hwnd, &client);
  const UINT dpi = dpi_of(w.hwnd);
  for (auto& [label, v] : views_) {
    if (v->spec.window != w.spec.label || v->notice == nullptr) continue;
    RECT r{scaled(v->spec.bounds.x, dpi), scaled(v->spec.bounds.y, dpi),
           scaled(v->spec.bounds.x + v->spec.bounds.width, dpi), scaled(v->spec.bounds.y + v->spec.bounds.height, dpi)};
    if (v->spec.fill_window) r = client;
    // The notice keeps a margin from the window's edges.
    const int margin = scaled(16, dpi);
    ::SetWindowPos(v->notice, nullptr, r.left + margin, r.top + margin, std::max(1L, r.right - r.left - 2 * margin),
                   std::max(1L, r.bottom - r.top - 2 * margin), SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(v->notice, v->visible ? SW_SHOWNA : SW_HIDE);
  }
}

void WebView2Shell::show_window(std::string_view label) {
  if (Window* w = find_window(label)) ::ShowWindow(w->hwnd, SW_SHOW);
}

void WebView2Shell::unminimise_window(std::string_view label) {
  if (Window* w = find_window(label); w != nullptr && ::IsIconic(w->hwnd)) ::ShowWindow(w->hwnd, SW_RESTORE);
}

void WebView2Shell::focus_window(std::string_view label) {
  if (Window* w = find_window(label)) ::SetForegroundWindow(w->hwnd);
}

std::optional<shell::Size> WebView2Shell::client_size(std::string_view label) const {
  const Window* w = find_window(label);
  if (w == nullptr) return std::nullopt;
  RECT r{};
  if (!::GetClientRect(w->hwnd, &r)) return std::nullopt;
  const UINT dpi = dpi_of(w->hwnd);
  return shell::Size{unscaled(r.right - r.left, dpi), unscaled(r.bottom - r.top, dpi)};
}

LRESULT WebView2Shell::on_message(Window& w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      // The main window and the sheet hide rather than close.
      if (close_hook_ && close_hook_(w.spec.label)) {
        ::ShowWindow(w.hwnd, SW_HIDE);
        return 0;
      }
      break;
    case WM_SIZE:
      lay_out(w);
      if (w.spec.on_resize) w.spec.on_resize();
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(w.hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      const UINT dpi = dpi_of(w.hwnd);
      if (w.spec.min_size.width > 0 && w.spec.min_size.height > 0) {
        shell::WindowSpec min = w.spec;
        min.size = w.spec.min_size;
        const SIZE outer = outer_size(min, dpi);
        info->ptMinTrackSize = POINT{outer.cx, outer.cy};
      }
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(w.hwnd, msg, wp, lp);
}

LRESULT CALLBACK WebView2Shell::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (auto* w = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    return w->shell->on_message(*w, msg, wp, lp);
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace qor::platform
