// The program's end and its blocking workers: quick work is waited for, a
// call that blocks (a keyring at its time limit) is not.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <asio/post.hpp>

#include "base/worker_pool.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, TheEndWaitsForQuickWorkButNotForABlockedCall) {
  // Work already running is what the end finds; work not yet begun is
  // dropped, as a stopped pool drops it.
  asio::thread_pool quick(2);
  std::atomic<int> ran{0};
  std::promise<void> began;
  asio::post(quick, [&] {
    began.set_value();
    std::this_thread::sleep_for(50ms);
    ++ran;
  });
  began.get_future().wait();
  EXPECT_TRUE(join_within(quick, 2s));
  EXPECT_EQ(ran, 1);

  // Left alive on purpose: a pool whose worker never came back must outlive
  // its caller, as it outlives the host.
  auto* stuck = new asio::thread_pool(2);
  auto release = std::make_shared<std::promise<void>>();
  std::promise<void> waiting;
  asio::post(*stuck, [gate = release->get_future().share(), &waiting] {
    waiting.set_value();
    gate.wait();
  });
  waiting.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(join_within(*stuck, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the end waited for the blocked call";
  release->set_value();
}

}  // namespace
}  // namespace qor
