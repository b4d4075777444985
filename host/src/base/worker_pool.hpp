#pragma once
// The blocking workers at the program's end: a keyring call may hold a
// worker for its whole time limit, and the user's quit does not wait for it.

#include <chrono>

#include <asio/thread_pool.hpp>

namespace qor {

// Stops the pool and waits at most `limit` for its workers. False: one is
// still busy; the pool must then outlive the program (end it without
// destroying the pool, whose destructor would wait).
bool join_within(asio::thread_pool& pool, std::chrono::milliseconds limit);

}  // namespace qor
