// One host per user: the first claim runs the host, a later one hands its
// arguments over through the user's pipe.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "windows/shell/single_instance.hpp"
#include "windows/win_handle.hpp"
#include "windows/win_security.hpp"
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
  EXPECT_TRUE(host.listening());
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

// Another user's program could serve the pipe's name before the host does.
// Wine has one user, so the later launch names another user, or another
// session, as its own: the real check reads the serving process's token.
TEST(WindowsSingleInstance, ALaterLaunchHandsNothingToAHostOfAnotherUserOrSession) {
  Received received;
  SingleInstance host(kApp, received.handler());
  ASSERT_EQ(host.claim({"a"}), SingleInstance::Role::running_host);
  const auto me = win::own_identity();
  ASSERT_TRUE(me);
  win::ProcessIdentity system_user = *me;
  system_user.user_sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};  // S-1-5-18, the system's own account
  win::ProcessIdentity other_session = *me;
  other_session.session += 1;
  for (const auto& caller : {system_user, other_session}) {
    SingleInstance second(kApp, nullptr, caller);
    EXPECT_EQ(second.claim({"b", "qor://pair?code=x"}), SingleInstance::Role::failed);
  }
  SingleInstance same(kApp, nullptr, *me);
  EXPECT_EQ(same.claim({"c"}), SingleInstance::Role::handed_over);
  ASSERT_TRUE(qor::testing::eventually([&] { return received.count() == 1; }));
  std::lock_guard lock(received.m);
  EXPECT_EQ(received.launches[0], std::vector<std::string>{"c"}) << "the refused launches never arrived";
}

// A host that takes the arguments and never answers: the later launch gives
// up on its own rather than waiting for the pipe to close.
TEST(WindowsSingleInstance, ALaterLaunchGivesUpOnAHostThatNeverAcknowledges) {
  const std::wstring name = instance_name(kApp);
  win::Handle taken(::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str()));
  ASSERT_TRUE(taken);
  win::Handle pipe(::CreateNamedPipeW((L"\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 64, 64 * 1024, 0, nullptr));
  ASSERT_TRUE(pipe);
  std::atomic<bool> launch_ended{false};
  std::atomic<bool> ended_while_held{false};
  std::thread mute_host([&] {
    ::ConnectNamedPipe(pipe.get(), nullptr);
    char buf[256];
    DWORD n = 0;
    ::ReadFile(pipe.get(), buf, sizeof buf, &n, nullptr);
    // Holds the connection open, unanswered, for far longer than a launch waits.
    for (int i = 0; i < 600 && !launch_ended; ++i) ::Sleep(50);
    ended_while_held = launch_ended.load();
    ::DisconnectNamedPipe(pipe.get());
  });
  SingleInstance second(kApp, nullptr);
  EXPECT_EQ(second.claim({"b"}), SingleInstance::Role::failed);
  launch_ended = true;
  mute_host.join();
  EXPECT_TRUE(ended_while_held) << "the launch waited until the host let go";
}

TEST(WindowsSingleInstance, AHostWhoseNameIsTakenStillRunsAndKnowsItCannotHear) {
  win::Handle squatter(::CreateNamedPipeW((L"\\\\.\\pipe\\" + instance_name(kApp)).c_str(), PIPE_ACCESS_DUPLEX,
                                          PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr));
  ASSERT_TRUE(squatter);
  SingleInstance host(kApp, nullptr);
  EXPECT_EQ(host.claim({"a"}), SingleInstance::Role::running_host);
  EXPECT_FALSE(host.listening());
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
