// The child process on Windows: piped streams, no console, only the streams
// inherited, the exit code reported, writes that never wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <sstream>

#include "shell/child_process.hpp"
#include "windows/win_security.hpp"
#include "windows/win_text.hpp"
#include "windows_harness.hpp"

namespace qor::shell {
namespace {

using qor::testing::contents;
using qor::testing::eventually;
using qor::testing::Runtime;
using qor::testing::scratch;

// Starts the test child from the tests' binary folder with the given arguments, keeping any
// environment settings already in launch; on failure it records the error text as a test failure
// and returns nullptr, so every caller must ASSERT_TRUE on the result before using it.
std::shared_ptr<ChildProcess> start(Runtime& rt, std::vector<std::string> args, LaunchSpec launch = {}) {
  launch.program = qor::testing::test_bin_dir() / QOR_TEST_CHILD;
  launch.args = std::move(args);
  auto child = ChildProcess::start(rt.io.get_executor(), launch);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return child ? std::move(child).value() : nullptr;
}

// Collects the child's whole standard output in 4096-byte reads, taking a read of zero bytes as
// the end of the stream.
asio::awaitable<std::string> read_all_stdout(std::shared_ptr<ChildProcess> c) {
  std::string all;
  std::array<char, 4096> buf;
  for (;;) {
    const std::size_t n = co_await c->read_stdout(buf);
    if (n == 0) co_return all;
    all.append(buf.data(), n);
  }
}

TEST(WindowsChildProcess, WritesNeverWaitForAChildThatStopsReadingAndTheQueueIsBounded) {
  Runtime rt;
  auto deaf = start(rt, {"sleep", "30000"});
  ASSERT_TRUE(deaf);
  const std::string frame(64 * 1024, 'f');
  std::size_t written = 0;
  // Writes 64 KiB frames while the total stays within kInputQueueLimit; the child only sleeps and
  // never reads, so once the pipe is full every further write must be queued instead of blocking
  // or failing.
  while (written + frame.size() <= ChildProcess::kInputQueueLimit) {
    ASSERT_TRUE(deaf->write(frame)) << "a full pipe must not fail or block a write";
    written += frame.size();
  }
  // The sleeping child drains nothing, so part of what was written is still held in the queue.
  EXPECT_GT(deaf->queued(), 0u);
  // The loop stopped because one more frame would pass the limit, so two more frames certainly do;
  // the write is refused with this text instead of being queued.
  const Status refused = deaf->write(frame + frame);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "vovi is not reading its input");
  // Wine leaves the console host of a child killed while it is still
  // starting running (and holding the test's output open); let it start.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  deaf->kill();
  // Killed from outside, the child reports std::nullopt from wait_exit rather than a code.
  EXPECT_EQ(rt.await(deaf->wait_exit()), std::nullopt) << "a killed child has no exit code of its own";
}

TEST(WindowsChildProcess, QueuedBytesReachTheChildWholeAndInOrder) {
  Runtime rt;
  const auto file = scratch(L"qor-child-order");
  auto slow = start(rt, {"cat", file.string(), "300"});
  ASSERT_TRUE(slow);
  std::string sent;
  for (int i = 0; i < 3000; ++i) {
    // Each piece is its index, a colon, i % 997 copies of a letter cycling through a to z, and a
    // newline, so pieces vary in length; for i = 27 that is "27:" followed by 27 'b's.
    const std::string piece = std::to_string(i) + ":" + std::string(static_cast<std::size_t>(i % 997), 'a' + i % 26) + "\n";
    ASSERT_TRUE(slow->write(piece));
    sent += piece;
  }
  // Polls until the queue is empty and the file is as long as what was sent, so the comparison
  // below never reads a file the child is still writing.
  ASSERT_TRUE(eventually([&] { return slow->queued() == 0 && contents(file).size() == sent.size(); }));
  // EXPECT_TRUE on == reports a mismatch without printing both texts, which here run to well over
  // a megabyte.
  EXPECT_TRUE(contents(file) == sent);
  slow->kill();
  rt.await(slow->wait_exit());
  std::filesystem::remove(file);
}

TEST(WindowsChildProcess, ExitCodeAndOutputAreReportedEvenWhileAHelperHoldsTheOutputOpen) {
  Runtime rt;
  auto child = start(rt, {"print", "before exit", "7", "helper"});
  ASSERT_TRUE(child);
  // Both the exit and the output are started before either is waited on, so they are awaited side
  // by side.
  auto exit_code = rt.start(child->wait_exit());
  auto output = rt.start(read_all_stdout(child));
  // The helper sleeps for 4 s.
  ASSERT_EQ(output.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "the read still waits for the helper";
  EXPECT_EQ(output.get(), "before exit");
  EXPECT_EQ(exit_code.get(), 7);
  EXPECT_TRUE(child->exited());
  // wait_exit may be awaited again after the exit and gives the same code.
  EXPECT_EQ(rt.await(child->wait_exit()), 7) << "asked again, the same code";
}

TEST(WindowsChildProcess, ArgumentsArriveExactlyAsGiven) {
  Runtime rt;
  // Spaces, embedded quotes, a trailing backslash, backslashes before a quote, an empty string and
  // non-ASCII letters; the child prints each argument back and it must match byte for byte.
  for (const std::string text : {"two words", "a \"quoted\" word", "trailing backslash\\", "back\\\\\"slash", "",
                                 "pâte à tartiner"}) {
    auto child = start(rt, {"print", text, "0"});
    ASSERT_TRUE(child);
    auto output = rt.start(read_all_stdout(child));
    EXPECT_EQ(output.get(), text);
    EXPECT_EQ(rt.await(child->wait_exit()), 0);
  }
}

TEST(WindowsChildProcess, VariablesAreSetAndLeftOutWhateverTheirCase) {
  Runtime rt;
  const auto file = scratch(L"qor-child-env");
  ::SetEnvironmentVariableW(L"QOR_ORIGIN", L"   ");
  ::SetEnvironmentVariableW(L"QOR_RELAY_URL", L"wss://inherited.test");
  LaunchSpec launch;
  // Names are given in a different case from the host's variables: the lower-case qor_relay_url
  // must replace the inherited QOR_RELAY_URL, and Qor_Origin must remove QOR_ORIGIN.
  launch.env = {{"qor_relay_url", "wss://given.test"}, {"QOR_DATA_DIR", "C:\\Users\\zoë\\qor"}};
  launch.unset = {"Qor_Origin"};
  auto child = start(rt, {"env", file.string()}, launch);
  ASSERT_TRUE(child);
  EXPECT_EQ(rt.await(child->wait_exit()), 0);
  ::SetEnvironmentVariableW(L"QOR_ORIGIN", nullptr);
  ::SetEnvironmentVariableW(L"QOR_RELAY_URL", nullptr);
  // The child has written its environment as name=value lines, which the searches below rely on.
  const std::string seen = contents(file);
  EXPECT_EQ(seen.find("QOR_ORIGIN="), std::string::npos);
  // The child sees the given spelling of the name and the given value, not the inherited one.
  EXPECT_NE(seen.find("qor_relay_url=wss://given.test\n"), std::string::npos);
  EXPECT_NE(seen.find("QOR_DATA_DIR=C:\\Users\\zoë\\qor\n"), std::string::npos);
  EXPECT_EQ(seen.find("inherited"), std::string::npos);
  EXPECT_NE(seen.find("PATH="), std::string::npos) << "the rest of the host's environment is passed on";
  std::filesystem::remove(file);
}

TEST(WindowsChildProcess, InheritsOnlyItsStreamsAndHasNoConsole) {
  Runtime rt;
  const auto file = scratch(L"qor-child-probe");
  // A handle the host made inheritable for some other purpose.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // An inheritable manual-reset event; its numeric handle value is passed to the child, which
  // reports whether that handle is open in its own process.
  HANDLE stray = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(stray, nullptr);
  auto child = start(rt, {"probe", file.string(), std::to_string(reinterpret_cast<std::uintptr_t>(stray))});
  ASSERT_TRUE(child);
  EXPECT_EQ(rt.await(child->wait_exit()), 0);
  EXPECT_EQ(contents(file), "inherited=no console=no");
  ::CloseHandle(stray);
  std::filesystem::remove(file);
}

TEST(WindowsChildProcess, StartsInItsOwnFolderWhereverTheHostWasStarted) {
  Runtime rt;
  const auto file = scratch(L"qor-child-cwd");
  const auto elsewhere = scratch(L"qor-host-cwd");
  std::filesystem::create_directories(elsewhere);
  const auto before = std::filesystem::current_path();
  // The host's current folder is changed only around the start and restored at once, so the
  // child's folder cannot come from the host's.
  std::filesystem::current_path(elsewhere);
  auto child = start(rt, {"cwd", file.string()});
  std::filesystem::current_path(before);
  ASSERT_TRUE(child);
  EXPECT_EQ(rt.await(child->wait_exit()), 0);
  // The child wrote its current folder into the file; it must be the tests' binary folder.
  EXPECT_EQ(std::filesystem::path(contents(file)), qor::testing::test_bin_dir());
  std::filesystem::remove(file);
  std::filesystem::remove_all(elsewhere);
}

// The three pipes are named by chance, not by the host's process id and a
// count, and only this user (and the system) may open them.
TEST(WindowsChildProcess, ItsPipesHaveUnguessableNamesAndAreForThisUserAlone) {
  Runtime rt;
  const auto file = scratch(L"qor-child-pipes");
  std::set<std::string> names;
  for (int run = 0; run < 2; ++run) {
    auto child = start(rt, {"pipes", file.string()});
    ASSERT_TRUE(child);
    EXPECT_EQ(rt.await(child->wait_exit()), 0);
    std::istringstream lines(contents(file));
    std::string name, acl;
    int streams = 0;
    // The child writes one name and one access list in SDDL text per pipe, read here pair by pair.
    while (lines >> name >> acl) {
      ++streams;
      names.insert(name);
      // "\qor-child-" and 128 bits of chance, nothing of the host's process id or a count.
      const std::string prefix = "\\qor-child-";
      EXPECT_TRUE(name.starts_with(prefix)) << name;
      // std::min keeps substr from throwing when a name is shorter than the prefix; the
      // starts_with check has already reported that case.
      const std::string chance = name.substr(std::min(prefix.size(), name.size()));
      EXPECT_EQ(chance.size(), 32u) << name;
      EXPECT_EQ(chance.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
      // "D:P" marks a protected DACL, one that takes no entries from its parent.
      EXPECT_TRUE(acl.starts_with("D:P")) << "nothing inherited widens it: " << acl;
      // No entry may be granted to the SDDL aliases for Everyone, Authenticated Users, Built-in
      // Users, Anonymous or Interactive Users.
      for (const char* anyone : {";WD)", ";AU)", ";BU)", ";AN)", ";IU)"}) {
        EXPECT_EQ(acl.find(anyone), std::string::npos) << acl;
      }
      EXPECT_NE(acl.find(win::narrow(win::user_sid_text())), std::string::npos) << acl;
    }
    EXPECT_EQ(streams, 3);
  }
  // Two runs of three pipes make six names in the set; any repeated name would leave fewer.
  EXPECT_EQ(names.size(), 6u) << "every pipe its own name";
  std::filesystem::remove(file);
}

TEST(WindowsChildProcess, AMissingProgramFailsWithTheSystemsText) {
  Runtime rt;
  LaunchSpec launch;
  launch.program = qor::testing::test_bin_dir() / "no-such-vovi.exe";
  auto child = ChildProcess::start(rt.io.get_executor(), launch);
  ASSERT_FALSE(child);
  // The error starts with the program's file name and ": ", followed by the system's text.
  EXPECT_NE(child.error().find("no-such-vovi.exe: "), std::string::npos) << child.error();
}

TEST(WindowsChildProcess, ExecutableDirIsTheTestsOwnFolder) {
  EXPECT_EQ(executable_dir(), qor::testing::test_bin_dir());
}

}  // namespace
}  // namespace qor::shell
