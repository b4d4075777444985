#pragma once
// The UI thread on Win32: the thread that made this object runs the message
// loop; post() from any thread queues work for it, run in posting order.

#include <deque>
#include <functional>
#include <mutex>

#include <windows.h>

namespace qor::platform {

class UiThread {
 public:
  UiThread();
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Any thread. Work posted after the loop ended is dropped.
  void post(std::function<void()> work);
  // Runs the message loop until quit(); the exit code quit() was given.
  int run();
  // Any thread.
  void quit(int code = 0);
  // The hidden window (class "qor.ui-thread") that receives the posted work,
  // the session's end and a request to quit.
  HWND window() const { return window_; }
  // The user's session ends (log off, shut down): runs before the system
  // ends the process.
  std::function<void()> on_end_session;
  // Another program (the installer, the uninstaller) asks the host to quit
  // by closing this window: the host quits as from the tray's Quit.
  std::function<void()> on_close_request;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void drain();

  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
};

}  // namespace qor::platform
