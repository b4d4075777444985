// Start at sign-in in the user's registry: the Run value written with the
// quoted program and the sign-in argument, read back as the switch's state,
// Task Manager's "disabled" mark read as off and cleared by turning it on,
// and removal that succeeds when nothing is there.

#include <gtest/gtest.h>

#include <windows.h>

#include <array>

#include "windows/shell/autostart_entry.hpp"
#include "windows_harness.hpp"

namespace qor::platform {
namespace {

using testing::value_of;

class AutostartEntryTest : public ::testing::Test {
 protected:
  testing::ScratchKey key;
  const std::wstring kRun = key.path + L"\\Run";
  const std::wstring kApproved = key.path + L"\\StartupApproved\\Run";
  AutostartEntry entry{L"C:\\Users\\Ann Lee\\AppData\\Local\\Programs\\qor\\qor-desktop.exe", kRun, kApproved};

  // What Task Manager writes: a flag byte and the time of the change.
  void mark(BYTE flag) {
    std::array<BYTE, 12> data{flag};
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kApproved.c_str(), kRunValueName, REG_BINARY, data.data(),
                                static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
};

TEST_F(AutostartEntryTest, OnWritesTheQuotedProgramWithTheSignInArgumentAndOffRemovesIt) {
  ASSERT_EQ(entry.present().value(), false) << "nothing there yet";
  ASSERT_TRUE(entry.set(false)) << "removing what is not there succeeds";

  ASSERT_TRUE(entry.set(true));
  EXPECT_EQ(value_of(kRun, kRunValueName), L"\"C:\\Users\\Ann Lee\\AppData\\Local\\Programs\\qor\\qor-desktop.exe\" "
                                           L"--at-sign-in");
  EXPECT_EQ(entry.present().value(), true);

  ASSERT_TRUE(entry.set(false));
  EXPECT_EQ(value_of(kRun, kRunValueName), std::nullopt);
  EXPECT_EQ(entry.present().value(), false);
}

TEST_F(AutostartEntryTest, TurnedOffInTaskManagerReadsOffUntilTurnedOnHere) {
  ASSERT_TRUE(entry.set(true));
  mark(0x02);
  EXPECT_EQ(entry.present().value(), true) << "the mark Explorer writes for an enabled start";
  mark(0x03);
  EXPECT_EQ(entry.present().value(), false) << "disabled in Task Manager: the value stays, the start does not happen";

  ASSERT_TRUE(entry.set(true));
  EXPECT_EQ(entry.present().value(), true);
  DWORD size = 0;
  EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kApproved.c_str(), kRunValueName, RRF_RT_ANY, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND)
      << "the user's own on clears the earlier off";
}

TEST_F(AutostartEntryTest, ALongPathLosesItsLongPathPrefix) {
  AutostartEntry long_path(L"\\\\?\\C:\\qor\\qor-desktop.exe", kRun, kApproved);
  EXPECT_EQ(long_path.command_line(), L"\"C:\\qor\\qor-desktop.exe\" --at-sign-in");
}

}  // namespace
}  // namespace qor::platform
