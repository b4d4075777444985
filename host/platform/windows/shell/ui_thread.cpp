#include "windows/shell/ui_thread.hpp"

namespace qor::platform {
namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr const wchar_t* kClass = L"qor.ui-thread";

}  // namespace

UiThread::UiThread() : thread_id_(::GetCurrentThreadId()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &UiThread::proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  ::RegisterClassExW(&wc);  // a second UiThread finds the class registered: safe to go on
  // A hidden top-level window: the session's end is told to top-level windows only.
  window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"qor", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                              nullptr);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

UiThread::~UiThread() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  if (window_ != nullptr) ::DestroyWindow(window_);
}

void UiThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    const bool wake = queue_.empty();
    queue_.push_back(std::move(work));
    if (!wake) return;
  }
  // One message per batch: the queue, not the system's message queue with
  // its limit of ten thousand, holds what waits.
  ::PostMessageW(window_, kRunPosted, 0, 0);
}

void UiThread::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (auto& work : batch) work();
}

int UiThread::run() {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  return static_cast<int>(msg.wParam);
}

void UiThread::quit(int code) {
  if (::GetCurrentThreadId() == thread_id_) {
    ::PostQuitMessage(code);
  } else {
    ::PostThreadMessageW(thread_id_, WM_QUIT, static_cast<WPARAM>(code), 0);
  }
}

LRESULT CALLBACK UiThread::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunPosted) {
    if (auto* self = reinterpret_cast<UiThread*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->drain();
    return 0;
  }
  if (msg == WM_QUERYENDSESSION) return TRUE;
  // Never the default course, which would destroy the window and leave the
  // host running deaf.
  if (msg == WM_CLOSE) {
    auto* self = reinterpret_cast<UiThread*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && self->on_close_request) self->on_close_request();
    return 0;
  }
  if (msg == WM_ENDSESSION && wp != 0) {
    auto* self = reinterpret_cast<UiThread*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && self->on_end_session) self->on_end_session();
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace qor::platform
