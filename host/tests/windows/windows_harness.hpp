#pragma once
// What the Windows suites share: a runtime on its own thread, polling, and
// scratch files in the test's temporary folder.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace qor::testing {

class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(io)), thread_([this] { io.run(); }) {}
  ~Runtime() {
    io.stop();
    thread_.join();
  }
  template <class T>
  T await(asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future).get();
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future);
  }

  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds within = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

inline std::filesystem::path scratch(const std::wstring& name) {
  auto p = std::filesystem::temp_directory_path() / (name + L"-" + std::to_wstring(::GetCurrentProcessId()));
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  return p;
}

inline std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns the UI thread's messages until the condition holds.
inline bool pump_until(const std::function<bool()>& condition, int millis = 5000) {
  const DWORD until = ::GetTickCount() + static_cast<DWORD>(millis);
  while (::GetTickCount() < until) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (condition()) return true;
    ::Sleep(5);
  }
  return condition();
}

// The test executable's folder, where the helper programs are.
inline std::filesystem::path test_bin_dir() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

}  // namespace qor::testing
