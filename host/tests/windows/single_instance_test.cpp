// One host per user: the first claim runs the host, a later one hands its
// arguments over through the user's pipe.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "windows/shell/single_instance.hpp"
#include "windows_harness.hpp"

namespace qor::platform {
namespace {

// A name of the test's own, so a running host is never disturbed.
const std::string kApp = "app.qor.desktop.test-" + std::to_string(::GetCurrentProcessId());

struct Received {
  std::mutex m;
  std::vector<std::vector<std::string>> launches;
  SingleInstance::SecondLaunch handler() {
    return [this](std::vector<std::string> args) {
      std::lock_guard lock(m);
      launches.push_back(std::move(args));
    };
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return launches.size();
  }
};

TEST(WindowsSingleInstance, ALaterLaunchHandsItsArgumentsToTheRunningHost) {
  Received received;
  SingleInstance host(kApp, received.handler());
  ASSERT_EQ(host.claim({"qor-desktop.exe"}), SingleInstance::Role::running_host);
  const std::vector<std::vector<std::string>> launches = {
      {"C:\\qor\\qor-desktop.exe", "qor://pair?code=ab cd", "qor://pair?code=second"},
      {"C:\\qor\\qor-desktop.exe"},
      {"C:\\Users\\zoë\\qor-desktop.exe", "", "ünïcode"},
  };
  for (const auto& args : launches) {
    SingleInstance second(kApp, [](std::vector<std::string>) { ADD_FAILURE() << "a second launch received"; });
    EXPECT_EQ(second.claim(args), SingleInstance::Role::handed_over);
  }
  ASSERT_TRUE(qor::testing::eventually([&] { return received.count() == launches.size(); }));
  std::lock_guard lock(received.m);
  EXPECT_EQ(received.launches, launches);
}

TEST(WindowsSingleInstance, AfterTheHostEndsTheNextLaunchRunsTheHost) {
  Received received;
  {
    SingleInstance first(kApp, received.handler());
    ASSERT_EQ(first.claim({"a"}), SingleInstance::Role::running_host);
  }
  SingleInstance next(kApp, received.handler());
  EXPECT_EQ(next.claim({"b"}), SingleInstance::Role::running_host);
  EXPECT_EQ(received.count(), 0u);
}

TEST(WindowsSingleInstance, ASilentSenderIsDroppedAndLaterLaunchesStillArrive) {
  Received received;
  SingleInstance host(kApp, received.handler());
  ASSERT_EQ(host.claim({"a"}), SingleInstance::Role::running_host);
  const std::wstring pipe = L"\\\\.\\pipe\\" + instance_name(kApp);
  // Connects and then neither writes nor closes for longer than the host waits.
  HANDLE silent = ::CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE);
  std::thread later([] {
    SingleInstance second(kApp, nullptr);
    EXPECT_EQ(second.claim({"late", "qor://pair?code=x"}), SingleInstance::Role::handed_over);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  ::CloseHandle(silent);
  later.join();
  ASSERT_TRUE(qor::testing::eventually([&] { return received.count() == 1; }));
  std::lock_guard lock(received.m);
  EXPECT_EQ(received.launches[0], (std::vector<std::string>{"late", "qor://pair?code=x"}));
}

TEST(WindowsSingleInstance, ArgumentsPackAndUnpack) {
  const std::vector<std::vector<std::string>> cases = {{}, {"one"}, {"a", "", "b"}, {"x y", "qor://pair"}};
  for (const auto& args : cases) EXPECT_EQ(unpack_arguments(pack_arguments(args)), args);
}

TEST(WindowsSingleInstance, TheNameBelongsToTheUser) {
  const std::wstring name = instance_name("app.qor.desktop.host");
  EXPECT_TRUE(name.starts_with(L"app.qor.desktop.host-S-1-")) << "the user's security identifier";
  EXPECT_EQ(name, instance_name("app.qor.desktop.host"));
}

}  // namespace
}  // namespace qor::platform
