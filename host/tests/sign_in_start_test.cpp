// Start at sign-in: turned on once, at the first sight of a paired device,
// never against the user's own choice; the switch's two commands; and the
// Linux autostart entry they write.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "command_harness.hpp"
#include "lib/commands.hpp"
#include "lib/sign_in_start.hpp"
#include "linux/shell/autostart_entry.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

struct FakeEntry : os::SignInEntry {
  bool on = false;
  bool failing = false;
  int writes = 0;
  Result<bool> present() const override { return on; }
  Status set(bool want) override {
    if (failing) return fail("the disk is full");
    ++writes;
    on = want;
    return {};
  }
};

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("qor-sign-in-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Scratch() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  fs::path state() const { return dir / "data" / "sign-in-start.json"; }
};

TEST(SignInStart, TurnedOnAtTheFirstPairingOnlyAndNeverAgainstTheUser) {
  Scratch s;
  FakeEntry entry;
  {
    SignInStart start(entry, s.state());
    start.saw_pairing(false);
    EXPECT_EQ(entry.writes, 0) << "not paired yet";
    start.saw_pairing(true);
    EXPECT_TRUE(entry.on);
    // The user turns it off; the next documents, and the next run's, leave it off.
    ASSERT_TRUE(start.set_by_user(false));
    start.saw_pairing(true);
  }
  SignInStart next_run(entry, s.state());
  next_run.saw_pairing(true);
  EXPECT_FALSE(entry.on);
  EXPECT_EQ(entry.writes, 2);

  // Off before the device was ever paired: pairing does not turn it on.
  Scratch s2;
  FakeEntry fresh;
  SignInStart early(fresh, s2.state());
  ASSERT_TRUE(early.set_by_user(false));
  early.saw_pairing(true);
  EXPECT_FALSE(fresh.on);
  // And the user can still turn it on.
  EXPECT_EQ(*early.set_by_user(true), true);
  EXPECT_TRUE(fresh.on);
}

TEST(SignInStart, AFailedWriteIsTheUsersToSeeAndPairingTriesAgainNextRun) {
  Scratch s;
  FakeEntry entry;
  entry.failing = true;
  {
    SignInStart start(entry, s.state());
    start.saw_pairing(true);
    const auto r = start.set_by_user(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the disk is full");
  }
  entry.failing = false;
  SignInStart next_run(entry, s.state());
  next_run.saw_pairing(true);
  EXPECT_TRUE(entry.on) << "a pairing whose entry could not be written is not remembered as seen";

  // An unreadable state file starts from nothing rather than failing.
  Scratch s2;
  fs::create_directories(s2.state().parent_path());
  std::ofstream(s2.state()) << "{not json";
  FakeEntry other;
  SignInStart garbled(other, s2.state());
  garbled.saw_pairing(true);
  EXPECT_TRUE(other.on);
}

using SignInCommands = testing::CommandHarness;

TEST_F(SignInCommands, TheSwitchReadsAndChangesTheEntry) {
  EXPECT_EQ(run("qor_sign_in_start_get").error(), "start at sign-in is not available here");
  Scratch s;
  FakeEntry entry;
  SignInStart start(entry, s.state());
  table = commands::host_commands(&start);
  EXPECT_EQ(*run("qor_sign_in_start_get"), (json{{"on", false}}));
  EXPECT_EQ(*run("qor_sign_in_start_set", {{"on", true}}), (json{{"on", true}}));
  EXPECT_TRUE(entry.on);
  EXPECT_FALSE(run("qor_sign_in_start_set", {{"on", "yes"}}));
  EXPECT_FALSE(run("qor_sign_in_start_set"));
  entry.failing = true;
  EXPECT_EQ(run("qor_sign_in_start_set", {{"on", false}}).error(), "the disk is full");
  EXPECT_TRUE(entry.on);
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AutostartEntry, WrittenNamedAfterTheDesktopEntryStartingThisProgramAtSignIn) {
  Scratch s;
  platform::AutostartEntry entry(s.dir / "autostart", "app.qor.desktop.host", "/opt/my apps/qor \"x\"/qor-desktop");
  EXPECT_EQ(entry.file(), s.dir / "autostart" / "app.qor.desktop.host.desktop");
  EXPECT_EQ(*entry.present(), false);
  EXPECT_TRUE(entry.set(false)) << "removing what is not there";
  ASSERT_TRUE(entry.set(true));
  EXPECT_EQ(*entry.present(), true);
  const std::string text = read(entry.file());
  EXPECT_NE(text.find("\nExec=env Malloc=1 \"/opt/my apps/qor \\\\\"x\\\\\"/qor-desktop\" --at-sign-in\n"), std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  // A desktop's own off switch in the entry reads as off.
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::ofstream(entry.file()) << "[Desktop Entry]\nType=Application\n" << off << "\n";
    EXPECT_EQ(*entry.present(), false) << off;
  }
  ASSERT_TRUE(entry.set(false));
  EXPECT_FALSE(fs::exists(entry.file()));
  EXPECT_EQ(*entry.present(), false);

  EXPECT_EQ(platform::installed_command(s.dir / "qor-desktop"), s.dir / "qor-desktop");
}

}  // namespace
}  // namespace qor
