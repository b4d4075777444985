#pragma once
// What the Windows suites share: a runtime on its own thread, polling, and
// scratch files in the test's temporary folder.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// A string value under HKEY_CURRENT_USER, as the registry holds it.
inline std::optional<std::wstring> value_of(const std::wstring& key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, value.data(), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

// A key under HKEY_CURRENT_USER of this test alone, removed with it: ctest runs
// each test as a process of its own, side by side in one Wine prefix, so a
// key two tests shared would be emptied under one by the other's ending.
class ScratchKey {
 public:
  ScratchKey() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    path = L"Software\\qor-tests\\" + std::wstring(name.begin(), name.end());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  }
  ~ScratchKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  std::wstring path;
};

// The test executable's folder, where the helper programs are.
inline std::filesystem::path test_bin_dir() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

}  // namespace qor::testing
