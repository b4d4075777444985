/*
 * These tests drive sidecar::Vovi, which sends numbered calls to a child process and holds each
 * caller until answer(id, ...) settles it, the wait times out, drain() fails it, or stop() ends
 * the child. The child started by sink() reads and discards everything it is sent, so answers only
 * ever come from the test calling answer() itself. Ids count from 1 in call order and are never
 * handed out again. Runtime runs the asio loop on its own thread: await blocks for a result, start
 * returns a future, and eventually polls a condition.
 */
#include <gtest/gtest.h>

#include <future>

#include "link_harness.hpp"
#include "sidecar/vovi.hpp"

namespace qor::sidecar {
namespace {

using namespace std::chrono_literals;
using qor::testing::eventually;
using qor::testing::Runtime;

// A child that swallows whatever the host writes.
std::shared_ptr<shell::ChildProcess> sink(Runtime& rt) {
  // The shell's cat drains stdin into /dev/null, so writes to the child succeed but it never
  // replies.
  auto child = shell::ChildProcess::start(rt.io.get_executor(), {"/bin/sh", {"-c", "cat >/dev/null"}, {}});
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return std::move(child).value();
}

TEST(Vovi, CallWhileDownFailsAtOnceAndLeavesNothingWaiting) {
  Runtime rt;
  Vovi vovi;
  // No fill() has happened, so the call fails at once instead of waiting for an answer.
  const Answer a = rt.await(vovi.call("state.get", nlohmann::json::object()));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "vovi is not running");
  EXPECT_EQ(vovi.pending_count(), 0u);
}

TEST(Vovi, ConcurrentCallsGetTheirOwnAnswersInAnyOrder) {
  Runtime rt;
  Vovi vovi;
  vovi.fill(sink(rt));
  auto first = rt.start(vovi.call("a", nlohmann::json::object()));
  auto second = rt.start(vovi.call("b", nlohmann::json::object()));
  // Answers for ids that are not pending are dropped, so both calls must be registered before the
  // test answers them.
  ASSERT_TRUE(eventually([&] { return vovi.pending_count() == 2; }));
  // Id 2 is the second call started. Answering it first shows each answer goes to its own id, not
  // to whichever call waits longest.
  vovi.answer(2, std::string("\"for b\""));
  vovi.answer(1, fail("no such task"));
  const Answer b = second.get();
  const Answer a = first.get();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, "\"for b\"");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "no such task");
  vovi.stop();
}

TEST(Vovi, LateAndUnknownAnswersAreDropped) {
  Runtime rt;
  // A 50ms default wait, so a call that gets no answer fails quickly with the method name in its
  // error.
  Vovi vovi(50ms);
  vovi.fill(sink(rt));
  const Answer a = rt.await(vovi.call("state.get", nlohmann::json::object()));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "vovi did not answer state.get");
  EXPECT_EQ(vovi.pending_count(), 0u);
  // Id 1 has already timed out and id 77 was never issued; both answers are ignored.
  vovi.answer(1, std::string("{}"));
  vovi.answer(77, std::string("{}"));
  EXPECT_EQ(vovi.pending_count(), 0u);
  // Ids are never reused: the next call is 2, and an answer to it still lands.
  auto next = rt.start(vovi.call("x", nlohmann::json::object(), 5s));
  ASSERT_TRUE(eventually([&] { return vovi.pending_count() == 1; }));
  vovi.answer(2, std::string("true"));
  EXPECT_EQ(next.get().value(), "true");
  vovi.stop();
}

TEST(Vovi, WaitingCallsFailWithRestartedWhenDrained) {
  Runtime rt;
  Vovi vovi;
  vovi.fill(sink(rt));
  auto waiting = rt.start(vovi.call("pairing.start", nlohmann::json::object()));
  ASSERT_TRUE(eventually([&] { return vovi.pending_count() == 1; }));
  const auto before = std::chrono::steady_clock::now();
  vovi.drain();
  const Answer a = waiting.get();
  // A bound well under the wait: drain() has to fail the call straight away, not leave it to time
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "vovi restarted");
  vovi.stop();
}

TEST(Vovi, OversizeParamsFailBeforeAnythingIsWritten) {
  Runtime rt;
  Vovi vovi;
  vovi.fill(sink(rt));
  // 1'048'576 bytes of 'r', plus the JSON around them, is more than Vovi will send. The call is
  // refused before any id is left waiting.
  const Answer a = rt.await(vovi.call("settings.set", {{"roots", std::string(1'048'576, 'r')}}));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "frame too large");
  EXPECT_EQ(vovi.pending_count(), 0u);
  vovi.stop();
}

TEST(Vovi, StopKillsTheChildAndLaterWritesFail) {
  Runtime rt;
  Vovi vovi;
  vovi.stop();  // nothing in the slot: nothing happens
  auto child = sink(rt);
  vovi.fill(child);
  vovi.stop();
  // wait_exit() gives nullopt for a child ended by a signal, so stop() killed the child rather
  // than just closing its input.
  EXPECT_EQ(rt.await(child->wait_exit()), std::nullopt) << "ended by a signal";
  EXPECT_EQ(vovi.send(nlohmann::json::object()).error(), "vovi is not running");
}

}  // namespace
}  // namespace qor::sidecar

namespace qor::sidecar {
namespace {

// A caller that calls again as soon as its first answer arrives: the second
// call starts while the reader is still handing out the first answer.
// (A coroutine function, not a lambda: a lambda's captures die with it.)
asio::awaitable<std::string> two_calls(Vovi& vovi) {
  // The second call is made from within the resumption of the first, while the reader is still
  // delivering.
  Answer first = co_await vovi.call("state.get", nlohmann::json::object());
  Answer second = co_await vovi.call("pairing.start", nlohmann::json::object());
  std::string seen = first ? first.value() : first.error();
  seen += "|";
  seen += second ? second.value() : second.error();
  co_return seen;
}

TEST(Vovi, ChainedCallsAnsweredOnTheReadersTurn) {
  Runtime rt;
  Vovi vovi;
  vovi.fill(sink(rt));
  const std::string long_text = "\"" + std::string(200, 'x') + "\"";
  for (int round = 0; round < 50; ++round) {
    auto both = rt.start(two_calls(vovi));
    // Each round uses two ids: round r answers 2r+1 and 2r+2, so round 3 answers 7 and 8.
    const std::uint64_t base = static_cast<std::uint64_t>(round) * 2;
    ASSERT_TRUE(eventually([&] { return vovi.pending_count() == 1; }));
    std::promise<void> answered;
    // The answer is posted to the runtime's thread, where the reader gives answers. The promise
    // holds the test until answer() has returned.
    asio::post(rt.io, [&] {
      vovi.answer(base + 1, std::string(long_text));
      answered.set_value();
    });
    answered.get_future().wait();
    // The second call has registered during the first one's hand-out.
    ASSERT_TRUE(eventually([&] { return vovi.pending_count() == 1; })) << "the second call is waiting";
    asio::post(rt.io, [&] { vovi.answer(base + 2, fail(std::string(100, 'e'))); });
    EXPECT_EQ(both.get(), long_text + "|" + std::string(100, 'e'));
  }
  vovi.stop();
}

}  // namespace
}  // namespace qor::sidecar
