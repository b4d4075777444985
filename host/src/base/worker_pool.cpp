#include "base/worker_pool.hpp"

#include <future>
#include <memory>
#include <thread>

namespace qor {

bool join_within(asio::thread_pool& pool, std::chrono::milliseconds limit) {
  pool.stop();
  auto done = std::make_shared<std::promise<void>>();
  auto joined = done->get_future();
  std::thread joiner([&pool, done] {
    pool.join();
    done->set_value();
  });
  if (joined.wait_for(limit) == std::future_status::ready) {
    joiner.join();
    return true;
  }
  // Left to finish or to end with the process.
  joiner.detach();
  return false;
}

}  // namespace qor
