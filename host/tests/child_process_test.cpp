/*
 * Tests ChildProcess by running short /bin/sh scripts on a test Runtime. The tests cover writes
 * that queue instead of blocking and are refused past the queue limit, and queued bytes arriving
 * intact. They also check that exit ends stdout reads even while a background helper holds the
 * pipe, and that the launch environment's overrides and removals apply. Output the child writes to
 * a file is read back with contents.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link_harness.hpp"
#include "shell/child_process.hpp"

namespace qor::shell {
namespace {

using qor::testing::eventually;
using qor::testing::Runtime;

std::filesystem::path scratch_file(const std::string& name) {
  // The process id in the name keeps concurrent runs apart, and a stale file left by an earlier
  // run is removed first.
  auto p = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove(p);
  return p;
}

std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The helper uses EXPECT rather than ASSERT because it returns a value.
std::shared_ptr<ChildProcess> start(Runtime& rt, const std::string& script, LaunchSpec launch = {}) {
  launch.program = "/bin/sh";
  launch.args = {"-c", script};
  auto child = ChildProcess::start(rt.io.get_executor(), launch);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return std::move(child).value();
}

TEST(ChildProcess, WritesNeverWaitForAChildThatStopsReadingAndTheQueueIsBounded) {
  Runtime rt;
  // This child never reads its standard input, so the pipe fills and later writes stay queued.
  auto deaf = start(rt, "exec sleep 30");
  const std::string frame(64 * 1024, 'f');
  std::size_t written = 0;
  // Fills the queue with 64 KiB frames up to kInputQueueLimit without going over. A following
  // write of two frames must then exceed the limit and be refused with the queue's message instead
  // of blocking.
  while (written + frame.size() <= ChildProcess::kInputQueueLimit) {
    ASSERT_TRUE(deaf->write(frame)) << "a full pipe must not fail or block a write";
    written += frame.size();
  }
  EXPECT_GT(deaf->queued(), 0u);
  const Status refused = deaf->write(frame + frame);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "vovi is not reading its input");
  deaf->kill();
  // A killed child reports no exit code.
  EXPECT_EQ(rt.await(deaf->wait_exit()), std::nullopt);
}

TEST(ChildProcess, QueuedBytesReachTheChildWholeAndInOrder) {
  Runtime rt;
  const auto file = scratch_file("qor-child-order");
  // Reads nothing for a while, so most writes are queued first.
  auto slow = start(rt, "sleep 0.3; exec cat >" + file.string());
  std::string sent;
  for (int i = 0; i < 3000; ++i) {
    // Each piece carries its index and between 0 and 996 fill bytes, so a lost, split or reordered
    // write shows up in the comparison.
    const std::string piece = std::to_string(i) + ":" + std::string(static_cast<std::size_t>(i % 997), 'a' + i % 26) + "\n";
    ASSERT_TRUE(slow->write(piece));
    sent += piece;
  }
  // Waits until both the queue is drained and the file has its full length, since cat may still be
  // writing after the queue empties.
  ASSERT_TRUE(eventually([&] { return slow->queued() == 0 && contents(file).size() == sent.size(); }));
  EXPECT_TRUE(contents(file) == sent);
  slow->kill();
  std::filesystem::remove(file);
}

TEST(ChildProcess, ExitEndsReadsEvenWhileAHelperHoldsTheOutputOpen) {
  Runtime rt;
  // The helper inherits standard output and outlives the child.
  auto child = start(rt, "sleep 8 & printf 'before exit'; exit 7");
  auto exit_code = rt.start(child->wait_exit());
  // Reads stdout until a zero-length read. That end must come from the child's exit, because the
  // background sleep keeps the pipe open for eight seconds.
  auto output = rt.start([](std::shared_ptr<ChildProcess> c) -> asio::awaitable<std::string> {
    std::string all;
    std::array<char, 4096> buf;
    for (;;) {
      const std::size_t n = co_await c->read_stdout(buf);
      if (n == 0) co_return all;
      all.append(buf.data(), n);
    }
  }(child));
  // Five seconds is less than the helper's eight, so a read that waited for the pipe to close
  // would time out here.
  ASSERT_EQ(output.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the read still waits for the helper";
  EXPECT_EQ(output.get(), "before exit") << "what the child wrote before it ended is still read";
  EXPECT_EQ(exit_code.get(), 7);
  EXPECT_TRUE(child->exited());
  // After the exit has been seen, wait_exit returns the same stored code again.
  EXPECT_EQ(rt.await(child->wait_exit()), 7) << "asked again, the same code";
}

TEST(ChildProcess, VariablesLeftOutAreNotInheritedEither) {
  Runtime rt;
  const auto file = scratch_file("qor-child-env");
  ::setenv("QOR_ORIGIN", "   ", 1);
  ::setenv("QOR_RELAY_URL", "wss://inherited.test", 1);
  // launch.env overrides an inherited variable, and launch.unset removes one, even one whose value
  // is only spaces.
  LaunchSpec launch;
  launch.env = {{"QOR_RELAY_URL", "wss://given.test"}};
  launch.unset = {"QOR_ORIGIN"};
  auto child = start(rt, "env >" + file.string(), launch);
  EXPECT_EQ(rt.await(child->wait_exit()), 0);
  ::unsetenv("QOR_ORIGIN");
  ::unsetenv("QOR_RELAY_URL");
  const std::string seen = contents(file);
  EXPECT_EQ(seen.find("QOR_ORIGIN="), std::string::npos);
  EXPECT_NE(seen.find("QOR_RELAY_URL=wss://given.test\n"), std::string::npos);
  // No trace of the inherited relay value may remain beside the given one.
  EXPECT_EQ(seen.find("inherited"), std::string::npos);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace qor::shell
